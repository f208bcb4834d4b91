/*
 * These tests run the two jobs that create empty databases, one for the messages and one for a
 * packet, and then inspect the result from outside. The files are mostly read back through a plain
 * SQLite connection, so a mistake shared by the store's writing and reading cannot hide. A fixture
 * supplies the folders, configuration, store, buffers and screen that a job works with; tests
 * change the configuration or fill the files before they start a job. The later tests cover
 * replacing old files, missing folders and databases in use, where a refused build must leave the
 * old contents in place.
 */
#include "files/database_jobs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dos/dos_error.h"
#include "files/job_test_support.h"

namespace qwk::files {
namespace {

using test::JobSetup;
using test::PlainSqlite;
using Rows = std::vector<std::string>;
namespace fs = std::filesystem;

// Each byte gives its high and then its low four bits, so 0x29 becomes "29". The loop variable is
// unsigned because a negative char would index outside the digits. Upper case matches what
// SQLite's quote() prints.
std::string Hex(std::string_view bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

// The form in which quote() shows a blob, so "A" becomes X'41'. Integers come out of quote() bare,
// which lets the expected rows tell a stored blob from a number.
std::string Blob(std::string_view bytes) {
  return "X'" + Hex(bytes) + "'";
}

// SQLite keeps the text of a CREATE statement, so the spacing, the quotes and the order of columns
// here all have to match what the jobs send.
const std::string kHeaderColumns =
    "(\"RECTYPE\" INT16, \"STATUS\" CHAR(1), \"STATUS2\" CHAR(1), \"DATETIME\" INT32, "
    "\"EXPDATE\" INT16, \"MTO\" CHAR(25), \"MFROM\" CHAR(25), \"MSUBJ\" CHAR(25), \"CNUM\" INT16, "
    "\"MNUM\" INT32, \"MPTR\" INT32, \"MLEN\" INT32)";
const std::string kCrossRefColumns = "(\"CONFNO\" INT16, \"CNUM\" INT16, \"MNUM\" INT32)";

// The schema rows of a header table, its cross-reference table and their
// eleven indexes, in the order the jobs create them.
Rows HeaderSchema(const std::string& header, const std::string& cross_reference) {
  // Builds one row as type|name|table|sql, the columns that the tests select. The table's name is
  // put before the index's own because SQLite wants index names unique in the whole database, and
  // both tables have a MessIndex.
  const auto index = [&](const std::string& table, const char* name, bool unique,
                         const char* columns) {
    return "index|" + table + "." + name + "|" + table + "|CREATE " + (unique ? "UNIQUE " : "") +
           "INDEX \"" + table + "." + name + "\" ON \"" + table + "\" (" + columns + ")";
  };
  // The order counts, since the tests sort the schema by rowid: first both tables, then nine
  // indexes on the header table and two on the cross-reference table.
  return {
      "table|" + header + "|" + header + "|CREATE TABLE \"" + header + "\" " + kHeaderColumns,
      "table|" + cross_reference + "|" + cross_reference + "|CREATE TABLE \"" + cross_reference +
          "\" " + kCrossRefColumns,
      index(header, "ConfIndex", false, "\"CNUM\""),
      index(header, "FromIndex", true, "\"CNUM\", \"MFROM\", \"MNUM\""),
      index(header, "ToIndex", true, "\"CNUM\", \"MTO\", \"MNUM\""),
      index(header, "SubjIndex", true, "\"CNUM\", \"MSUBJ\", \"MNUM\""),
      index(header, "SjStIndex", true, "\"CNUM\", \"STATUS\", \"MSUBJ\", \"MNUM\""),
      index(header, "FrStIndex", true, "\"CNUM\", \"STATUS\", \"MFROM\", \"MNUM\""),
      index(header, "ToStIndex", true, "\"CNUM\", \"STATUS\", \"MTO\", \"MNUM\""),
      index(header, "MessIndex", true, "\"CNUM\", \"MNUM\""),
      index(header, "StatIndex", false, "\"STATUS\""),
      index(cross_reference, "MessIndex", false, "\"CNUM\", \"MNUM\""),
      index(cross_reference, "PrimeIndex", true, "\"CNUM\", \"MNUM\", \"CONFNO\""),
  };
}

// SQLite names these files by adding to the full name, extension included, as in
// MAILFILE.HDR-journal. One left behind would mean that the database was not closed cleanly.
bool SideFiles(const fs::path& file) {
  return fs::exists(file.string() + "-journal") || fs::exists(file.string() + "-wal");
}

// The paths are those of the host system under the temporary folder, while the configuration names
// the same places as DOS paths.
class DatabaseJobsTest : public ::testing::Test, public JobSetup {
 protected:
  fs::path Database() const { return tmp.path() / "MAIN" / "MAILFILE.HDR"; }
  fs::path Text() const { return tmp.path() / "MSG" / "MAILFILE.FIL"; }
  fs::path Packet() const { return tmp.path() / "SCRATCH" / "Messages.HDR"; }

  // Puts one message into the message database through the store.
  void AddMessage(int cnum, int mnum) {
    // The table is opened and closed within this call, so that a later build does not meet a
    // handle still open. Clearing the buffer first keeps fields of an earlier record out of the
    // new one.
    store.Open(kHeaderHandle, DatabaseFile(config, ".HDR"), "MainHdr", HeaderLayout());
    buffers.header.Clear();
    buffers.header.SetInt(hdr::CNUM, cnum);
    buffers.header.SetInt(hdr::MNUM, mnum);
    store.Insert(kHeaderHandle, buffers.header);
    store.Close({kHeaderHandle});
  }
};

// Both jobs, as "/NEWDB /QWKDB" runs them, with both files read back with
// nothing but SQLite.
TEST_F(DatabaseJobsTest, BothJobsWriteExactlyTheDescribedFiles) {
  BuildDatabase(job);
  UpdatePacketDatabase(job);

  // An assertion that ends the test, because file_size throws when the file is missing.
  ASSERT_TRUE(fs::exists(Text()));
  EXPECT_EQ(fs::file_size(Text()), 0u);
  EXPECT_FALSE(SideFiles(Database()));
  EXPECT_FALSE(SideFiles(Packet()));

  PlainSqlite database(Database());
  Rows schema = HeaderSchema("MainHdr", "AltHdr");
  // The conference table and the master record come after the header tables because they are
  // created later; moving them up would break the comparison by rowid.
  schema.push_back(
      "table|ConfHdr|ConfHdr|CREATE TABLE \"ConfHdr\" (\"RECTYPE\" INT16, \"STATUS\" CHAR(1), "
      "\"NEW\" INT16, \"ARCHIVED\" INT16, \"DELETED\" INT16, \"EXPIRED\" INT16, \"TOTALMSGS\" "
      "INT16, \"DAYSTOEXPIRY\" INT16, \"CONFNAME\" CHAR(15), \"CONFNO\" INT16, \"COMMENTS\" "
      "CHAR(30))");
  schema.push_back(
      "index|ConfHdr.ConfIndex|ConfHdr|CREATE INDEX \"ConfHdr.ConfIndex\" ON \"ConfHdr\" "
      "(\"CONFNO\")");
  schema.push_back(
      "index|ConfHdr.UsedConf|ConfHdr|CREATE UNIQUE INDEX \"ConfHdr.UsedConf\" ON \"ConfHdr\" "
      "(\"RECTYPE\", \"CONFNO\")");
  schema.push_back(
      "table|MasterRec|MasterRec|CREATE TABLE \"MasterRec\" (\"NOCONFS\" INT16, \"CURRENTREPLY\" "
      "INT16, \"USERNAME\" CHAR(25), \"BBSNAME\" CHAR(8), \"VERSION\" INT16, \"DEFEXPIRY\" "
      "INT16, \"KILLDELAY\" INT16, \"PADDING\" CHAR(10))");
  EXPECT_EQ(database.Rows("SELECT type, name, tbl_name, sql FROM sqlite_schema ORDER BY rowid"),
            schema);

  // As long as COMMENTS, a CHAR(30), which a new conference holds as zero bytes rather than
  // blanks.
  const std::string zeros(30, '\0');
  // quote() keeps apart what plain output would blur: a number 0, a one-byte blob X'00' and a
  // NULL. The names are padded with blanks to the 15 bytes of CONFNAME: 13 letters and blanks plus
  // 2 for the first, 7 plus 8 for the second.
  EXPECT_EQ(database.Rows("SELECT rowid, quote(RECTYPE), quote(STATUS), quote(NEW), "
                          "quote(ARCHIVED), quote(DELETED), quote(EXPIRED), quote(TOTALMSGS), "
                          "quote(DAYSTOEXPIRY), quote(CONFNAME), quote(CONFNO), quote(COMMENTS) "
                          "FROM ConfHdr ORDER BY rowid"),
            (Rows{"1|5|X'00'|0|0|0|0|0|0|" + Blob("Personal Mail  ") + "|9001|" + Blob(zeros),
                  "2|5|X'00'|0|0|0|0|0|0|" + Blob("Replies        ") + "|9002|" + Blob(zeros)}));
  // NOCONFS is 2, in step with the two conferences just checked. Names start as blanks but PADDING
  // as zero bytes, so the two kinds of filling must not be exchanged.
  EXPECT_EQ(database.Rows("SELECT quote(NOCONFS), quote(CURRENTREPLY), quote(USERNAME), "
                          "quote(BBSNAME), quote(VERSION), quote(DEFEXPIRY), quote(KILLDELAY), "
                          "quote(PADDING) FROM MasterRec"),
            (Rows{"2|0|" + Blob(std::string(25, ' ')) + "|" + Blob(std::string(8, ' ')) +
                  "|0|14|2|" + Blob(std::string(10, '\0'))}));
  EXPECT_EQ(database.Rows("SELECT (SELECT count(*) FROM MainHdr), (SELECT count(*) FROM AltHdr)"),
            Rows{"0|0"});
  // Write-ahead logging is recorded in the database file itself, so a job that switched it on and
  // left it on would be seen here even after a new connection.
  EXPECT_EQ(database.Rows("PRAGMA journal_mode"), Rows{"delete"});

  PlainSqlite packet(Packet());
  // The packet database has the same two tables and eleven indexes under other names, and no
  // conference or master table.
  EXPECT_EQ(packet.Rows("SELECT type, name, tbl_name, sql FROM sqlite_schema ORDER BY rowid"),
            HeaderSchema("QWKHdr", "QWKAltHdr"));
  EXPECT_EQ(packet.Rows("SELECT (SELECT count(*) FROM QWKHdr), (SELECT count(*) FROM QWKAltHdr)"),
            Rows{"0|0"});
}

TEST_F(DatabaseJobsTest, BuildDatabaseShowsItsNoticeAndLeavesNoTableOpen) {
  BuildDatabase(job);
  for (int handle : {kMasterHandle, kConferenceHandle, kHeaderHandle, kCrossRefHandle}) {
    EXPECT_FALSE(store.IsOpen(handle));
  }
  EXPECT_NE(screen.ToString().find("   Building Database ...."), std::string::npos);
  EXPECT_NE(screen.ToString().find("PLEASE Wait ..."), std::string::npos);
  EXPECT_EQ(screen.color().foreground, 14);
  EXPECT_EQ(screen.color().background, 1);
  EXPECT_EQ(screen.At(1, 1).attribute.background, 1);  // the cleared screen
}

TEST_F(DatabaseJobsTest, TheNewConferencesAreFoundByNumber) {
  BuildDatabase(job);
  store.Open(kConferenceHandle, DatabaseFile(config, ".HDR"), "ConfHdr", ConferenceLayout());
  // The index is chosen before the seek, since SeekEqual looks its key up in the current index;
  // Retrieve then copies the record found into the buffer. Seeking 9002 before 9001 shows that the
  // lookup does not depend on going forward.
  store.SetIndex(kConferenceHandle, "ConfIndex");
  store.SeekEqual(kConferenceHandle, {9002});
  store.Retrieve(kConferenceHandle, buffers.conference);
  EXPECT_EQ(buffers.conference.Text(conf::CONFNAME), "Replies        ");
  store.SeekEqual(kConferenceHandle, {9001});
  store.Retrieve(kConferenceHandle, buffers.conference);
  EXPECT_EQ(buffers.conference.Text(conf::CONFNAME), "Personal Mail  ");
  // The whole 62-byte record: kind 5, a zero status, zero counters, the
  // name padded with blanks, 9001 little-endian, thirty zero bytes.
  std::string expected = std::string("\x05\x00", 2) + std::string(13, '\0') + "Personal Mail  " +
                         std::string("\x29\x23", 2) + std::string(30, '\0');
  // The lengths add up as 2 + 13 + 15 + 2 + 30 = 62, where the 13 are the status byte and six
  // 16-bit counters. 9001 is 0x2329, stored as 29 23. This compares the record as the store
  // returns it, not as SQLite holds it.
  const auto& bytes = buffers.conference.bytes();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()), expected);
  store.Close({kConferenceHandle});
}

TEST_F(DatabaseJobsTest, BuildDatabaseReplacesWhatWasThereAndTouchesNothingElse) {
  BuildDatabase(job);
  // A message and some text are put in, so that the second build has something to remove.
  AddMessage(9001, 1);
  tmp.Write("MSG/MAILFILE.FIL", "old message text");
  for (const char* other : {"MAIN/MAILFILE.HDB", "MSG/MAILFILE.FIB", "MAIN/MAILFILE.DEL",
                            "SCRATCH/Messages.HDR", "MAIN/OTHER.HDR"}) {
    // These neighbours include the backups and the packet database. Each holds a plain word, so
    // any write by the job shows in the final comparison.
    tmp.Write(other, "keep");
  }

  BuildDatabase(job);

  EXPECT_EQ(fs::file_size(Text()), 0u);
  PlainSqlite database(Database());
  EXPECT_EQ(database.Rows("SELECT count(*) FROM MainHdr"), Rows{"0"});
  // Still two conferences and one master record: a build that added to the old database instead of
  // replacing it would give four and two.
  EXPECT_EQ(database.Rows("SELECT count(*) FROM ConfHdr"), Rows{"2"});
  EXPECT_EQ(database.Rows("SELECT count(*) FROM MasterRec"), Rows{"1"});
  for (const char* other : {"MAIN/MAILFILE.HDB", "MSG/MAILFILE.FIB", "MAIN/MAILFILE.DEL",
                            "SCRATCH/Messages.HDR", "MAIN/OTHER.HDR"}) {
    EXPECT_EQ(tmp.Read(other), "keep") << other;
  }
}

TEST_F(DatabaseJobsTest, BothFilesLieSideBySideWhenTheFoldersAreOne) {
  // With one folder for both, the database and the text differ only in their extension, and
  // nothing may appear in the old message folder.
  config.MessageDir = config.MainDir;
  BuildDatabase(job);
  EXPECT_TRUE(fs::exists(tmp.path() / "MAIN" / "MAILFILE.HDR"));
  EXPECT_EQ(fs::file_size(tmp.path() / "MAIN" / "MAILFILE.FIL"), 0u);
  EXPECT_FALSE(fs::exists(Text()));
}

TEST_F(DatabaseJobsTest, AMissingFolderEndsTheJobWithPathNotFound) {
  // The text's folder exists and only the database's is missing. A job that emptied the text
  // before finding this out would be caught by the check after the failure.
  tmp.Write("MSG/MAILFILE.FIL", "old");
  config.MainDir = "C:\\NOWHERE\\";
  try {
    BuildDatabase(job);
    FAIL() << "built a database in a missing folder";
  } catch (const dos::DosError& error) {
    EXPECT_EQ(error.kind(), dos::ErrorKind::kPathNotFound);
    EXPECT_EQ(error.dos_path(), "C:\\NOWHERE\\MAILFILE.HDR");
  }
  EXPECT_EQ(tmp.Read("MSG/MAILFILE.FIL"), "old");  // a job that fails changes nothing

  // The packet job depends on the scratch folder instead, so it needs a missing folder of its own.
  config.ScratchDir = "C:\\NOSCRATCH\\";
  try {
    UpdatePacketDatabase(job);
    FAIL() << "built a packet database in a missing folder";
  } catch (const dos::DosError& error) {
    EXPECT_EQ(error.kind(), dos::ErrorKind::kPathNotFound);
  }
}

TEST_F(DatabaseJobsTest, ADatabaseThatAnotherProgramHasOpenIsNotReplaced) {
  BuildDatabase(job);
  AddMessage(9001, 1);
  const auto database_bytes = tmp.Read("MAIN/MAILFILE.HDR");
  {
    PlainSqlite reader(Database());
    // A plain BEGIN takes no lock in SQLite; the SELECT takes the shared lock, and the open
    // transaction keeps it until COMMIT. Even a program that only reads must therefore stop the
    // replacement.
    reader.Run("BEGIN; SELECT count(*) FROM MainHdr;");
    EXPECT_EQ(qwk::test::KindOf([&] { BuildDatabase(job); }), dos::ErrorKind::kFileInUse);
    reader.Run("COMMIT");
  }
  EXPECT_EQ(tmp.Read("MAIN/MAILFILE.HDR"), database_bytes);
  // A second program running a job on the same database holds its lock.
  const auto lock = dos->LockFile("C:\\MAIN\\MAILFILE.LCK", Database().string());
  EXPECT_EQ(qwk::test::KindOf([&] { BuildDatabase(job); }), dos::ErrorKind::kFileInUse);
  EXPECT_EQ(tmp.Read("MAIN/MAILFILE.HDR"), database_bytes);
  // Names of work files that a refused build must not leave beside the database.
  for (const char* work : {"MAILFILE.HR~", "MAILFILE.PLN", "MAILFILE.PL~"}) {
    EXPECT_FALSE(fs::exists(tmp.path() / "MAIN" / work)) << work;
  }
}

TEST_F(DatabaseJobsTest, UpdatePacketDatabaseReplacesAFullOneAndLeavesTheMessageDatabase) {
  BuildDatabase(job);
  AddMessage(9001, 1);
  const auto database_bytes = tmp.Read("MAIN/MAILFILE.HDR");

  UpdatePacketDatabase(job);
  // One row goes into the packet database between the two runs, so that the count of 0 below
  // proves a replacement and not just a first creation.
  store.Open(kHeaderHandle, PacketDatabaseFile(config), "QWKHdr", HeaderLayout());
  buffers.header.Clear();
  buffers.header.SetInt(hdr::CNUM, 3);
  store.Insert(kHeaderHandle, buffers.header);
  store.Close({kHeaderHandle});

  UpdatePacketDatabase(job);
  EXPECT_NE(screen.ToString().find("   Updating Conference Table   "), std::string::npos);
  EXPECT_NE(screen.ToString().find("and creating Index ...."), std::string::npos);
  EXPECT_FALSE(store.IsOpen(kHeaderHandle));
  PlainSqlite packet(Packet());
  EXPECT_EQ(packet.Rows("SELECT count(*) FROM QWKHdr"), Rows{"0"});
  // The indexes are counted as well, since emptying the tables alone would not show that the new
  // file is complete.
  EXPECT_EQ(packet.Rows("SELECT count(*) FROM sqlite_schema WHERE type = 'index'"), Rows{"11"});
  // Compared byte for byte with the state before both packet runs, with its one message still
  // inside.
  EXPECT_EQ(tmp.Read("MAIN/MAILFILE.HDR"), database_bytes);
}

}  // namespace
}  // namespace qwk::files
