// The plan's text: read back only when it is whole and names nothing but the
// pair's own files in the plan's folder and Message file Dir.
#include "files/generation.h"

#include <gtest/gtest.h>

#include <string>

#include "dos/dos_error.h"
#include "dos/text.h"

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
  plan.deletions.push_back(files.deletions);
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

}  // namespace
}  // namespace qwk::files
