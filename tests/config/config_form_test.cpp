// The configuration form driven by scripted keys on the virtual screen, with
// drive C: in a temporary folder and C:\QWK as the current directory.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "config/configuration.h"
#include "screen/cp437.h"
#include "screen/keyboard.h"
#include "screen/speaker.h"
#include "screen/ui.h"
#include "screen/virtual_screen.h"
#include "support/test_support.h"

namespace qwk::config {
namespace {

using screen::ExtendedKey;
namespace scan = screen::scan;

// A special key reaches the form as one string built from its scan code, so each of these is a
// single entry in the key script, just like the one-character strings for Tab, Enter and Escape.
const std::string kUp = ExtendedKey(scan::kUp);
const std::string kDown = ExtendedKey(scan::kDown);
const std::string kLeft = ExtendedKey(scan::kLeft);
const std::string kRight = ExtendedKey(scan::kRight);
const std::string kHome = ExtendedKey(scan::kHome);
const std::string kInsert = ExtendedKey(scan::kInsert);
const std::string kDelete = ExtendedKey(scan::kDelete);
const std::string kF1 = ExtendedKey(scan::kF1);
const std::string kTab = "\t";
const std::string kEnter = "\r";
const std::string kEscape = "\x1b";

// The recording speaker keeps each tone as a note, and one buzz of the form amounts to 200 of
// them; Buzzes divides by this number.
constexpr int kTonesPerBuzz = 200;

// Row and column count from 1 and give the first cell of the value, not of its label. Field 1
// starts in row 2, column 19, because the frame and the label take the first 18 columns.
struct FieldPlace {
  int row;
  int column;
  int width;
};
// Indexed by field number; entry 0 is unused.
constexpr std::array<FieldPlace, 22> kPlaces = {{
    {0, 0, 0},   {2, 19, 20}, {2, 59, 20}, {4, 19, 20},  {4, 59, 20},  {6, 19, 20},
    {6, 59, 20}, {8, 19, 20}, {8, 59, 20}, {10, 19, 20}, {10, 59, 20}, {12, 20, 8},
    {12, 61, 6}, {14, 23, 6}, {14, 51, 1}, {14, 75, 1},  {16, 23, 1},  {16, 51, 1},
    {16, 75, 1}, {18, 23, 1}, {18, 51, 1}, {20, 54, 1},
}};

// Puts the low byte first. The masks keep the two's complement bits, so -3 becomes FD FF and
// WordAt reads it back as -3.
void AppendWord(std::string& bytes, int value) {
  bytes.push_back(static_cast<char>(value & 0xFF));
  bytes.push_back(static_cast<char>((value >> 8) & 0xFF));
}

// The file of a new configuration saved unchanged with C:\QWK current.
std::string NewConfigurationBytes() {
  // Eight blanks and six words come first. The words carry the lengths of the packed strings
  // below, two to a word as first * 100 + second: 810 is 8 for MAILFILE and 10 for EDITOR.BAT, 405
  // is 4 for LIST and 5 for *.TAG. If a string changes its length, its word must change too.
  std::string bytes(8, ' ');
  for (int word : {400, 1200, 0, 810, 405, 810}) AppendWord(bytes, word);
  // The option flags, at offset 20. Max Message Lines follows at offset 24; the tests below read
  // both places directly.
  AppendWord(bytes, 232);
  AppendWord(bytes, 0);
  AppendWord(bytes, 100);
  bytes += "@";
  // The strings have no separators. They start at offset 27 and take 61 bytes, which puts the last
  // word, Max Packet to Keep, at offset 88.
  bytes += "CQWKCQWK\\SCRATCHMAILFILEEDITOR.BATLIST*.TAGPkzip -kPkunzip -o";
  AppendWord(bytes, 0);
  return bytes;
}

// The inner casts stop a byte above 127 from being sign-extended and spoiling the other half; the
// outer one gives the word its sign, so 00 80 is -32768. A string that is too short makes at()
// throw instead of reading past the end.
std::int16_t WordAt(const std::string& bytes, std::size_t offset) {
  return static_cast<std::int16_t>(static_cast<unsigned char>(bytes.at(offset)) |
                                   static_cast<unsigned char>(bytes.at(offset + 1)) << 8);
}

// Box-drawing characters as plain ones, so that golden screens stay readable.
std::string Readable(std::string text) {
  for (char& c : text) {
    // Where char is signed, code 201 is a negative value, and without the cast no case would
    // match.
    switch (static_cast<unsigned char>(c)) {
      case 201:
      case 187:
      case 200:
      case 188:
        c = '#';
        break;
      case 205:
        c = '=';
        break;
      case 186:
        c = '|';
        break;
      case 199:
        c = '[';
        break;
      case 196:
        c = '-';
        break;
      case 182:
        c = ']';
        break;
      default:
        break;
    }
  }
  return text;
}

// The tests recognise the current field by kCurrent and a field at rest by kValue; kBackground
// belongs to the frame, the labels and unused cells.
const screen::Attribute kCurrent{15, 1, false};
const screen::Attribute kValue{0, 7, false};
const screen::Attribute kBackground{15, 10, false};

// Each test scripts its keys first and then calls RunForm, which returns when the form closes;
// screen, speaker, file and record are examined afterwards. The folder and ctx_ last for the whole
// test, so a second RunForm opens the form on whatever the first one left on disk. Without a
// configuration file the opening counts as a first run.
class ConfigFormTest : public ::testing::Test {
 protected:
  // Relative to the temporary folder, so to the form it is C:\QWK\Mailfile.CFG.
  static constexpr const char* kFile = "QWK/Mailfile.CFG";

  void Keys(std::initializer_list<std::string> keys) {
    for (const auto& key : keys) keyboard_.Push(key);
  }
  // Splits the text into one key per character. An extended key has to go through Keys, which
  // pushes its string whole.
  void Type(const std::string& text) {
    for (char c : text) keyboard_.Push(std::string(1, c));
  }
  // The form opens on field 1, so Tabs(n) at the start of a script leads to field n + 1: Tabs(5)
  // reaches Editor name.
  void Tabs(int count) {
    for (int i = 0; i < count; ++i) keyboard_.Push(kTab);
  }
  // Runs the form on the keys pushed so far; they must all be used.
  void RunForm() {
    // Notes of an earlier run would otherwise be counted by Buzzes.
    speaker_.notes.clear();
    EditConfiguration(ctx_);
    // A key left over would also be read by the next RunForm and shift its whole script. Too few
    // keys show differently: the form throws NoKeyboard.
    EXPECT_TRUE(keyboard_.empty()) << "the form ended before its last key";
  }

  std::string FieldText(int field) const {
    const auto& place = kPlaces[field];
    // RowText includes the last column, hence the - 1: field 11 is columns 20 to 27.
    return screen_.RowText(place.row, place.column, place.column + place.width - 1);
  }
  std::string FieldValue(int field) const {
    std::string text = FieldText(field);
    // In a blank field find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole text is
    // erased. Leading blanks stay, which is why a number can read as " 7".
    return text.erase(text.find_last_not_of(' ') + 1);
  }
  // Demands the attribute in each cell of the field, so a single cell left in the background makes
  // the result false.
  bool FieldHas(int field, screen::Attribute attribute) const {
    const auto& place = kPlaces[field];
    for (int column = place.column; column < place.column + place.width; ++column) {
      if (!(screen_.At(place.row, column).attribute == attribute)) return false;
    }
    return true;
  }
  // The one field shown as current, or 0.
  int CurrentField() const {
    // The search starts at 1 because entry 0 has no width, and FieldHas would be true for it. Two
    // highlighted fields give 0 as well, so a test that expects a field number also notices an old
    // highlight that was not removed.
    int current = 0;
    for (int field = 1; field <= 21; ++field) {
      if (FieldHas(field, kCurrent)) {
        if (current != 0) return 0;
        current = field;
      }
    }
    return current;
  }
  // The division drops an incomplete buzz; a test that needs the exact sound compares the number
  // of notes itself.
  int Buzzes() const { return static_cast<int>(speaker_.notes.size()) / kTonesPerBuzz; }
  bool FileExists() const { return std::filesystem::exists(tmp_.path() / kFile); }
  std::string FileBytes() const { return tmp_.Read(kFile); }
  void WriteFile(const std::string& bytes) const { tmp_.Write(kFile, bytes); }
  // A hidden cursor is also expected in the top left corner with its shape set to 0, 0, not where
  // the last field left it.
  void ExpectCursorHidden() const {
    EXPECT_FALSE(screen_.cursor_visible());
    EXPECT_EQ(screen_.cursor_row(), 1);
    EXPECT_EQ(screen_.cursor_column(), 1);
    EXPECT_EQ(screen_.cursor_start(), 0);
    EXPECT_EQ(screen_.cursor_stop(), 0);
  }

  // The order of these members matters, since they are built from top to bottom: dos_ needs the
  // folder, ui_ refers to the three devices, and ctx_ refers to *dos_ and ui_.
  test::TempDir tmp_;
  std::unique_ptr<dos::Dos> dos_ = test::MakeDos(tmp_.path(), "QWK");
  screen::VirtualScreen screen_;
  screen::ScriptedKeyboard keyboard_;
  screen::RecordingSpeaker speaker_;
  screen::Ui ui_{screen_, keyboard_, speaker_};
  ConfigContext ctx_{*dos_, ui_};
};

// The 25 rows of 80 columns as ToString gives them after Readable, each ending in a newline, the
// last one too. A # is a corner; [ and ] are the joints between a dividing line and the frame.
constexpr const char* kFirstRunScreen =
    R"(#==============================================================================#
| Main Dir:       C:\QWK\               Message file Dir: C:\QWK\              |
[------------------------------------------------------------------------------]
| QWK file Dir:   C:\QWK\               Scratch Dir:      C:\QWK\SCRATCH\      |
[------------------------------------------------------------------------------]
| Replies Dir:    C:\QWK\               Editor name:      EDITOR.BAT           |
[------------------------------------------------------------------------------]
| Tagline File:   *.TAG                 List Utility:     LIST                 |
[------------------------------------------------------------------------------]
| Archiver:       Pkzip -k              De-Archiver:      Pkunzip -o           |
[------------------------------------------------------------------------------]
| Filename to use: MAILFILE             Max Message Lines:   100               |
[------------------------------------------------------------------------------]
| Max Packet to Keep:  0      Replacement Symbol: @   Auto Imports:       N    |
[------------------------------------------------------------------------------]
| Subjects Only:      N       Rename Packets:     Y   Zip Hdr:            N    |
[------------------------------------------------------------------------------]
| Import Personal:    Y       Paragraph Quotes:   Y                            |
[------------------------------------------------------------------------------]
| By default, Only display Conferences in use (Y/N): Y                         |
[------------------------------------------------------------------------------]
|         Please Read the documentation on configuring this reader!!           |
[------------------------------------------------------------------------------]
|        Configuring is easy, but it contains important information!           |
#==============================================================================#
)";

TEST_F(ConfigFormTest, FirstRunShowsDefaultsAndNoticeAndEscapeRemovesTheFile) {
  Keys({kEscape});
  RunForm();

  EXPECT_EQ(Readable(screen_.ToString()), kFirstRunScreen);
  EXPECT_EQ(screen_.At(1, 1).attribute, kBackground);
  EXPECT_EQ(screen_.At(3, 40).attribute, kBackground);
  EXPECT_EQ(screen_.At(20, 3).attribute, kBackground);
  EXPECT_EQ(screen_.At(22, 10).attribute, kBackground);
  // The notice starts in column 11. "Please" and the blank after it have an attribute of their
  // own; the remaining 51 characters run from column 18 to 68.
  for (int column = 11; column <= 17; ++column) {
    EXPECT_EQ(screen_.At(22, column).attribute, (screen::Attribute{4, 7, true})) << column;
  }
  for (int column = 18; column <= 68; ++column) {
    EXPECT_EQ(screen_.At(22, column).attribute, (screen::Attribute{15, 7, false})) << column;
  }
  for (int column = 10; column <= 68; ++column) {
    EXPECT_EQ(screen_.At(24, column).attribute, (screen::Attribute{15, 7, false})) << column;
  }
  EXPECT_EQ(screen_.At(24, 69).attribute, kBackground);

  // Field 1 is current; the others show their values followed by 15 blanks,
  // so a short value in a wide field leaves its last cells in the background.
  EXPECT_EQ(CurrentField(), 1);
  EXPECT_TRUE(FieldHas(2, kValue));
  EXPECT_TRUE(FieldHas(21, kValue));
  // LIST takes columns 59 to 62 and its 15 blanks end at 77, one short of the last cell of the
  // field.
  EXPECT_EQ(screen_.At(8, 77).attribute, kValue);
  EXPECT_EQ(screen_.At(8, 78).attribute, kBackground);

  // The first-run Escape leaves the cursor on field 1 and no file behind.
  EXPECT_TRUE(screen_.cursor_visible());
  EXPECT_EQ(screen_.cursor_row(), 2);
  EXPECT_EQ(screen_.cursor_column(), 19);
  EXPECT_EQ(screen_.cursor_start(), 6);
  EXPECT_EQ(screen_.cursor_stop(), 7);
  EXPECT_FALSE(FileExists());
}

TEST_F(ConfigFormTest, AFirstRunThatGetsNoKeyLeavesNoFileAndAnOldFileIsKept) {
  // Called without RunForm because the script is empty and the exception is the expected result.
  EXPECT_THROW(EditConfiguration(ctx_), screen::NoKeyboard);
  EXPECT_FALSE(FileExists());

  // With a file already present the same exception must leave the old configuration byte for byte
  // as it was.
  WriteFile(NewConfigurationBytes());
  EXPECT_THROW(EditConfiguration(ctx_), screen::NoKeyboard);
  EXPECT_EQ(FileBytes(), NewConfigurationBytes());
}

TEST_F(ConfigFormTest, FirstRunEnterWritesTheNewConfigurationAndHidesTheCursor) {
  Keys({kEnter});
  RunForm();
  EXPECT_EQ(FileBytes(), NewConfigurationBytes());
  ExpectCursorHidden();
  // The test makes no scratch directory itself, so this one comes from the form.
  EXPECT_TRUE(std::filesystem::is_directory(tmp_.path() / "QWK" / "SCRATCH"));
}

TEST_F(ConfigFormTest, CursorKeysFollowTheMoveTable) {
  // The columns are up, down, right, left. The moves are not mirror images: Down from 12 leads to
  // 14, but Up from 14 leads to 11. At an edge the field stays, as with Up on 1 or Down on 18,
  // except that Right on 21 goes round to 1.
  struct Moves {
    int up, down, right, left;
  };
  // Indexed by field number.
  constexpr std::array<Moves, 22> kMoves = {{
      {0, 0, 0, 0},     {1, 3, 2, 1},     {2, 4, 3, 1},     {1, 5, 4, 2},     {2, 6, 5, 3},
      {3, 7, 6, 4},     {4, 8, 7, 5},     {5, 9, 8, 6},     {6, 10, 9, 7},    {7, 11, 10, 8},
      {8, 12, 11, 9},   {9, 13, 12, 10},  {10, 14, 13, 11}, {11, 16, 14, 12}, {11, 17, 15, 13},
      {12, 18, 16, 14}, {13, 19, 17, 15}, {14, 20, 18, 16}, {15, 18, 19, 17}, {16, 21, 20, 18},
      {17, 21, 21, 19}, {20, 21, 1, 20},
  }};
  // With a file in place none of the 84 openings is a first run, and Escape leaves the file alone,
  // so writing it once is enough.
  WriteFile(NewConfigurationBytes());
  for (int field = 1; field <= 21; ++field) {
    const Moves& moves = kMoves[field];
    // The four tuples need one common type for the braced list to be deduced, so each holds a
    // std::string, a literal and an int.
    for (const auto& [key, name, target] :
         {std::tuple{kUp, "Up", moves.up}, std::tuple{kDown, "Down", moves.down},
          std::tuple{kRight, "Right", moves.right}, std::tuple{kLeft, "Left", moves.left}}) {
      SCOPED_TRACE(testing::Message() << name << " on field " << field);
      Tabs(field - 1);
      Keys({key, kEscape});
      RunForm();
      EXPECT_EQ(CurrentField(), target);
    }
  }
  EXPECT_EQ(FileBytes(), NewConfigurationBytes());
}

TEST_F(ConfigFormTest, TabGoesRoundAndRewritesTheField) {
  WriteFile(NewConfigurationBytes());
  // Twenty tabs lead from field 1 to 21, the last one; the 21 tabs further down go round to 1
  // again.
  Tabs(20);
  Keys({kEscape});
  RunForm();
  EXPECT_EQ(CurrentField(), 21);
  // Leaving a field redraws it over its full width. List Utility passes here too, although its
  // last cell was still background when the form opened.
  for (int field = 1; field <= 20; ++field) EXPECT_TRUE(FieldHas(field, kValue)) << field;

  Tabs(21);
  Keys({kEscape});
  RunForm();
  EXPECT_EQ(CurrentField(), 1);
}

TEST_F(ConfigFormTest, FirstRunMainDirFillsTheOtherDirectoriesOnce) {
  Type("D:\\MAIL\\");
  Keys({kEnter});  // ends the edit; Message file Dir becomes current
  Keys({kLeft});
  // Typed without a final backslash, which the form adds.
  Type("E:\\X");
  Keys({kEnter, kEscape});
  RunForm();

  EXPECT_EQ(FieldValue(1), "E:\\X\\");
  EXPECT_EQ(FieldValue(2), "D:\\MAIL\\");
  EXPECT_EQ(FieldValue(3), "D:\\MAIL\\");
  EXPECT_EQ(FieldValue(4), "D:\\MAIL\\Scratch\\");
  EXPECT_EQ(FieldValue(5), "D:\\MAIL\\");
  // Field 2 is left out because it is the current one and so has the other attribute.
  for (int field : {1, 3, 4, 5}) EXPECT_TRUE(FieldHas(field, kValue)) << field;
  EXPECT_EQ(CurrentField(), 2);
  EXPECT_FALSE(FileExists());
}

TEST_F(ConfigFormTest, OutsideFirstRunEditsChangeOneFieldAndEscapeKeepsTheFile) {
  // An old, longer record leaves a tail that must survive too.
  const std::string original = NewConfigurationBytes() + "old tail";
  WriteFile(original);
  // Since a file exists, this edit touches field 1 alone. The MAIL typed into field 3 has neither
  // drive nor leading backslash and is completed from the current directory to C:\QWK\MAIL\.
  Type("D:\\MAIL");
  Keys({kEnter, kTab});  // on to QWK file Dir
  Type("MAIL");
  Keys({kEnter, kEscape});
  RunForm();

  EXPECT_EQ(FieldValue(1), "D:\\MAIL\\");
  EXPECT_EQ(FieldValue(2), "C:\\QWK\\");
  EXPECT_EQ(FieldValue(3), "C:\\QWK\\MAIL\\");
  EXPECT_EQ(FieldValue(4), "C:\\QWK\\SCRATCH\\");
  EXPECT_EQ(FieldValue(5), "C:\\QWK\\");
  EXPECT_EQ(CurrentField(), 4);
  // Row 22 holds nothing but the frame, because the notice belongs to the first run.
  EXPECT_EQ(Readable(screen_.RowText(22)), "|" + std::string(78, ' ') + "|");
  EXPECT_EQ(FileBytes(), original);
  // The record was read when the form opened, and an edit abandoned with Escape does not reach it.
  EXPECT_EQ(ctx_.record.MainDir, "C:\\QWK\\");
  ExpectCursorHidden();
}

TEST_F(ConfigFormTest, FilenameToUseKeepsOnlyTheBaseName) {
  struct Case {
    std::string typed;
    std::string kept;
    int buzzes;
  };
  const std::vector<Case> cases = {
      {"A:\\X.DB", "X", 2},    {"A:NAME", "NAME", 1}, {"\\A\\B\\NAME", "NAME", 3},
      {"NAME.X.Y", "NAME", 1}, {"MAIL", "MAIL", 0},
  };
  WriteFile(NewConfigurationBytes());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    Tabs(10);
    Type(c.typed);
    Keys({kEnter, kEscape});
    RunForm();
    EXPECT_EQ(FieldValue(11), c.kept);
    EXPECT_EQ(Buzzes(), c.buzzes);
    // Buzzes rounds down, so the full number of notes is compared as well.
    EXPECT_EQ(speaker_.notes.size(), static_cast<std::size_t>(c.buzzes * kTonesPerBuzz));
    EXPECT_EQ(CurrentField(), 12);
  }
}

TEST_F(ConfigFormTest, SubjectsOnlyIgnoresEveryKeyAndIsSavedAsNotSet) {
  std::string original = NewConfigurationBytes();
  // Byte 20 is the low byte of the flags. 232 | 4 is 236, and saving must bring it back to 232.
  original[20] = static_cast<char>(232 | 4);  // set by another program
  WriteFile(original);
  Tabs(15);
  // The first four keys are ignored, but Enter still saves and closes the form.
  Keys({"Y", " ", kF1, kInsert, kEnter});
  RunForm();
  EXPECT_EQ(FieldValue(16), "N");
  EXPECT_EQ(CurrentField(), 16);
  EXPECT_EQ(WordAt(FileBytes(), 20), 232);
}

TEST_F(ConfigFormTest, EveryKeyTogglesAYesNoField) {
  WriteFile(NewConfigurationBytes());
  Tabs(17);  // Zip Hdr:, showing N
  // Four keys make four toggles, from N to Y and back twice, so the field ends on N. The letter
  // does not matter: here "N" turns N into Y.
  Keys({"N"});
  Keys({"N", "x"});
  Keys({"Y"});
  Keys({kEnter});
  RunForm();
  EXPECT_EQ(FieldValue(18), "N");
  // A toggled cell is drawn with kValue, so CurrentField would not find field 18 here.
  EXPECT_EQ(screen_.At(16, 75).attribute, kValue);
  EXPECT_EQ(WordAt(FileBytes(), 20), 232);

  Tabs(17);
  // A single toggle this time, which adds the 16 of Zip Hdr to the flags: 232 + 16 = 248.
  Keys({"N", kEnter});
  RunForm();
  EXPECT_EQ(FieldValue(18), "Y");
  EXPECT_EQ(WordAt(FileBytes(), 20), 232 + 16);
  EXPECT_EQ(ctx_.record.OptionFlags, 232) << "options reach memory only when loaded again";
}

// Ctrl-J, Ctrl-@ and Alt-Enter mean nothing: they buzz and change nothing, on
// a yes/no field and on a text field alike (Enter is character 13 alone).
TEST_F(ConfigFormTest, KeysWithoutAMeaningBuzzAndChangeNothing) {
  const std::vector<std::string> meaningless = {"\n", ExtendedKey(scan::kCtrlAt),
                                                ExtendedKey(scan::kAltEnter)};
  WriteFile(NewConfigurationBytes());
  for (const int tabs : {17, 5}) {  // Zip Hdr:, then Editor name:
    SCOPED_TRACE(tabs);
    Tabs(tabs);
    for (const auto& key : meaningless) keyboard_.Push(key);
    Keys({kEscape});
    RunForm();
    EXPECT_EQ(Buzzes(), static_cast<int>(meaningless.size()));
    // The field still has its highlight, so none of the three keys moved away from it.
    EXPECT_EQ(CurrentField(), tabs + 1);
    EXPECT_EQ(FieldValue(18), "N");
    EXPECT_EQ(FieldValue(6), "EDITOR.BAT");
    EXPECT_EQ(FileBytes(), NewConfigurationBytes());
  }
}

// Every other key toggles a yes/no field: F1, Insert, a control character
// and a character that the PC keyboard has no code for ("€") as well.
TEST_F(ConfigFormTest, FunctionKeysInsertAndForeignCharactersToggleAYesNoField) {
  WriteFile(NewConfigurationBytes());
  for (const std::string& key : {kF1, kInsert, std::string("\x01"), ExtendedKey(scan::kNoPcKey)}) {
    // Traced by the number of the last byte, since a control character would be unreadable in the
    // output.
    SCOPED_TRACE(static_cast<int>(key.back()));
    Tabs(17);  // Zip Hdr:, showing N
    Keys({key, kEnter});
    RunForm();
    EXPECT_EQ(Buzzes(), 0);
    EXPECT_EQ(FieldValue(18), "Y");
    EXPECT_EQ(WordAt(FileBytes(), 20), 232 + 16);
    // The Enter above saved Y. Without a fresh file the next key would turn Y back into N.
    WriteFile(NewConfigurationBytes());
  }
}

// F1 on a text field starts the edit and is ignored as its first key: the
// next character replaces the text.
TEST_F(ConfigFormTest, FunctionKeyOnATextFieldStartsTheEdit) {
  WriteFile(NewConfigurationBytes());
  Tabs(5);  // Editor name:
  Keys({kF1, "v", "i", kEnter, kEscape});
  RunForm();
  EXPECT_EQ(Buzzes(), 0);
  // The form shows the name as it was typed; upper case comes only with saving.
  EXPECT_EQ(FieldValue(6), "vi");
  EXPECT_EQ(CurrentField(), 7);
}

// Control characters in a value are its code page 437 characters: the form
// puts their bytes in the cells (the terminal draws ESC as ← and BEL as •)
// and Enter saves them byte for byte.
TEST_F(ConfigFormTest, ControlCharactersInAValueAreShownAndSavedAsTheyAre) {
  std::string bytes = NewConfigurationBytes();
  const std::size_t archiver = bytes.find("Pkzip -k");
  // Each replacement swaps one byte for one, so the stored length still fits. Positions 2 and 3 of
  // the value are columns 21 and 22 on the screen, as Archiver starts in column 19.
  bytes.replace(archiver + 2, 1, "\x1b");
  bytes.replace(archiver + 3, 1, "\x07");
  WriteFile(bytes);
  Keys({kEnter});
  RunForm();
  EXPECT_EQ(screen_.At(10, 21).character, 0x1b);
  EXPECT_EQ(screen_.At(10, 22).character, 0x07);
  EXPECT_EQ(screen::Cp437Glyphs()[0x1b], U'\u2190');
  EXPECT_EQ(screen::Cp437Glyphs()[0x07], U'\u2022');
  EXPECT_EQ(FileBytes(), bytes);
}

TEST_F(ConfigFormTest, InsertAndDeleteOpenTheTextAndOtherKeysStartTheEdit) {
  struct Case {
    std::vector<std::string> keys;
    std::string result;
  };
  // Insert keeps the old text, and so does Home as the first key, which is why X lands in front of
  // EDITOR.BAT; a plain letter replaces the text. Escape after Insert ends only the edit and
  // leaves the value unchanged.
  const std::vector<Case> cases = {
      {{kInsert, kHome, "X", kEnter}, "XEDITOR.BAT"},
      {{kDelete, kEnter, kEnter}, "EDITOR.BAT"},
      {{kInsert, kEscape}, "EDITOR.BAT"},
      {{"v", "i", kEnter}, "vi"},
      {{kHome, "X", kEnter}, "XEDITOR.BAT"},
  };
  WriteFile(NewConfigurationBytes());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    Tabs(5);
    for (const auto& key : c.keys) keyboard_.Push(key);
    // This Escape closes the form, which by then has moved on to field 7 in each case.
    Keys({kEscape});
    RunForm();
    EXPECT_EQ(FieldValue(6), c.result);
    EXPECT_EQ(CurrentField(), 7);
  }
}

TEST_F(ConfigFormTest, SavedValuesShowOnTheNextOpeningAndOnlySomeReachMemory) {
  Type("MAIL");    // Main Dir, first run: the others follow
  Keys({kEnter});  // on to Message file Dir
  Tabs(4);         // Editor name:
  Type("vi");
  Keys({kEnter});  // on to Tagline File
  Tabs(6);         // Max Packet to Keep:
  Type("7");
  Keys({kEnter});  // Replacement Symbol:
  // The leading blank does not survive: the record and the next opening both have "#".
  Type(" #");
  Keys({kEnter});  // Auto Imports:
  // The x turns Auto Imports from N to Y, and Enter then saves from that field.
  Keys({"x", kEnter});
  RunForm();
  EXPECT_TRUE(std::filesystem::is_directory(tmp_.path() / "QWK" / "MAIL" / "Scratch"));

  // Taken over at once:
  EXPECT_EQ(ctx_.record.EditorName, "VI");
  EXPECT_EQ(ctx_.record.MaxPacketsToKeep, 7);
  EXPECT_EQ(ctx_.record.ReplacementSymbol, "#");
  // Kept as read when the form opened:
  EXPECT_EQ(ctx_.record.MainDir, "C:\\QWK\\");
  EXPECT_EQ(ctx_.record.ScratchDir, "C:\\QWK\\SCRATCH\\");
  EXPECT_EQ(ctx_.record.OptionFlags, 232);
  EXPECT_EQ(ctx_.record.ShowUsedConferencesOnly, 1);

  // The next opening reads the file just written and is no longer a first run, so the notices in
  // rows 22 and 24 are gone. Escape must leave these bytes as they are.
  const std::string saved = FileBytes();
  Keys({kEscape});
  RunForm();
  EXPECT_EQ(FieldValue(1), "C:\\QWK\\MAIL\\");
  EXPECT_EQ(FieldValue(2), "C:\\QWK\\MAIL\\");
  EXPECT_EQ(FieldValue(4), "C:\\QWK\\MAIL\\Scratch\\");
  EXPECT_EQ(FieldValue(6), "VI");
  EXPECT_EQ(FieldValue(13), " 7");
  EXPECT_EQ(FieldValue(14), "#");
  EXPECT_EQ(FieldValue(15), "Y");
  EXPECT_EQ(Readable(screen_.RowText(22)), "|" + std::string(78, ' ') + "|");
  EXPECT_EQ(Readable(screen_.RowText(24)), "|" + std::string(78, ' ') + "|");
  EXPECT_EQ(FileBytes(), saved);
}

TEST_F(ConfigFormTest, NumbersOutsideSixteenBitsAreRefused) {
  struct Case {
    int field;
    std::string typed;
    std::optional<std::int16_t> saved;
  };
  // A number is rounded to a whole one, halves away from zero, before its range is judged: 32767.4
  // becomes 32767 and is saved, 32767.5 becomes 32768 and is refused, -2.5 becomes -3. Only the
  // number at the start of the text counts, so "  7x" is 7 and "abc" is 0.
  const std::vector<Case> cases = {
      {13, "40000", std::nullopt},
      {12, "-32769", std::nullopt},
      {13, "32767.5", std::nullopt},
      {13, "32767.4", 32767},
      {12, "-32768", -32768},
      {13, "12.5", 13},
      {12, "-2.5", -3},
      {13, "abc", 0},
      {13, "  7x", 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    const std::string original = NewConfigurationBytes();
    WriteFile(original);
    Tabs(c.field - 1);
    Type(c.typed);
    // The first Enter ends the edit and the second saves. A refused save keeps the form open on
    // the offending field, so an Escape must follow to close it.
    Keys({kEnter, kEnter});
    if (!c.saved) Keys({kEscape});
    RunForm();
    // Offset 88 holds only as long as the packed strings before it keep their lengths, and no case
    // here edits one.
    const std::size_t offset = c.field == 12 ? 24 : 88;
    if (c.saved) {
      EXPECT_EQ(Buzzes(), 0);
      EXPECT_EQ(WordAt(FileBytes(), offset), *c.saved);
      EXPECT_EQ(c.field == 12 ? ctx_.record.MaxMessageLines : ctx_.record.MaxPacketsToKeep,
                *c.saved);
    } else {
      EXPECT_EQ(Buzzes(), 1);
      EXPECT_EQ(CurrentField(), c.field);
      EXPECT_EQ(FileBytes(), original);
    }
  }
}

TEST_F(ConfigFormTest, ValuesTooLongForTheFileAreRefused) {
  struct Case {
    int field;
    int length;
    bool refused;
  };
  // De-Archiver shares its length word as the second member (below 100),
  // Archiver as the first (at most 327).
  const std::vector<Case> cases = {{10, 100, true}, {9, 328, true}, {10, 99, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "field " << c.field << ", " << c.length);
    const std::string original = NewConfigurationBytes();
    WriteFile(original);
    Tabs(c.field - 1);
    // Far more than the 20 cells on the screen: the width shown does not limit what can be typed.
    Type(std::string(c.length, 'x'));
    Keys({kEnter, kEnter});
    if (c.refused) Keys({kEscape});
    RunForm();
    if (c.refused) {
      EXPECT_EQ(Buzzes(), 1);
      EXPECT_EQ(CurrentField(), c.field);
      EXPECT_EQ(FileBytes(), original);
      EXPECT_EQ(ctx_.record.Archiver, "Pkzip -k");
    } else {
      EXPECT_EQ(Buzzes(), 0);
      EXPECT_NE(FileBytes().find(std::string(c.length, 'x')), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace qwk::config
