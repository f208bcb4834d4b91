// How the store keeps what it has not committed out of its files, holds a
// file against other programs, tells files apart without changing them, and
// sends every change through the DOS services' gate.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "dos/dos_error.h"
#include "store/table_store.h"
#include "support/plain_sqlite.h"
#include "support/test_support.h"

namespace qwk::store {
namespace {

using test::ErrorOf;
using test::MakeDos;
using test::TempDir;
using Plain = test::PlainSqlite;
using Rows = std::vector<std::string>;

const Layout& ItemLayout() {
  static const Layout layout("Item", {{"KEY", FieldType::kInt16}, {"NUM", FieldType::kInt32}});
  return layout;
}

const Layout& WideLayout() {
  static const Layout layout("Item", {{"KEY", FieldType::kInt32}, {"NUM", FieldType::kInt32}});
  return layout;
}

constexpr const char* kPath = "C:\\DB.HDR";

class TransactionsTest : public ::testing::Test {
 protected:
  void Add(int handle, int key) {
    Record record(ItemLayout());
    record.SetInt(0, key);
    store.Insert(handle, record);
  }
  bool HostExists(const std::string& name) const {
    return std::filesystem::exists(tmp.path() / name);
  }

  TempDir tmp;
  std::unique_ptr<dos::Dos> dos = MakeDos(tmp.path());
  TableStore store{*dos};
  std::filesystem::path file_ = tmp.path() / "DB.HDR";
};

TEST_F(TransactionsTest, AbandonRollsBackAndAnOpenForExistingCreatesNothing) {
  store.Open(1, kPath, "Item", ItemLayout());
  Add(1, 1);
  store.Commit(1);
  Add(1, 2);
  store.Abandon();
  EXPECT_FALSE(store.IsOpen(1));
  EXPECT_EQ(Plain(file_).Rows("SELECT KEY FROM Item"), Rows{"1"});

  EXPECT_EQ(
      test::KindOf([&] { store.Open(1, "C:\\NONE.HDR", "Item", ItemLayout(), Access::kExisting); }),
      dos::ErrorKind::kFileNotFound);
  EXPECT_FALSE(HostExists("NONE.HDR"));
  EXPECT_EQ(test::KindOf([&] { store.Open(1, kPath, "Other", ItemLayout(), Access::kExisting); }),
            dos::ErrorKind::kTableNotFound);
  EXPECT_EQ(ErrorOf([&] { store.Open(1, kPath, "Other", ItemLayout(), Access::kExisting); }),
            "Table Other not found");  // the message names the table
  EXPECT_EQ(Plain(file_).Rows("SELECT name FROM sqlite_schema"), Rows{"Item"});
}

TEST_F(TransactionsTest, QuestionsAboutAFileChangeNothing) {
  tmp.Write("EMPTY.HDR", "");
  tmp.Write("TEXT.HDR", std::string(2048, 't'));
  EXPECT_EQ(store.Probe("C:\\NONE.HDR"), FileState::kMissing);
  EXPECT_EQ(store.Probe("C:\\EMPTY.HDR"), FileState::kDatabase);  // SQLite's empty database
  EXPECT_EQ(store.Probe("C:\\TEXT.HDR"), FileState::kNotADatabase);
  EXPECT_FALSE(HostExists("NONE.HDR"));
  EXPECT_EQ(std::filesystem::file_size(tmp.path() / "EMPTY.HDR"), 0u);

  store.Open(1, kPath, "Item", ItemLayout());
  store.Close({1});
  EXPECT_EQ(store.TableLayout(kPath, "Item", ItemLayout()), TableState::kSameLayout);
  EXPECT_EQ(store.TableLayout(kPath, "Item", WideLayout()), TableState::kOtherLayout);
  EXPECT_EQ(store.TableLayout(kPath, "Missing", ItemLayout()), TableState::kMissing);
  EXPECT_EQ(store.IntegrityProblems(kPath), Rows{});
}

TEST_F(TransactionsTest, AHeldFileKeepsOtherProgramsOutUntilItIsClosed) {
  store.Open(1, kPath, "Item", ItemLayout());
  Add(1, 1);
  store.Commit(1);
  store.HoldExclusive(1);
  EXPECT_FALSE(HostExists("DB.HDR-journal"));  // holding writes nothing
  {
    Plain other(file_);
    EXPECT_EQ(other.Try("SELECT count(*) FROM Item"), SQLITE_BUSY);
  }
  store.Close({1});
  Plain other(file_);
  EXPECT_EQ(other.Try("SELECT count(*) FROM Item"), SQLITE_OK);

  // The other way round: a program in a write transaction keeps the store
  // from holding the file, and from asking whether it is in use.
  other.Run("BEGIN IMMEDIATE; INSERT INTO Item VALUES (5, 5);");
  store.Open(1, kPath, "Item", ItemLayout());
  EXPECT_EQ(test::KindOf([&] { store.HoldExclusive(1); }), dos::ErrorKind::kFileInUse);
  store.Close({1});
  EXPECT_EQ(test::KindOf([&] { store.RequireNotInUse(kPath); }), dos::ErrorKind::kFileInUse);
  other.Run("COMMIT");
  EXPECT_NO_THROW(store.RequireNotInUse(kPath));
}

TEST_F(TransactionsTest, TheGenerationNumberIsCommittedWithTheChanges) {
  store.Open(1, kPath, "Item", ItemLayout());
  EXPECT_EQ(store.Generation(1), 0);
  store.SetGeneration(1, 7);
  Add(1, 1);
  store.Abandon();
  store.Open(1, kPath, "Item", ItemLayout());
  EXPECT_EQ(store.Generation(1), 0);
  store.SetGeneration(1, 8);
  store.Close({1});
  EXPECT_EQ(Plain(file_).Rows("PRAGMA user_version"), Rows{"8"});
}

TEST_F(TransactionsTest, AJournalLeftBesideAFileIsSettledBeforeAnotherTakesItsName) {
  // A program stopped in the middle of a commit leaves a hot journal.
  {
    Plain writer(file_);
    writer.Run(
        "CREATE TABLE \"Item\" (\"KEY\" INT16, \"NUM\" INT32); INSERT INTO Item VALUES (1, 1);");
  }
  {
    Plain writer(file_);
    writer.Run(
        "PRAGMA cache_size = 1; BEGIN; DELETE FROM Item; "
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) "
        "INSERT INTO Item SELECT i, i FROM n;");
    // The journal and the half-written file are copied as a stop leaves them.
    std::filesystem::copy_file(tmp.path() / "DB.HDR-journal", tmp.path() / "HOT.HDR-journal");
    std::filesystem::copy_file(file_, tmp.path() / "HOT.HDR");
    writer.Run("ROLLBACK");
  }
  ASSERT_TRUE(HostExists("HOT.HDR-journal"));
  store.SettleJournal("C:\\HOT.HDR");
  EXPECT_FALSE(HostExists("HOT.HDR-journal"));
  EXPECT_EQ(Plain(tmp.path() / "HOT.HDR").Rows("SELECT KEY FROM Item"), Rows{"1"});

  // A journal whose file is gone belongs to nothing and goes.
  tmp.Write("GONE.HDR-journal", "stale");
  store.SettleJournal("C:\\GONE.HDR");
  EXPECT_FALSE(HostExists("GONE.HDR-journal"));
}

// Refuses every change to the disk after the first `allowed`.
class StoppingGate : public dos::IoGate {
 public:
  explicit StoppingGate(int allowed, int error_number) : allowed_(allowed), error_(error_number) {}
  int Before(dos::IoOp, const std::filesystem::path&) override {
    ++seen_;
    return allowed_-- > 0 ? 0 : error_;
  }
  int seen() const { return seen_; }

 private:
  int allowed_;
  int error_;
  int seen_ = 0;
};

TEST_F(TransactionsTest, EveryChangeThatSqliteMakesPassesTheGate) {
  store.Open(1, kPath, "Item", ItemLayout());
  Add(1, 1);
  store.Close({1});
  {
    StoppingGate counting(1 << 30, 0);
    dos->SetGate(&counting);
    store.Open(1, kPath, "Item", ItemLayout());
    Add(1, 2);
    store.Close({1});
    dos->SetGate(nullptr);
    // The journal is created, written and flushed, the file written and
    // flushed, the journal removed.
    EXPECT_GE(counting.seen(), 5);
  }
  for (int allowed = 0; allowed < 6; ++allowed) {
    StoppingGate full(allowed, ENOSPC);
    dos->SetGate(&full);
    std::string error = ErrorOf([&] {
      store.Open(1, kPath, "Item", ItemLayout());
      Add(1, 3);
      store.Close({1});
    });
    dos->SetGate(nullptr);
    store.Abandon();
    EXPECT_EQ(error, "Disk full") << "after " << allowed << " changes";
    // A hot journal may stand beside the file now; the next reader plays it
    // back, and the file holds what was committed before.
    EXPECT_EQ(Plain(file_).Rows("SELECT KEY FROM Item ORDER BY rowid"), (Rows{"1", "2"}))
        << "after " << allowed << " changes";
  }
}

}  // namespace
}  // namespace qwk::store
