#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "config/configuration.h"
#include "config/path_helpers.h"
#include "screen/headless.h"
#include "screen/keyboard.h"
#include "screen/speaker.h"
#include "screen/ui.h"
#include "screen/virtual_screen.h"
#include "support/test_support.h"

namespace qwk::config {
namespace {

// The 90-byte record of a new configuration saved unchanged in C:\QWK.
std::string NewConfigurationBytes() {
  std::string bytes(8, ' ');
  for (int word : {400, 1200, 0, 810, 405, 810}) {
    bytes.push_back(static_cast<char>(word & 0xFF));
    bytes.push_back(static_cast<char>(word >> 8));
  }
  bytes += std::string("\xE8\x00\x00\x00", 4);  // OptionFlags 232
  bytes += std::string("\x64\x00", 2);          // MaxMessageLines 100
  bytes += "@";
  bytes += "CQWKCQWK\\SCRATCHMAILFILEEDITOR.BATLIST*.TAGPkzip -kPkunzip -o";
  bytes += std::string("\x00\x00", 2);  // MaxPacketsToKeep 0
  return bytes;
}

// The record of a new configuration with `replacement` over its bytes from
// `offset` on.
std::string NewConfigurationWith(std::size_t offset, std::string_view replacement) {
  std::string bytes = NewConfigurationBytes();
  bytes.replace(offset, replacement.size(), replacement);
  return bytes;
}

std::vector<std::byte> Bytes(std::string_view text) {
  std::vector<std::byte> bytes;
  for (char c : text) bytes.push_back(static_cast<std::byte>(c));
  return bytes;
}

class ConfigFileTest : public ::testing::Test {
 protected:
  ConfigFileTest() : dos_(test::MakeDos(tmp_.path(), "QWK")), ctx_{*dos_, ui_} {}

  // Saves `values` through the editing steps, as the form does on Enter.
  std::optional<TextField> Save(const Configuration& values, const OptionValues& options = {}) {
    EditSession session = ReadConfigurationForEditing(ctx_);
    return SaveConfiguration(ctx_, session, values, options);
  }

  test::TempDir tmp_;
  std::unique_ptr<dos::Dos> dos_;
  screen::VirtualScreen screen_;
  screen::ScriptedKeyboard keyboard_;
  screen::RecordingSpeaker speaker_;
  screen::Ui ui_{screen_, keyboard_, speaker_};
  ConfigContext ctx_;
};

TEST_F(ConfigFileTest, NewConfigurationSavedUnchangedIsThe90ByteRecord) {
  EditSession session = ReadConfigurationForEditing(ctx_);
  EXPECT_TRUE(session.first_run);
  ASSERT_FALSE(SaveConfiguration(ctx_, session, ctx_.record, session.options));
  session.file.reset();
  EXPECT_EQ(tmp_.Read("QWK/Mailfile.CFG"), NewConfigurationBytes());
  EXPECT_TRUE(std::filesystem::is_directory(tmp_.path() / "QWK" / "SCRATCH"));

  LoadConfiguration(ctx_);
  EXPECT_EQ(ctx_.record.MainDir, "C:\\QWK\\");
  EXPECT_EQ(ctx_.record.MessageDir, "C:\\QWK\\");
  EXPECT_EQ(ctx_.record.QwkDir, "C:\\QWK\\");
  EXPECT_EQ(ctx_.record.RepliesDir, "C:\\QWK\\");
  EXPECT_EQ(ctx_.record.ScratchDir, "C:\\QWK\\SCRATCH\\");
  EXPECT_EQ(ctx_.record.DatabaseName, "MAILFILE");
  EXPECT_EQ(ctx_.record.DeArchiver, "Pkunzip -o");
  EXPECT_EQ(ctx_.record.OptionFlags, 232);
  EXPECT_EQ(ctx_.record.ShowUsedConferencesOnly, 1);
}

TEST_F(ConfigFileTest, DirectoriesAreElidedAndDerived) {
  Configuration values = DefaultConfiguration("C:\\QWK");
  values.MainDir = "C:\\";
  values.MessageDir = "c:\\";  // another letter case still counts as equal
  values.QwkDir = "C:\\QWK\\IN\\";
  values.RepliesDir = "C:\\QWK\\IN\\";
  ASSERT_FALSE(Save(values));
  const std::string bytes = tmp_.Read("QWK/Mailfile.CFG");
  EXPECT_EQ(bytes.substr(27, 1 + 12 + 7), "CCQWK\\SCRATCHCQWK\\IN");
  EXPECT_EQ(bytes[12], 0);  // RepliesDir stored empty

  LoadConfiguration(ctx_);
  EXPECT_EQ(ctx_.record.MainDir, "C:\\");
  EXPECT_EQ(ctx_.record.MessageDir, "C:\\");
  EXPECT_EQ(ctx_.record.QwkDir, "C:\\QWK\\IN\\");
  EXPECT_EQ(ctx_.record.RepliesDir, "C:\\QWK\\IN\\");
}

TEST_F(ConfigFileTest, EmptyReplacementSymbolIsOneBlankAndTheTextsFollowUnchanged) {
  Configuration values = DefaultConfiguration("C:\\QWK");
  values.ReplacementSymbol = "";
  ASSERT_FALSE(Save(values));
  EXPECT_EQ(tmp_.Read("QWK/Mailfile.CFG")[26], ' ');
  LoadConfiguration(ctx_);
  EXPECT_EQ(ctx_.record.ReplacementSymbol, " ");
  EXPECT_EQ(ctx_.record.EditorName, "EDITOR.BAT");
}

TEST_F(ConfigFileTest, AShorterRecordLeavesTheOldTailAndReadingStopsBeforeIt) {
  Configuration values = DefaultConfiguration("C:\\QWK");
  values.Archiver = "A much longer archiver command";
  values.MaxPacketsToKeep = 7;
  ASSERT_FALSE(Save(values));
  const auto long_size = tmp_.Read("QWK/Mailfile.CFG").size();
  values.Archiver = "Z";
  values.MaxPacketsToKeep = 3;
  ASSERT_FALSE(Save(values));
  EXPECT_EQ(tmp_.Read("QWK/Mailfile.CFG").size(), long_size);
  LoadConfiguration(ctx_);
  EXPECT_EQ(ctx_.record.Archiver, "Z");
  EXPECT_EQ(ctx_.record.MaxPacketsToKeep, 3);
}

TEST_F(ConfigFileTest, OptionBitsWrittenElsewhere) {
  std::string bytes = NewConfigurationBytes();
  bytes[20] = static_cast<char>(232 | 4 | 1);  // bits 2 and 0 set
  bytes[22] = 1;                               // bit 16 set
  tmp_.Write("QWK/Mailfile.CFG", bytes);
  LoadConfiguration(ctx_);
  EXPECT_EQ(ctx_.record.OptionFlags, 232 | 4 | 1 | 65536);

  ctx_.record.OptionFlags = 5;
  EditSession session = ReadConfigurationForEditing(ctx_);
  EXPECT_EQ(ctx_.record.OptionFlags, 5);  // memory keeps what it had
  EXPECT_FALSE(session.options.SubjectsOnly);
  EXPECT_TRUE(session.options.RenamePackets);
  ASSERT_FALSE(SaveConfiguration(ctx_, session, ctx_.record, session.options));
  session.file.reset();
  EXPECT_EQ(tmp_.Read("QWK/Mailfile.CFG"), NewConfigurationBytes());
}

TEST_F(ConfigFileTest, ATruncatedFileIsReadUpToItsEnd) {
  Configuration values = DefaultConfiguration("C:\\QWK");
  values.ScratchDir = "C:\\QWK\\TMP\\";
  values.DatabaseName = "ABCDFILE";
  values.MaxPacketsToKeep = 9;
  values.MaxMessageLines = 55;
  ASSERT_FALSE(Save(values));
  const std::string full = tmp_.Read("QWK/Mailfile.CFG");
  ASSERT_EQ(full.size(), 86u);
  struct Case {
    std::size_t length;
    std::string scratch_dir, database_name;
    int max_packets;
  } cases[] = {
      {8, "C:\\QWK\\SCRATCH\\", "MAILFILE", 0},   // only the tag
      {20, "C:\\QWK\\SCRATCH\\", "MAILFILE", 0},  // the fixed part cut short
      {26, "C:\\QWK\\SCRATCH\\", "MAILFILE", 0},  // up to MaxMessageLines
      {30, "C:\\QWK\\SCRATCH\\", "MAILFILE", 0},  // MainDir cut short
      {36, "C:\\QWK\\SCRATCH\\", "MAILFILE", 0},  // ScratchDir cut short
      {42, "C:\\QWK\\TMP\\", "MAILFILE", 0},      // DatabaseName cut short
      {85, "C:\\QWK\\TMP\\", "ABCDFILE", 0},      // MaxPacketsToKeep cut short
      {86, "C:\\QWK\\TMP\\", "ABCDFILE", 9},
  };
  for (const auto& c : cases) {
    std::string bytes = full.substr(0, c.length);
    bytes.replace(0, 8, "TAG12345");
    const ParsedConfiguration parsed = ParseConfiguration(Bytes(bytes), "C:\\QWK");
    EXPECT_EQ(parsed.damaged, c.length < full.size()) << c.length;
    EXPECT_EQ(parsed.record.ConfigTag, "TAG12345") << c.length;
    EXPECT_EQ(parsed.record.MaxMessageLines, c.length >= 26 ? 55 : 100) << c.length;
    EXPECT_EQ(parsed.record.MainDir, "C:\\QWK\\") << c.length;
    EXPECT_EQ(parsed.record.ScratchDir, c.scratch_dir) << c.length;
    EXPECT_EQ(parsed.record.DatabaseName, c.database_name) << c.length;
    EXPECT_EQ(parsed.record.MaxPacketsToKeep, c.max_packets) << c.length;
  }
}

// Files that cannot be read as a record, from what was measured on damaged
// and hostile files: each one is damaged.
TEST(ParseConfigurationTest, DamagedFiles) {
  const std::string sound = NewConfigurationBytes();
  const auto with = NewConfigurationWith;
  std::string random(200, '\0');
  std::uint32_t seed = 7;
  for (char& c : random) c = static_cast<char>((seed = seed * 1103515245 + 12345) >> 24);
  const struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"one byte", "C"},
      {"31 bytes", sound.substr(0, 31)},
      {"random bytes", random},
      {"a length word past the end", with(8, "\x10\x27")},  // MainDir of 100 characters
      {"a RepliesDir word of 65535", with(12, "\xff\xff")},
      {"a directory without its drive letter", with(27, ":QWK")},
      {"a database name of nine characters", with(14, "\x8a\x03")},  // 9 × 100 + 10
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(ParseConfiguration(Bytes(c.bytes), "C:\\QWK").damaged) << c.name;
  }
  EXPECT_FALSE(ParseConfiguration(Bytes(sound), "C:\\QWK").damaged);
  // Not damage: the tail of an older record, and a tag that is kept unread.
  EXPECT_FALSE(ParseConfiguration(Bytes(sound + "old tail"), "C:\\QWK").damaged);
  EXPECT_FALSE(ParseConfiguration(Bytes(with(0, "\x1b\x01\x02")), "C:\\QWK").damaged);
}

// Bytes below 32 are code page 437 characters like any other: a value that
// holds them is read as it stands, and written back byte for byte. So is a
// stored directory with backslashes of its own.
TEST(ParseConfigurationTest, ControlCharactersAndBackslashesAreValues) {
  const auto with = NewConfigurationWith;
  const struct Case {
    const char* name;
    std::string bytes;
    std::string Configuration::*member;
    std::string value;
  } cases[] = {
      {"an escape in a directory", with(27, "C\x1b[2"), &Configuration::MainDir, "C:\\\x1b[2\\"},
      {"a bell in the editor name", with(55, "\x07"), &Configuration::EditorName, "EDIT\x07R.BAT"},
      {"a control character as the replacement symbol", with(26, "\x01"),
       &Configuration::ReplacementSymbol, "\x01"},
      {"a directory with an empty component", with(27, "C\\\\W"), &Configuration::MainDir,
       "C:\\\\\\W\\"},
      {"a directory with a backslash after its drive letter", with(27, "C\\QW"),
       &Configuration::MainDir, "C:\\\\QW\\"},
  };
  for (const auto& c : cases) {
    const ParsedConfiguration parsed = ParseConfiguration(Bytes(c.bytes), "C:\\QWK");
    EXPECT_FALSE(parsed.damaged) << c.name;
    EXPECT_EQ(parsed.record.*c.member, c.value) << c.name;
    const EncodedConfiguration encoded =
        EncodeConfiguration(parsed.record, OptionsFromFlags(parsed.option_flags));
    EXPECT_EQ(
        std::string(reinterpret_cast<const char*>(encoded.bytes.data()), encoded.bytes.size()),
        c.bytes)
        << c.name;
  }
}

// Without a terminal a damaged file ends the run before anything is created;
// at a terminal a notice comes first, then the form on what could be read.
TEST_F(ConfigFileTest, ADamagedFileEndsARunWithoutATerminalAndCreatesNothing) {
  std::string bytes = NewConfigurationBytes();
  bytes[12] = '\xff';  // RepliesDir word 65535
  bytes[13] = '\xff';
  tmp_.Write("QWK/Mailfile.CFG", bytes);
  screen::HeadlessKeyboard headless;
  screen::Ui ui(screen_, headless, speaker_);
  ConfigContext ctx(*dos_, ui);
  try {
    LoadConfiguration(ctx);
    ADD_FAILURE() << "a damaged file was loaded";
  } catch (const ConfigurationDamaged& error) {
    EXPECT_STREQ(error.what(), "Configuration file damaged: C:\\QWK\\Mailfile.CFG");
  }
  ctx.file_name = "\\QWK\\Mailfile.CFG";
  EXPECT_THROW(LoadConfiguration(ctx), ConfigurationDamaged);
  EXPECT_FALSE(std::filesystem::exists(tmp_.path() / "QWK" / "SCRATCH"));
  EXPECT_EQ(tmp_.Read("QWK/Mailfile.CFG"), bytes);
}

// Without a keyboard the form cannot run, and the refusal leaves the folder
// as it was: a missing file is reported as not found and not created, an
// empty one is kept, a damaged one is reported as damaged (with the form
// asked for or not) and creates no folder.
TEST_F(ConfigFileTest, ARefusalWithoutAKeyboardCreatesAndRemovesNothing) {
  std::string damaged = NewConfigurationBytes();
  damaged[12] = '\xff';  // RepliesDir word 65535
  damaged[13] = '\xff';
  const struct Case {
    const char* name;
    std::optional<std::string> file;     // nothing: no file
    bool form_asked_for;                 // as with /CONFIG
    std::optional<dos::ErrorKind> kind;  // nothing: the keyboard's own refusal
    std::string message;
  } cases[] = {
      {"a missing file", std::nullopt, false, dos::ErrorKind::kFileNotFound,
       "Configuration file not found: C:\\QWK\\Mailfile.CFG"},
      {"an empty file", "", false, std::nullopt, ""},
      {"an empty file, the form asked for", "", true, std::nullopt, ""},
      {"a damaged file", damaged, false, dos::ErrorKind::kConfigurationDamaged,
       "Configuration file damaged: C:\\QWK\\Mailfile.CFG"},
      {"a damaged file, the form asked for", damaged, true, dos::ErrorKind::kConfigurationDamaged,
       "Configuration file damaged: C:\\QWK\\Mailfile.CFG"},
      {"a sound file, the form asked for", NewConfigurationBytes(), true, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    tmp_.Empty("QWK");
    if (c.file) tmp_.Write("QWK/Mailfile.CFG", *c.file);
    const std::string before = test::TreeOf(tmp_.path());
    screen::HeadlessKeyboard headless;
    screen::Ui ui(screen_, headless, speaker_);
    ConfigContext ctx(*dos_, ui);
    auto run = [&] {
      // As start-up does: the form first when asked for or when no file is there.
      if (c.form_asked_for || !c.file) EditConfiguration(ctx);
      LoadConfiguration(ctx);
    };
    if (c.kind) {
      try {
        run();
        ADD_FAILURE() << c.name << ": not refused";
      } catch (const dos::DosError& error) {
        EXPECT_EQ(error.kind(), *c.kind) << c.name;
        EXPECT_STREQ(error.what(), c.message.c_str()) << c.name;  // what the user reads
      }
    } else {
      EXPECT_THROW(run(), screen::NoKeyboard) << c.name;
    }
    EXPECT_EQ(test::TreeOf(tmp_.path()), before) << c.name;
  }
}

TEST_F(ConfigFileTest, AtATerminalADamagedFileIsCorrectedInTheForm) {
  // A database name of nine characters, and an editor name after it that
  // can still be read.
  std::string bytes = NewConfigurationBytes();
  bytes.replace(14, 2, "\x8e\x03");  // 9 × 100 + 10
  bytes.insert(51, "X");
  bytes.replace(52, 10, "MYEDIT.BAT");
  tmp_.Write("QWK/Mailfile.CFG", bytes);
  keyboard_.Push({"k", "\r"});  // past the notice, then the form saves
  LoadConfiguration(ctx_);
  EXPECT_TRUE(keyboard_.empty());
  EXPECT_EQ(ctx_.record.DatabaseName, "MAILFILE");  // the default for what cannot be meant
  EXPECT_EQ(ctx_.record.EditorName, "MYEDIT.BAT");  // every value that could be read
  EXPECT_EQ(ctx_.record.MainDir, "C:\\QWK\\");
  EXPECT_FALSE(ParseConfiguration(Bytes(tmp_.Read("QWK/Mailfile.CFG")), "C:\\QWK").damaged);

  tmp_.Write("QWK/Mailfile.CFG", bytes);
  keyboard_.Push({"k", "\x1b"});  // the form is left with the file as it was
  EXPECT_THROW(LoadConfiguration(ctx_), ConfigurationDamaged);
  EXPECT_EQ(tmp_.Read("QWK/Mailfile.CFG"), bytes);
}

// When loading opens the first-run form, what the user saves there is what
// the run goes on with.
TEST_F(ConfigFileTest, TheFirstRunFormThatLoadingOpensCounts) {
  tmp_.Write("QWK/Mailfile.CFG", "");
  for (char c : std::string("\\QWK\\NEW")) keyboard_.Push(std::string(1, c));
  keyboard_.Push({"\r", "\r"});  // ends the edit of Main Dir, then saves
  LoadConfiguration(ctx_);
  EXPECT_TRUE(keyboard_.empty());
  EXPECT_EQ(ctx_.record.MainDir, "C:\\QWK\\NEW\\");
  EXPECT_EQ(ctx_.record.MessageDir, "C:\\QWK\\NEW\\");
  EXPECT_EQ(ctx_.record.ScratchDir, "C:\\QWK\\NEW\\Scratch\\");
  EXPECT_TRUE(std::filesystem::is_directory(tmp_.path() / "QWK" / "NEW" / "Scratch"));

  // Escape removes the empty file; the values the form opened with stay.
  tmp_.Write("QWK/Mailfile.CFG", "");
  keyboard_.Push("\x1b");
  LoadConfiguration(ctx_);
  EXPECT_EQ(ctx_.record.MainDir, "C:\\QWK\\");
  EXPECT_FALSE(std::filesystem::exists(tmp_.path() / "QWK" / "Mailfile.CFG"));
}

TEST_F(ConfigFileTest, AValueTooLongForItsPairWordIsRefusedAndNothingIsWritten) {
  ASSERT_FALSE(Save(DefaultConfiguration("C:\\QWK")));
  const std::string before = tmp_.Read("QWK/Mailfile.CFG");
  Configuration values = DefaultConfiguration("C:\\QWK");
  values.EditorName = std::string(100, 'E');
  EXPECT_EQ(Save(values), TextField::kEditorName);
  values.EditorName = "ED";
  values.DatabaseName = std::string(328, 'D');
  EXPECT_EQ(Save(values), TextField::kDatabaseName);
  values.DatabaseName = std::string(327, 'D');  // 327 × 100 + 68 is past 32767
  values.EditorName = std::string(68, 'E');
  EXPECT_EQ(Save(values), TextField::kDatabaseName);
  EXPECT_EQ(tmp_.Read("QWK/Mailfile.CFG"), before);
}

TEST_F(ConfigFileTest, LoadingCreatesTheScratchMainAndMessageDirectories) {
  Configuration values = DefaultConfiguration("C:\\QWK");
  values.MainDir = "C:\\QWK\\MAIN\\";
  values.MessageDir = "C:\\QWK\\TEXT\\";
  values.ScratchDir = "C:\\QWK\\TMP\\";
  ASSERT_FALSE(Save(values));
  for (const char* name : {"MAIN", "TEXT", "TMP"})
    std::filesystem::remove(tmp_.path() / "QWK" / name);
  LoadConfiguration(ctx_);
  for (const char* name : {"MAIN", "TEXT", "TMP"}) {
    EXPECT_TRUE(std::filesystem::is_directory(tmp_.path() / "QWK" / name)) << name;
  }
}

TEST(PathHelpersTest, CompactAndExpand) {
  struct Case {
    std::string directory, stored;
  } cases[] = {{"C:\\MAIL\\", "CMAIL"}, {"C:\\", "C"}, {"C:\\MAIL\\SUB\\", "CMAIL\\SUB"}};
  for (const auto& c : cases) {
    EXPECT_EQ(CompactDir(c.directory), c.stored);
    EXPECT_EQ(ExpandStoredDir(c.stored), c.directory);
  }
  EXPECT_EQ(CompactDir("C:\\MAIL/"), "CMAIL");
}

TEST(PathHelpersTest, NormalizeDir) {
  struct Case {
    std::string cwd, typed, normal;
  } cases[] = {
      {"C:\\QWK", "MAIL", "C:\\QWK\\MAIL\\"},
      {"C:\\QWK", "\\MAIL", "C:\\MAIL\\"},
      {"C:\\QWK", "/MAIL/", "C:\\MAIL\\"},
      {"C:\\QWK", "D:\\X", "D:\\X\\"},
      {"C:\\QWK", "", "C:\\QWK\\"},
      {"C:\\", "MAIL", "C:\\MAIL\\"},
      {"C:\\", "", "C:\\"},
      {"C:\\QWK", "D:X", "C:\\QWK\\D:X\\"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NormalizeDir(c.typed, c.cwd), c.normal) << c.typed;
  }
  // Round trip through the stored form.
  for (const char* typed : {"C:\\MAIL", "D:\\A\\B\\", "C:\\", "E:\\X/"}) {
    const std::string normal = NormalizeDir(typed, "C:\\QWK");
    EXPECT_EQ(ExpandStoredDir(CompactDir(normal)), normal) << typed;
  }
}

TEST(PathHelpersTest, TestOptionBit) {
  EXPECT_EQ(TestOptionBit(7, 232), 1);
  EXPECT_EQ(TestOptionBit(1, 232), 0);
  EXPECT_EQ(TestOptionBit(3, 232), 1);
  EXPECT_EQ(TestOptionBit(31, -1), 1);
}

TEST(PathHelpersTest, MakeDirQuietlyPassesOverFailures) {
  test::TempDir tmp;
  auto dos = test::MakeDos(tmp.path());
  MakeDirQuietly(*dos, "C:\\A");
  MakeDirQuietly(*dos, "C:\\A");          // exists
  MakeDirQuietly(*dos, "C:\\NO\\WHERE");  // parent missing
  MakeDirQuietly(*dos, "Q:\\X");          // no such drive
  MakeDirQuietly(*dos, "");               // no name
  EXPECT_TRUE(std::filesystem::is_directory(tmp.path() / "A"));
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "NO"));
}

}  // namespace
}  // namespace qwk::config
