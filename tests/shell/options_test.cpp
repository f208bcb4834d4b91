/*
 * Checks how command-line words are sorted into early requests and unknown options, and what the
 * report, usage and version texts say. Slash options are found anywhere inside a word and in
 * either case, so one word can hold several, while dash options must match exactly. The usage text
 * is compared with the KnownOptions table, so the two have to change together.
 */
#include "shell/options.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

namespace qwk::shell {
namespace {

using Args = std::vector<std::string>;

TEST(OptionsTest, HelpAndVersionAreFoundBeforeAnythingElse) {
  struct Case {
    Args arguments;
    EarlyRequest request;
  } cases[] = {
      {{}, EarlyRequest::kNone},
      {{"/QUILL", "/NEWDB"}, EarlyRequest::kNone},
      {{"/?"}, EarlyRequest::kHelp},
      {{"/NEWDB", "/QUILL/?"}, EarlyRequest::kHelp},  // "/?" anywhere, like every option
      {{"/f:my.cfg/?"}, EarlyRequest::kHelp},
      {{"-h"}, EarlyRequest::kHelp},
      {{"/NEWDB", "--help"}, EarlyRequest::kHelp},
      {{"--version"}, EarlyRequest::kVersion},
      {{"--version", "-h"}, EarlyRequest::kHelp},  // help wins
      // The dash options count only as whole arguments, exactly as written.
      {{"-H"}, EarlyRequest::kNone},
      {{"--HELP"}, EarlyRequest::kNone},
      {{"x-h"}, EarlyRequest::kNone},
      {{"--helper"}, EarlyRequest::kNone},
      {{"--Version"}, EarlyRequest::kNone},
      {{"-h /QUILL"}, EarlyRequest::kNone},  // one argument holding a blank
  };
  for (const auto& c : cases) {
    std::string shown;
    // The brackets show where each argument ends, which tells {"-h /QUILL"} from {"-h", "/QUILL"}
    // in a failure message.
    for (const auto& argument : c.arguments) shown += "[" + argument + "]";
    EXPECT_EQ(FindEarlyRequest(c.arguments), c.request) << shown;
  }
}

// FindEarlyRequest compares a dash option with a whole argument, but UnknownOptions splits at
// blanks first. The words it returns keep their order and their spelling.
TEST(OptionsTest, WordsThatLookLikeOptionsButHoldNoneAreUnknown) {
  struct Case {
    Args arguments;
    Args unknown;
  } cases[] = {
      {{"/REINDX", "/QUILL"}, {"/REINDX"}},
      {{"--reindex", "/QUILL"}, {"--reindex"}},
      {{"/CONFIGURE"}, {}},  // holds "/CONFIG"
      {{"/f:x.cfg/QUILL"}, {}},
      {{"/F:C:\\MAIL\\MY.CFG", "/newdb", "/Lll"}, {}},
      {{"-h"}, {}},
      {{"--help", "--version"}, {}},
      {{"-H", "--helper"}, {"-H", "--helper"}},
      {{"plain", "text", "x/y"}, {}},              // only words that begin with "/" or "-"
      {{"/reindx /quill -x"}, {"/reindx", "-x"}},  // the argument text splits at blanks
      {{"  ", "-", "/"}, {"-", "/"}},
      {{"/check", "/repair", "/special", "/rebuildmsg", "/rebuildhdr", "/reindex", "/qwkdb"}, {}},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& argument : c.arguments) shown += "[" + argument + "]";
    EXPECT_EQ(UnknownOptions(c.arguments), c.unknown) << shown;
  }
}

TEST(OptionsTest, UnknownOptionReportNamesEachWordThenListsTheOptions) {
  const Args words = {"/REINDX", "--reindex"};
  // The whole report is compared, so a new option or another line break in the list means changing
  // this text too.
  EXPECT_EQ(UnknownOptionReport(words),
            "qwkmaint: Unknown option /REINDX\n"
            "qwkmaint: Unknown option --reindex\n"
            "Options: /F:file /CONFIG /NEWDB /QWKDB /CHECK /JSON /REPAIR /SPECIAL\n"
            "         /REBUILDMSG /REBUILDHDR /REINDEX /QUILL /QUIET /LLL /? -h --help\n"
            "         --version\n");
}

TEST(OptionsTest, UsageGivesEveryOptionALineAndFitsTheTerminal) {
  const std::string usage = UsageText();
  std::istringstream lines(usage);
  std::string line;
  std::vector<std::string> option_lines;
  while (std::getline(lines, line)) {
    EXPECT_LE(line.size(), 79u) << line;
    if (line.starts_with("  /") || line.starts_with("  -")) option_lines.push_back(line);
  }
  // This must stop the test on a mismatch, because the loop uses the same index for both lists.
  ASSERT_EQ(option_lines.size(), KnownOptions().size());
  for (std::size_t i = 0; i < option_lines.size(); ++i) {
    const OptionDef& option = KnownOptions()[i];
    const std::string spelled = "  " + std::string(option.text) + std::string(option.argument);
    // The blank after the spelling keeps a longer option from passing for a shorter one, as
    // "/CONFIGURE" would for "/CONFIG".
    EXPECT_TRUE(option_lines[i].starts_with(spelled + " ")) << option_lines[i];
    EXPECT_TRUE(option_lines[i].ends_with(option.meaning)) << option_lines[i];
  }
  // The last topic is one string made of two literals, and its line feed after "/CHECK" ties the
  // test to where the usage text wraps.
  for (const char* topic :
       {"Mailfile.CFG", "QWKMAINT_DRIVE_<L>", "Messages.HDR", ".FIL", "Exit status: 0",
        "/NEWDB /QWKDB /CHECK\n/REPAIR /SPECIAL "
        "/REBUILDMSG /REBUILDHDR /REINDEX."}) {
    EXPECT_NE(usage.find(topic), std::string::npos) << topic;
  }
}

TEST(OptionsTest, VersionIsTheProjectVersion) {
  // regex_match has to cover the whole text, so anything after the third number except one line
  // feed fails.
  EXPECT_TRUE(std::regex_match(VersionText(), std::regex("qwkmaint [0-9]+\\.[0-9]+\\.[0-9]+\n")))
      << VersionText();
}

}  // namespace
}  // namespace qwk::shell
