// The plan's text: read back only when it is whole and names nothing but the
// pair's own files in the plan's folder and Message file Dir, each for what a
// plan may do with it; and a plan carried out acts only on the files that
// hold what it recorded.
#include "files/generation.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "dos/dos_error.h"
#include "dos/text.h"
#include "files/job_test_support.h"
#include "support/fault_gate.h"

namespace qwk::files {
namespace {

config::Configuration Config() {
  config::Configuration config;
  config.MainDir = "C:\\MAIL\\";
  config.MessageDir = "D:\\TEXT\\";
  config.DatabaseName = "MAILFILE";
  return config;
}

Plan MessageRebuildPlan(const ReaderFiles& files) {
  Plan plan;
  plan.job = "/REBUILDMSG";
  plan.generation = 8;
  plan.generation_before = 7;
  plan.steps.push_back({.from = files.new_text,
                        .to = files.text,
                        .keep_as = files.old_text,
                        .database = false,
                        .old_content = "1520000-9f2c4be01d7a3e55",
                        .new_content = "1311004-03b1e6a47c90d2f8"});
  plan.deletions.push_back({files.deletions, "9-1b2f4e6a8c0d3e57"});
  return plan;
}

// The text with a new digest line, as a forger who knows the digest writes it.
std::string Redigested(const std::string& text) {
  const std::string lines = text.substr(0, text.rfind("digest "));
  Fnv1a digest;
  digest.Add(lines);
  return lines + "digest " + digest.Hex() + "\n";
}

bool Damaged(const std::string& text, const ReaderFiles& files) {
  try {
    ParsePlan(text, files);
  } catch (const dos::DosError& error) {
    EXPECT_EQ(error.kind(), dos::ErrorKind::kPlanDamaged);
    EXPECT_EQ(std::string(error.what()).rfind("Plan file damaged: C:\\MAIL\\MAILFILE.PLN", 0), 0u)
        << error.what();
    return true;
  }
  return false;
}

TEST(GenerationTest, APlanNamesThePairsFilesByFolderAndNameAndIsReadBackWhole) {
  const ReaderFiles files(Config());
  const std::string text = PlanText(MessageRebuildPlan(files), files);
  EXPECT_NE(text.find("install text MAILFILE.FL~\nto text MAILFILE.FIL\n"), std::string::npos);
  EXPECT_EQ(text.find(":\\"), std::string::npos) << "no DOS path: " << text;

  const Plan back = ParsePlan(text, files);
  EXPECT_EQ(PlanText(back, files), text);
  // Under another mapping the same plan names the files of that mapping.
  config::Configuration moved = Config();
  moved.MainDir = "E:\\MOVED\\";
  moved.MessageDir = "E:\\MOVED\\";
  const ReaderFiles elsewhere(moved);
  EXPECT_EQ(ParsePlan(text, elsewhere).steps[0].to, "E:\\MOVED\\MAILFILE.FIL");
}

TEST(GenerationTest, APlanThatIsNotWholeOrNamesOtherFilesIsDamaged) {
  const ReaderFiles files(Config());
  const std::string text = PlanText(MessageRebuildPlan(files), files);
  // Cut short anywhere, or any byte changed.
  for (std::size_t length = 0; length < text.size(); length += 7) {
    EXPECT_TRUE(Damaged(text.substr(0, length), files)) << length;
  }
  for (std::size_t at = 0; at < text.size(); at += 5) {
    std::string changed = text;
    changed[at] = static_cast<char>(changed[at] ^ 0x20);
    if (changed != text) {
      EXPECT_TRUE(Damaged(changed, files)) << at;
    }
  }
  // A whole plan with its digest right that names a file outside the pair.
  for (const char* forged : {"delete main MAILFILE.CFG", "delete C:\\AUTOEXEC.BAT",
                             "delete main ..\\MAILFILE.HDR", "delete text MAILFILE.PLN"}) {
    std::string text_forged = text;
    text_forged.replace(text_forged.find("delete main MAILFILE.DEL"),
                        std::string("delete main MAILFILE.DEL").size(), forged);
    EXPECT_TRUE(Damaged(Redigested(text_forged), files)) << forged;
  }
  EXPECT_FALSE(Damaged(Redigested(text), files));
}

TEST(GenerationTest, APlanThatWouldDeleteOrMoveAwayTheDatabaseOrTheTextFileIsDamaged) {
  const ReaderFiles files(Config());
  const std::string text = PlanText(MessageRebuildPlan(files), files);
  const std::string deletion = "delete main MAILFILE.DEL\nold 9-1b2f4e6a8c0d3e57\n";
  ASSERT_NE(text.find(deletion), std::string::npos) << text;
  struct Forged {
    const char* what;
    std::string from, to;
  };
  const Forged forged[] = {
      {"deletes the database", deletion, "delete main MAILFILE.HDR\nold 9-1b2f4e6a8c0d3e57\n"},
      {"deletes the text file", deletion, "delete text MAILFILE.FIL\nold 9-1b2f4e6a8c0d3e57\n"},
      {"deletes a kept damaged database", deletion,
       "delete main MAILFILE.DMG\nold 9-1b2f4e6a8c0d3e57\n"},
      {"deletes without saying what the file held", deletion, "delete main MAILFILE.DEL\n"},
      {"moves the text file away", "install text MAILFILE.FL~\n", "install text MAILFILE.FIL\n"},
      {"moves the database away", "install text MAILFILE.FL~\nto text MAILFILE.FIL\n",
       "install main MAILFILE.HDR\nto main MAILFILE.HDB\n"},
      {"keeps the old text under the database's name", "keep text MAILFILE.FB~\n",
       "keep main MAILFILE.HDR\n"},
      {"replaces a work file", "to text MAILFILE.FIL\n", "to text MAILFILE.FL~\n"},
  };
  for (const Forged& f : forged) {
    std::string changed = text;
    ASSERT_NE(changed.find(f.from), std::string::npos) << f.what;
    changed.replace(changed.find(f.from), f.from.size(), f.to);
    EXPECT_TRUE(Damaged(Redigested(changed), files)) << f.what;
  }
  // The plan of one step that deletes the database, with its digest right,
  // in this version's form and the one before.
  for (const char* heading : {"qwkmaint plan 3", "qwkmaint plan 2"}) {
    EXPECT_TRUE(Damaged(
        Redigested(std::string(heading) + "\njob /REBUILDHDR\ngeneration -1\ngeneration-before -1\n"
                                          "delete main MAILFILE.HDR\nold none\ndigest 0\n"),
        files))
        << heading;
    EXPECT_TRUE(Damaged(
        Redigested(std::string(heading) + "\njob /REBUILDHDR\ngeneration -1\ngeneration-before -1\n"
                                          "delete main MAILFILE.HDR\ndigest 0\n"),
        files))
        << heading;
  }
}

TEST(GenerationTest, APlanOfTheVersionBeforeIsReadAndSaysNothingOfWhatItDeletes) {
  const ReaderFiles files(Config());
  std::string text = PlanText(MessageRebuildPlan(files), files);
  text.replace(0, std::string("qwkmaint plan 3").size(), "qwkmaint plan 2");
  text.replace(text.find("old 9-1b2f4e6a8c0d3e57\n"),
               std::string("old 9-1b2f4e6a8c0d3e57\n").size(), "");
  const Plan plan = ParsePlan(Redigested(text), files);
  ASSERT_EQ(plan.steps.size(), 1u);
  EXPECT_EQ(plan.steps[0].old_content, "1520000-9f2c4be01d7a3e55");
  ASSERT_EQ(plan.deletions.size(), 1u);
  EXPECT_EQ(plan.deletions[0].path, files.deletions);
  EXPECT_EQ(plan.deletions[0].content, "");
}

// The lines a job shows where there is no terminal.
struct Lines final : screen::MessageSink {
  void ShowMessageLines(const std::vector<std::string>& lines) override {
    shown.insert(shown.end(), lines.begin(), lines.end());
  }
  std::vector<std::string> shown;
};

// A stopped message file rebuild's files, its plan due (committed by
// itself, so that no database is needed): the new text file to install with
// the old one kept as .FB~ on its way to .FIB, and the .DEL file to delete.
struct StoppedRebuild : test::JobSetup {
  StoppedRebuild() : files(config) {
    ui.message_sink = &lines;
    Write(files.text, "the old text file");
    Write(files.new_text, "the new text file");
    Write(files.previous_text, "an older text file");
    Write(files.deletions, "deletions");
    plan.job = "/REBUILDMSG";
    plan.steps.push_back({.from = files.new_text,
                          .to = files.text,
                          .keep_as = files.old_text,
                          .database = false,
                          .old_content = dos->Fingerprint(files.text),
                          .new_content = dos->Fingerprint(files.new_text)});
    plan.steps.push_back({.from = files.old_text,
                          .to = files.previous_text,
                          .keep_as = "",
                          .database = false,
                          .old_content = dos->Fingerprint(files.previous_text),
                          .new_content = dos->Fingerprint(files.text)});
    plan.deletions.push_back({files.deletions, dos->Fingerprint(files.deletions)});
    Write(files.plan, PlanText(plan, files));
  }
  void Write(const std::string& path, const std::string& bytes) const {
    std::ofstream(Host(path), std::ios::binary | std::ios::trunc) << bytes;
  }
  std::string Read(const std::string& path) const {
    return dos->FileExists(path) ? qwk::test::TempDir::ReadFile(Host(path)) : "(none)";
  }
  std::vector<std::string> All() const {
    std::vector<std::string> all;
    for (const std::string* path : {&files.text, &files.new_text, &files.old_text,
                                    &files.previous_text, &files.deletions, &files.plan}) {
      all.push_back(*path + ": " + Read(*path));
    }
    return all;
  }

  const ReaderFiles files;
  Plan plan;
  Lines lines;
};

TEST(GenerationTest, APlanDeletesOrReplacesOnlyWhatHoldsTheContentItRecorded) {
  {
    StoppedRebuild f;
    EXPECT_EQ(RecoverReaderFiles(f.job, f.files), Recovery::kCarriedOut);
    EXPECT_EQ(f.Read(f.files.text), "the new text file");
    EXPECT_EQ(f.Read(f.files.previous_text), "the old text file");
    EXPECT_EQ(f.Read(f.files.deletions), "(none)");
    EXPECT_EQ(f.lines.shown, std::vector<std::string>{});
  }
  {
    // Written again since the plan: another program's file now, left.
    StoppedRebuild f;
    f.Write(f.files.deletions, "the reader's new deletions");
    EXPECT_EQ(RecoverReaderFiles(f.job, f.files), Recovery::kCarriedOut);
    EXPECT_EQ(f.Read(f.files.text), "the new text file");
    EXPECT_EQ(f.Read(f.files.deletions), "the reader's new deletions");
    EXPECT_EQ(f.lines.shown,
              std::vector<std::string>{
                  "Left C:\\MAIN\\MAILFILE.DEL as it is: it is not the file that the plan of "
                  "/REBUILDMSG removes (another program wrote it)"});
  }
  // A file in the way of a step, or of the name that keeps the old text
  // file: the job stops before any change.
  const std::vector<std::pair<const char*, std::function<void(StoppedRebuild&)>>> in_the_way = {
      {"another file under the name that keeps the old text file",
       [](StoppedRebuild& f) { f.Write(f.files.old_text, "someone else's file"); }},
      {"the .FIB file changed",
       [](StoppedRebuild& f) { f.Write(f.files.previous_text, "changed since"); }},
      {"the new text file changed",
       [](StoppedRebuild& f) { f.Write(f.files.new_text, "changed"); }},
  };
  for (const auto& [what, change] : in_the_way) {
    StoppedRebuild f;
    change(f);
    const auto before = f.All();
    const auto described = DescribeStoppedJob(f.job, f.files);
    const std::string error = qwk::test::ErrorOf([&] { RecoverReaderFiles(f.job, f.files); });
    EXPECT_EQ(error.rfind("A stopped job cannot be finished: ", 0), 0u) << what << ": " << error;
    ASSERT_TRUE(described.has_value()) << what;
    EXPECT_EQ(error.rfind(*described, 0), 0u) << what << ": " << *described;
    EXPECT_EQ(f.All(), before) << what;
  }
}

TEST(GenerationTest, ARefusalForRoomGivesBothFiguresAndTheFolders) {
  struct Case {
    std::vector<Room> needs;
    std::int64_t free_bytes;
    const char* refusal;  // none: the job may go on
  };
  const Case cases[] = {
      {{{"C:\\MAIN\\MAILFILE.HR~", 1'550'000'000}},
       950'000'000,
       "Disk full: needs 1.6 GB free in C:\\MAIN\\, 0.9 GB available; nothing was changed"},
      // Needs on one file system add up; the figures never read alike.
      {{{"C:\\MSG\\MAILFILE.FIL", 600'000'000}, {"C:\\MAIN\\MAILFILE.HDR", 400'000'001}},
       999'999'999,
       "Disk full: needs 1.1 GB free in C:\\MSG\\ and C:\\MAIN\\, 0.9 GB available; nothing "
       "was changed"},
      {{{"C:\\MAIN\\MAILFILE.HR~", 1 << 20}},
       0,
       "Disk full: needs 1.1 MB free in C:\\MAIN\\, 0.0 MB available; nothing was changed"},
      {{{"C:\\MAIN\\MAILFILE.HR~", 1000}},
       999,
       "Disk full: needs 1.0 KB free in C:\\MAIN\\, 0.9 KB available; nothing was changed"},
      {{{"C:\\MAIN\\MAILFILE.HR~", 1000}, {"C:\\MSG\\MAILFILE.FL~", 0}}, 1000, nullptr},
  };
  for (const Case& c : cases) {
    test::JobSetup f;
    qwk::test::FaultGate gate;
    gate.SetFreeBytes(c.free_bytes);
    f.dos->SetGate(&gate);
    const std::string tree = qwk::test::TreeOf(f.tmp.path());
    const std::string error = qwk::test::ErrorOf([&] { RequireRoom(f.job, c.needs); });
    EXPECT_EQ(error, c.refusal == nullptr ? "(no error)" : c.refusal);
    if (c.refusal != nullptr) {
      EXPECT_EQ(qwk::test::TreeOf(f.tmp.path()), tree) << c.refusal;
      EXPECT_EQ(gate.changes().size(), 0u) << c.refusal;
    }
  }
}

TEST(GenerationTest, RoomForTheTextWorkFileClaimsItFirstAndAnotherDatabasesIsNeverWrittenOver) {
  test::JobSetup f;
  const ReaderFiles files(f.config);
  // The claim is durable before the job writes the work file.
  qwk::test::FaultGate gate;
  f.dos->SetGate(&gate);
  RequireRoom(f.job, {{files.new_text, 10}, {files.database, 10}});
  f.dos->SetGate(nullptr);
  ASSERT_TRUE(f.dos->FileExists(files.claim));
  ASSERT_FALSE(gate.changes().empty());
  EXPECT_EQ(gate.changes().back().op, dos::IoOp::kSync);
  EXPECT_EQ(gate.changes().back().host, (f.tmp.path() / "MAIN").string());
  // Its own work file: the next job of this database removes it, and the
  // claim after it.
  std::ofstream(f.Host(files.new_text)) << "half a text file";
  EXPECT_EQ(UnplacedWorkFiles(f.job, files), std::vector<std::string>{});
  RecoverReaderFiles(f.job, files);
  EXPECT_FALSE(f.dos->FileExists(files.new_text));
  EXPECT_FALSE(f.dos->FileExists(files.claim));

  // Another database's: named, left, and never written over.
  std::ofstream(f.Host(files.new_text)) << "another database's new text file";
  std::ofstream(f.Host(files.old_text)) << "another database's old text file";
  EXPECT_EQ(UnplacedWorkFiles(f.job, files),
            (std::vector<std::string>{files.new_text, files.old_text}));
  RecoverReaderFiles(f.job, files);
  EXPECT_TRUE(f.dos->FileExists(files.new_text));
  EXPECT_TRUE(f.dos->FileExists(files.old_text));
  const std::string tree = qwk::test::TreeOf(f.tmp.path());
  EXPECT_EQ(qwk::test::ErrorOf([&] {
              RequireRoom(f.job, {{files.text, 10}});
            }),
            "A work file that no job of C:\\MAIN\\MAILFILE.HDR made is in the way: "
            "C:\\MSG\\MAILFILE.FL~ (another database of that name may use Message file Dir "
            "C:\\MSG\\ too); nothing was changed: finish that database's job, or remove the file "
            "if no job uses it");
  EXPECT_EQ(qwk::test::TreeOf(f.tmp.path()), tree);
}

}  // namespace
}  // namespace qwk::files
