#include "shell/session.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "config/configuration.h"
#include "files/schema.h"
#include "screen/headless.h"
#include "store/table_store.h"
#include "support/test_support.h"

namespace qwk::shell {
namespace {

using screen::ExtendedKey;

TEST(ConfigurationFileNameTest, FollowsTheSlashFRule) {
  struct Case {
    std::string option_text, name;
  } cases[] = {
      {" ", "Mailfile.CFG"},
      {"/F:OTHER.CFG ", "OTHER.CFG"},
      {"/F:C:\\MAIL\\MY.CFG /NEWDB ", "C:\\MAIL\\MY.CFG"},
      {"/F:MY.CFG/NEWDB ", "MY.CFG"},
      {"/NEWDB /F:A.CFG ", "A.CFG"},
      {"/F: ", ""},        // "/F:" at the very end
      {"/F:/X/Y ", "/X"},  // the first character always belongs to the name
      {"/F: A B ", " A"},
      {"/F:A.CFG /F:B.CFG ", "A.CFG"},  // the first occurrence counts
  };
  for (const auto& c : cases)
    EXPECT_EQ(ConfigurationFileName(c.option_text), c.name) << c.option_text;
}

// Keys from a script; keeps a copy of the screen each time the program waits.
class SnapshotKeyboard : public screen::ScriptedKeyboard {
 public:
  explicit SnapshotKeyboard(const screen::VirtualScreen& screen) : screen_(screen) {}
  std::vector<screen::VirtualScreen::Page> pages;

 protected:
  void Fill(std::deque<char>& pending, bool wait) override {
    if (wait) pages.push_back(screen_.page());
    ScriptedKeyboard::Fill(pending, wait);
  }

 private:
  const screen::VirtualScreen& screen_;
};

class RecordingInterpreter : public dos::CommandInterpreter {
 public:
  void Run() override { ++runs; }
  int runs = 0;
};

class SessionTest : public ::testing::Test {
 protected:
  SessionTest() : dos_(test::MakeDos(tmp_.path(), "QWK")) {
    platform_.suspend_terminal = [this] { events_ += "suspend,"; };
    platform_.resume_terminal = [this] { events_ += "resume,"; };
  }

  // Writes the configuration of a new installation in C:\QWK.
  void WriteConfiguration(const std::string& name = "Mailfile.CFG",
                          const std::string& scratch_dir = "") {
    screen::Ui ui(screen_, keyboard_, speaker_);
    config::ConfigContext ctx(*dos_, ui);
    ctx.file_name = name;
    config::EditSession session = config::ReadConfigurationForEditing(ctx);
    if (!scratch_dir.empty()) ctx.record.ScratchDir = scratch_dir;
    ASSERT_FALSE(config::SaveConfiguration(ctx, session, ctx.record, session.options));
  }

  Outcome Run(const std::string& arguments) { return Session(platform_, arguments).Run(); }

  bool Exists(const std::string& relative) const {
    return std::filesystem::exists(tmp_.path() / relative);
  }

  test::TempDir tmp_;
  std::unique_ptr<dos::Dos> dos_;
  screen::VirtualScreen screen_;
  SnapshotKeyboard keyboard_{screen_};
  screen::RecordingSpeaker speaker_;
  dos::FixedClock clock_{{2026, 12, 20}};
  RecordingInterpreter interpreter_;
  std::string events_;
  Platform platform_{*dos_, screen_, keyboard_, speaker_, clock_, interpreter_};
};

TEST_F(SessionTest, QuillLoadsTheConfigurationAndEndsWithoutTouchingTheScreen) {
  WriteConfiguration();
  std::filesystem::remove(tmp_.path() / "QWK" / "SCRATCH");
  screen_.Print("untouched");
  const std::string before = screen_.ToString();
  const Outcome outcome = Run("/quill");
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.error_text, "");
  EXPECT_TRUE(Exists("QWK/SCRATCH"));
  EXPECT_EQ(screen_.ToString(), before);
}

TEST_F(SessionTest, LowerCaseSlashFSelectsTheUpperCasedName) {
  WriteConfiguration("OTHER.CFG");
  Session session(platform_, "  /f:other.cfg /QUILL");
  EXPECT_EQ(session.Run().status, 0);
  EXPECT_EQ(session.option_text(), "/F:OTHER.CFG /QUILL ");
  EXPECT_EQ(session.config().file_name, "OTHER.CFG");
}

TEST_F(SessionTest, NewdbQwkdbAndQuillTogetherCreateBothDatabasesAndEnd) {
  WriteConfiguration();
  EXPECT_EQ(Run("/NEWDB /QWKDB /QUILL").status, 0);
  EXPECT_TRUE(Exists("QWK/MAILFILE.HDR"));
  EXPECT_TRUE(Exists("QWK/MAILFILE.FIL"));
  EXPECT_TRUE(Exists("QWK/SCRATCH/Messages.HDR"));
}

TEST_F(SessionTest, ConfigureCountsAsConfigAndTheFormComesFirst) {
  WriteConfiguration();
  keyboard_.Push("\x1b");  // leave the form unchanged
  EXPECT_EQ(Run("/CONFIGURE /QUILL").status, 0);
  EXPECT_NE(screen_.ToString().find("Main Dir:"), std::string::npos);
}

TEST_F(SessionTest, XEndsTheProgramWithABlueScreen) {
  for (const std::string& key :
       {std::string("x"), std::string("X"), ExtendedKey(screen::scan::kAltX)}) {
    WriteConfiguration();
    keyboard_.Push(key);
    EXPECT_EQ(Run("").status, 0);
    EXPECT_EQ(screen_.At(1, 1).attribute.background, 1);
    EXPECT_EQ(screen_.RowText(9).find_first_not_of(' '), std::string::npos);
    EXPECT_EQ(screen_.cursor_row(), 24);
    EXPECT_EQ(screen_.cursor_column(), 79);
  }
}

TEST_F(SessionTest, EscAsksAndNoBringsTheMenuBackAsItWas) {
  WriteConfiguration();
  keyboard_.Push({"\x1b", "n", "x"});
  EXPECT_EQ(Run("").status, 0);
  ASSERT_EQ(keyboard_.pages.size(), 3u);
  const auto& menu = keyboard_.pages[0];
  const auto& asking = keyboard_.pages[1];
  EXPECT_EQ(menu[8][27].character, 'C');  // row 9, column 28
  EXPECT_EQ(asking[10][44 - 1].character, 'Y');
  EXPECT_EQ(keyboard_.pages[2], menu);
}

TEST_F(SessionTest, ExitConfirmationAnswers) {
  struct Case {
    std::string answer;
    bool ends;
  } cases[] = {{"y", true}, {"Y", true}, {"\r", true}, {" ", true}, {"n", false}, {"q", false}};
  for (const auto& c : cases) {
    WriteConfiguration();
    keyboard_.Push({"\x1b", c.answer});
    if (!c.ends) keyboard_.Push("x");
    EXPECT_EQ(Run("").status, 0) << c.answer;
    EXPECT_TRUE(keyboard_.empty()) << c.answer;
  }
}

// Whatever the terminal sends: a function key, a letter no command has, and
// a character that the PC keyboard has no code for ("€" on a UTF-8 terminal).
TEST_F(SessionTest, AnUnlistedKeyBuzzesAndChangesNothing) {
  WriteConfiguration();
  keyboard_.Push({ExtendedKey(screen::scan::kF1), "z", ExtendedKey(screen::scan::kNoPcKey), "x"});
  EXPECT_EQ(Run("").status, 0);
  EXPECT_EQ(speaker_.notes.size(), 600u);  // three buzzes of 200 tones
  ASSERT_EQ(keyboard_.pages.size(), 4u);
  for (const auto& page : keyboard_.pages) EXPECT_EQ(page, keyboard_.pages[0]);
}

// Only character 13 is Enter; Ctrl-J, a lone character 0 (the PC's Ctrl-@),
// Alt-Enter and Ctrl-\ are keys without a meaning in the menu.
TEST_F(SessionTest, KeysThatAreNoEnterBuzzInTheMenu) {
  WriteConfiguration();
  const std::vector<std::string> keys = {"\n", ExtendedKey(screen::scan::kCtrlAt),
                                         ExtendedKey(screen::scan::kAltEnter), "\x1c"};
  for (const auto& key : keys) keyboard_.Push(key);
  keyboard_.Push("x");
  EXPECT_EQ(Run("").status, 0);
  EXPECT_EQ(speaker_.notes.size(), keys.size() * 200);
  ASSERT_EQ(keyboard_.pages.size(), keys.size() + 1);
  for (const auto& page : keyboard_.pages) EXPECT_EQ(page, keyboard_.pages[0]);
  EXPECT_FALSE(Exists("QWK/MAILFILE.HDR"));
}

TEST_F(SessionTest, QAndBWorkWithoutBeingListed) {
  WriteConfiguration();
  keyboard_.Push({"q", "b", "x"});
  EXPECT_EQ(Run("").status, 0);
  EXPECT_TRUE(Exists("QWK/SCRATCH/Messages.HDR"));
  EXPECT_TRUE(Exists("QWK/MAILFILE.HDR"));
}

TEST_F(SessionTest, DosShellHandsTheTerminalOverAndBack) {
  WriteConfiguration();
  keyboard_.Push({"d", "x"});
  EXPECT_EQ(Run("").status, 0);
  EXPECT_EQ(interpreter_.runs, 1);
  EXPECT_EQ(events_, "suspend,resume,");
}

TEST_F(SessionTest, ConfigureRestartsStartUpWithTheSameCommandLine) {
  WriteConfiguration();
  // "c" opens the form, Enter saves it, start-up runs again and "/CONFIG"
  // shows the form once more, Esc leaves it, "x" ends the program.
  keyboard_.Push({"c", "\r", "\x1b", "x"});
  EXPECT_EQ(Run("/CONFIG /LLL").status, 0);
  EXPECT_TRUE(keyboard_.empty());
}

TEST_F(SessionTest, MenuListsBuildDbAndReIndexFilesOnlyWithLll) {
  WriteConfiguration();
  keyboard_.Push("x");
  Run("");
  EXPECT_EQ(keyboard_.pages[0][8][27].character, 'C');
  keyboard_.Push("x");
  Run("/lll");
  EXPECT_EQ(keyboard_.pages[1][8][27].character, 'B');
}

TEST_F(SessionTest, WithoutAKeyboardTheProgramEndsWithAMessage) {
  WriteConfiguration();
  const Outcome outcome = Run("");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_FALSE(outcome.error_text.empty());
}

TEST_F(SessionTest, AnUnhandledFailureEndsWithItsMessageAndPath) {
  WriteConfiguration("Mailfile.CFG", "C:\\NOPE\\DEEP\\");
  const Outcome outcome = Run("/QWKDB /QUILL");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.error_text, "Path not found: C:\\NOPE\\DEEP\\Messages.HDR");
}

TEST_F(SessionTest, MaintenanceOptionsRunAfterTheDatabaseJobs) {
  WriteConfiguration();
  // The header rebuild leaves the .HDB file behind; it needs the database
  // that "/NEWDB" creates first.
  EXPECT_EQ(Run("/REBUILDHDR /REBUILDMSG /NEWDB /QUILL").status, 0);
  EXPECT_TRUE(Exists("QWK/MAILFILE.HDB"));
  EXPECT_TRUE(Exists("QWK/MAILFILE.FIB"));
}

TEST_F(SessionTest, ReindexFromTheCommandLineNamesTheIndexesItCouldNotCreate) {
  WriteConfiguration();
  ASSERT_EQ(Run("/NEWDB /QUILL").status, 0);
  {
    // Two headers with the same conference, sender and number.
    store::TableStore store(*dos_);
    store.Open(files::kHeaderHandle, "C:\\QWK\\MAILFILE.HDR", "MainHdr", files::HeaderLayout());
    for (const char* index : {"ConfIndex", "FromIndex", "ToIndex", "SubjIndex", "SjStIndex",
                              "FrStIndex", "ToStIndex", "MessIndex"}) {
      store.DeleteIndex(files::kHeaderHandle, index);
    }
    store::Record header(files::HeaderLayout());
    header.SetInt(files::hdr::CNUM, 1);
    header.SetInt(files::hdr::MNUM, 7);
    header.SetText(files::hdr::MFROM, "SAME SENDER");
    store.Insert(files::kHeaderHandle, header);
    header.SetText(files::hdr::MTO, "OTHER");
    store.Insert(files::kHeaderHandle, header);
    store.CloseAll();
  }
  const Outcome outcome = Run("/REINDEX /QUILL");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_NE(outcome.error_text.find("MainHdr.FromIndex"), std::string::npos) << outcome.error_text;
  EXPECT_EQ(outcome.error_text.find("ConfHdr."), std::string::npos) << outcome.error_text;

  // After Configure start-up runs the re-indexing again; the report speaks
  // of the last run only.
  keyboard_.Push({"c", "\r", "x"});
  const Outcome again = Run("/REINDEX");
  EXPECT_EQ(again.status, 1);
  const auto first = again.error_text.find("MainHdr.FromIndex");
  EXPECT_NE(first, std::string::npos);
  EXPECT_EQ(again.error_text.find("MainHdr.FromIndex", first + 1), std::string::npos)
      << again.error_text;

  // From the menu the same job stays silent.
  keyboard_.Push({"r", "x"});
  const Outcome menu = Run("");
  EXPECT_EQ(menu.status, 0);
  EXPECT_EQ(menu.error_text, "");
}

TEST_F(SessionTest, SpecialOnACurrentDatabaseEndsWithAMessageAndChangesNothing) {
  WriteConfiguration();
  ASSERT_EQ(Run("/NEWDB /QUILL").status, 0);
  const std::string before = tmp_.Read("QWK/MAILFILE.HDR");
  const Outcome outcome = Run("/SPECIAL /QUILL");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_NE(outcome.error_text.find("MAILFILE.HDR"), std::string::npos) << outcome.error_text;
  EXPECT_EQ(tmp_.Read("QWK/MAILFILE.HDR"), before);
  EXPECT_FALSE(Exists("QWK/MAILFILE.HDB"));
}

TEST_F(SessionTest, WithoutAConfigurationFileTheFormComesFirst) {
  keyboard_.Push({"\r", "x"});  // the first-run form saves, the menu follows
  EXPECT_EQ(Run("").status, 0);
  EXPECT_TRUE(keyboard_.empty());
  EXPECT_EQ(std::filesystem::file_size(tmp_.path() / "QWK" / "Mailfile.CFG"), 90u);
}

// Without a terminal a damaged configuration file ends the run with its
// message and status 1 before any folder or database is created, whatever
// the command line asks for ("/CONFIG" too); a missing one is named as not
// found and is not created.
TEST_F(SessionTest, AConfigurationThatCannotBeUsedWithoutATerminalEndsTheRunAndCreatesNothing) {
  WriteConfiguration();
  std::string damaged = tmp_.Read("QWK/Mailfile.CFG");
  damaged[12] = '\xff';  // RepliesDir length word 65535
  damaged[13] = '\xff';
  const struct Case {
    std::optional<std::string> file;  // nothing: no configuration file
    std::string arguments;
    std::string error_text;
  } cases[] = {
      {damaged, "/NEWDB /QWKDB /REINDEX /QUILL",
       "Configuration file damaged: C:\\QWK\\Mailfile.CFG"},
      {damaged, "/CONFIG /NEWDB", "Configuration file damaged: C:\\QWK\\Mailfile.CFG"},
      {std::nullopt, "/NEWDB /QUILL", "Configuration file not found: C:\\QWK\\Mailfile.CFG"},
      {std::nullopt, "/F:OTHER.CFG /CONFIG", "Configuration file not found: C:\\QWK\\OTHER.CFG"},
  };
  for (const auto& c : cases) {
    tmp_.Empty("QWK");
    if (c.file) tmp_.Write("QWK/Mailfile.CFG", *c.file);
    const std::string before = test::TreeOf(tmp_.path());
    screen::HeadlessKeyboard headless;
    Platform platform{*dos_, screen_, headless, speaker_, clock_, interpreter_};
    const Outcome outcome = Session(platform, c.arguments).Run();
    EXPECT_EQ(outcome.status, 1) << c.arguments;
    EXPECT_EQ(outcome.error_text, c.error_text) << c.arguments;
    EXPECT_EQ(test::TreeOf(tmp_.path()), before) << c.arguments;
  }
}

// At a terminal "/CONFIG" on a damaged file shows the same notice as a start
// without it, then the form with what could be read.
TEST_F(SessionTest, ConfigOnADamagedFileShowsTheDamageNoticeFirst) {
  WriteConfiguration();
  std::string damaged = tmp_.Read("QWK/Mailfile.CFG");
  damaged[12] = '\xff';
  damaged[13] = '\xff';
  tmp_.Write("QWK/Mailfile.CFG", damaged);
  keyboard_.Push({"k", "\r", "x"});  // past the notice; the form saves; the menu ends
  EXPECT_EQ(Run("/CONFIG").status, 0);
  ASSERT_GE(keyboard_.pages.size(), 2u);
  std::string first_page;
  for (const auto& row : keyboard_.pages[0]) {
    for (const auto& cell : row) first_page += static_cast<char>(cell.character);
  }
  EXPECT_NE(first_page.find("Configuration file damaged: C:\\QWK\\Mailfile.CFG"),
            std::string::npos);
  EXPECT_EQ(first_page.find("Main Dir:"), std::string::npos);
}

// Messages show control characters from the command line or a file as text.
TEST_F(SessionTest, MessagesNeverCarryControlCharactersRaw) {
  const Outcome outcome = Run("/F:Q:\\\x1b[2J\x9b /QUILL");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.error_text.find('\x1b'), std::string::npos) << outcome.error_text;
  EXPECT_NE(outcome.error_text.find("Q:\\^[[2J\\x9b"), std::string::npos) << outcome.error_text;
}

// The first-run form that loading opens (an empty configuration file) sets
// the directories that the jobs of the same run use.
TEST_F(SessionTest, TheFirstRunFormThatLoadingOpensSetsTheDirectoriesOfTheRun) {
  tmp_.Write("QWK/Mailfile.CFG", "");
  for (char c : std::string("\\QWK\\NEW")) keyboard_.Push(std::string(1, c));
  keyboard_.Push({"\r", "\r", "b", "x"});  // Main Dir, save, Build DB, exit
  EXPECT_EQ(Run("").status, 0);
  EXPECT_TRUE(keyboard_.empty());
  EXPECT_TRUE(Exists("QWK/NEW/MAILFILE.HDR"));
  EXPECT_FALSE(Exists("QWK/MAILFILE.HDR"));
}

// DOS services that count the files put in place under each name.
class CountingDos : public dos::Dos {
 public:
  using dos::Dos::Dos;
  void ReplaceFile(std::string_view from, std::string_view to) override {
    ++replacements[std::string(to)];
    dos::Dos::ReplaceFile(from, to);
  }
  std::map<std::string, int> replacements;
};

TEST_F(SessionTest, ConfigureRunsTheCommandLineJobsAgain) {
  WriteConfiguration();
  dos::DriveMap drives;
  drives.Set('C', tmp_.path());
  CountingDos counting(drives, tmp_.path() / "QWK");
  Platform platform{counting, screen_, keyboard_, speaker_, clock_, interpreter_};
  // "/NEWDB" creates the database, "c" and Enter save the form, start-up runs
  // again and creates it once more (replacing the first), "x" ends.
  keyboard_.Push({"c", "\r", "x"});
  EXPECT_EQ(Session(platform, "/NEWDB").Run().status, 0);
  EXPECT_EQ(counting.replacements["C:\\QWK\\MAILFILE.HDR"], 2);
}

class RecordingSink : public screen::MessageSink {
 public:
  void ShowMessageLines(const std::vector<std::string>& shown) override {
    lines.insert(lines.end(), shown.begin(), shown.end());
  }
  std::vector<std::string> lines;
};

TEST_F(SessionTest, CheckReportsItsLinesAndEndsWithZeroSoundFourDamagedOneUnchecked) {
  WriteConfiguration();
  const std::string sound =
      "The message file rebuild would free nothing of the text file's 0 bytes: "
      "C:\\QWK\\MAILFILE.FIL\nCheck: C:\\QWK\\MAILFILE.HDR: sound, 0 notes";
  const std::string missing_text =
      "Message text file not found; restore it from a backup, or run /NEWDB for a new, empty "
      "database and text file: C:\\QWK\\MAILFILE.FIL";
  const std::string damaged = "Check: C:\\QWK\\MAILFILE.HDR: 1 damaged, 0 notes";

  // At a terminal the window of the lines waits for Esc. "/NEWDB" runs
  // first, whatever the order of the words.
  keyboard_.Push("\x1b");
  const Outcome created = Run("/CHECK /NEWDB /QUILL");
  EXPECT_EQ(created.status, 0);
  EXPECT_EQ(created.report_text, sound + "\n");
  EXPECT_EQ(created.error_text, "");

  std::filesystem::remove(tmp_.path() / "QWK" / "MAILFILE.FIL");
  keyboard_.Push("\x1b");
  const Outcome broken = Run("/CHECK /QUILL");
  EXPECT_EQ(broken.status, 4);
  EXPECT_EQ(broken.report_text, missing_text + "\n" + damaged + "\n");
  EXPECT_EQ(broken.error_text, "");

  // It runs before "/SPECIAL", whose refusal of a current database is a
  // failure of its own and does not lose the report.
  keyboard_.Push("\x1b");
  const Outcome special = Run("/SPECIAL /CHECK /QUILL");
  EXPECT_EQ(special.status, 1);
  EXPECT_EQ(special.report_text, missing_text + "\n" + damaged + "\n");
  EXPECT_NE(special.error_text.find("MAILFILE.HDR"), std::string::npos) << special.error_text;

  // Without a terminal the lines go out as the check makes them, or as
  // JSON lines.
  RecordingSink sink;
  platform_.message_sink = &sink;
  const Outcome headless = Run("/CHECK /QUILL");
  EXPECT_EQ(headless.status, 4);
  EXPECT_EQ(headless.report_text, "");
  EXPECT_EQ(sink.lines, (std::vector<std::string>{missing_text, damaged}));
  sink.lines.clear();
  const Outcome json = Run("/check /json /QUILL");
  EXPECT_EQ(json.status, 4);
  ASSERT_EQ(sink.lines.size(), 3u);
  EXPECT_EQ(sink.lines[0].rfind("{\"kind\":\"text-file\",\"damage\":true,", 0), 0u)
      << sink.lines[0];
  EXPECT_EQ(sink.lines[1].rfind("{\"kind\":\"compaction\",", 0), 0u) << sink.lines[1];
  EXPECT_EQ(sink.lines[2].rfind("{\"kind\":\"summary\",", 0), 0u) << sink.lines[2];

  // "/QUIET": the damage at the end, and nothing at all for sound files.
  sink.lines.clear();
  const Outcome quiet = Run("/CHECK /QUIET /QUILL");
  EXPECT_EQ(quiet.status, 4);
  EXPECT_EQ(quiet.report_text, missing_text + "\n" + damaged + "\n");
  EXPECT_EQ(sink.lines, std::vector<std::string>{});
  ASSERT_EQ(Run("/NEWDB /QUILL").status, 0);
  sink.lines.clear();
  const Outcome quiet_sound = Run("/CHECK /QUIET /QUILL");
  EXPECT_EQ(quiet_sound.status, 0);
  EXPECT_EQ(quiet_sound.report_text, "");
  EXPECT_EQ(sink.lines, std::vector<std::string>{});
  std::filesystem::remove(tmp_.path() / "QWK" / "MAILFILE.FIL");

  // A database that is not there cannot be checked.
  std::filesystem::remove(tmp_.path() / "QWK" / "MAILFILE.HDR");
  sink.lines.clear();
  const Outcome gone = Run("/CHECK /JSON /QUILL");
  EXPECT_EQ(gone.status, 1);
  EXPECT_EQ(gone.error_text, "Message database not found: C:\\QWK\\MAILFILE.HDR");
  EXPECT_EQ(gone.report_text,
            "{\"kind\":\"unchecked\",\"database\":\"C:\\\\QWK\\\\MAILFILE.HDR\",\"status\":1,"
            "\"message\":\"Message database not found: C:\\\\QWK\\\\MAILFILE.HDR\"}\n");
  EXPECT_EQ(sink.lines, std::vector<std::string>{});
}

TEST_F(SessionTest, CheckAtATerminalShowsItsWindowThenTheMenuAsItIsDrawn) {
  WriteConfiguration();
  ASSERT_EQ(Run("/NEWDB /QUILL").status, 0);
  keyboard_.Push("x");
  ASSERT_EQ(Run("").status, 0);
  const auto plain_menu = keyboard_.pages.back();

  keyboard_.Push({"\x1b", "x"});
  const Outcome outcome = Run("/CHECK");
  EXPECT_EQ(outcome.status, 0);
  ASSERT_GE(keyboard_.pages.size(), 2u);
  std::string window;
  for (const auto& row : keyboard_.pages[keyboard_.pages.size() - 2]) {
    for (const screen::Cell& cell : row) window += static_cast<char>(cell.character);
  }
  EXPECT_NE(window.find("Check: C:\\QWK\\MAILFILE.HDR: sound, 0 notes"), std::string::npos)
      << window;
  EXPECT_EQ(keyboard_.pages.back(), plain_menu);
  EXPECT_EQ(outcome.report_text,
            "The message file rebuild would free nothing of the text file's 0 bytes: "
            "C:\\QWK\\MAILFILE.FIL\nCheck: C:\\QWK\\MAILFILE.HDR: sound, 0 notes\n");
}

// "/JSON" is for programs: at a terminal too the check draws nothing, waits
// for no key (the keyboard holds none) and leaves its lines for standard
// output; the run that could not check gives its one line there too.
TEST_F(SessionTest, CheckJsonAtATerminalDrawsNothingAndLeavesItsLinesForTheEnd) {
  WriteConfiguration();
  ASSERT_EQ(Run("/NEWDB /QUILL").status, 0);
  screen_.Print("untouched");
  const std::string before = screen_.ToString();
  const Outcome sound = Run("/CHECK /JSON /QUILL");
  EXPECT_EQ(sound.status, 0);
  EXPECT_EQ(sound.error_text, "");
  EXPECT_EQ(screen_.ToString(), before);
  EXPECT_TRUE(keyboard_.pages.empty());
  std::istringstream lines(sound.report_text);
  std::vector<std::string> kinds;
  for (std::string line; std::getline(lines, line);) {
    ASSERT_TRUE(line.starts_with("{\"kind\":\"")) << line;
    kinds.push_back(line.substr(9, line.find('"', 9) - 9));
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"compaction", "summary"})) << sound.report_text;

  // The menu follows with nothing of the check on it, and the lines are the
  // same once it ends.
  keyboard_.Push("x");
  const Outcome with_menu = Run("/CHECK /JSON");
  EXPECT_EQ(with_menu.status, 0);
  ASSERT_EQ(keyboard_.pages.size(), 1u);
  EXPECT_EQ(keyboard_.pages[0][8][27].character, 'C');  // the menu box, as drawn
  EXPECT_EQ(with_menu.report_text, sound.report_text);

  std::filesystem::remove(tmp_.path() / "QWK" / "MAILFILE.HDR");
  const std::string screen_before = screen_.ToString();
  const Outcome gone = Run("/CHECK /JSON /QUILL");
  EXPECT_EQ(gone.status, 1);
  EXPECT_EQ(gone.error_text, "Message database not found: C:\\QWK\\MAILFILE.HDR");
  EXPECT_TRUE(gone.report_text.starts_with("{\"kind\":\"unchecked\",")) << gone.report_text;
  EXPECT_EQ(screen_.ToString(), screen_before);
}

}  // namespace
}  // namespace qwk::shell
