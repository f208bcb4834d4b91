#include "screen/field_editor.h"

#include <gtest/gtest.h>

#include <deque>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qwk::screen {
namespace {

const std::string kHome = ExtendedKey(scan::kHome);
const std::string kLeft = ExtendedKey(scan::kLeft);
const std::string kRight = ExtendedKey(scan::kRight);
const std::string kEnd = ExtendedKey(scan::kEnd);
const std::string kDel = ExtendedKey(scan::kDelete);
const std::string kBackspace = "\b";
const std::string kTab = "\t";
const std::string kEnter = "\r";
const std::string kEsc = "\x1b";

// What the field looked like each time the editor waited for a key.
struct Snapshot {
  std::string field;
  int cursor_offset;  // cursor column minus the field's first column
  bool cursor_visible;
  Attribute first_cell;
};

// A scripted keyboard that takes a snapshot of the field whenever the editor
// waits for a key.
class WatchingKeyboard : public ScriptedKeyboard {
 public:
  WatchingKeyboard(const VirtualScreen& screen, int row, int column, int width)
      : screen_(screen), row_(row), column_(column), width_(width) {}
  std::vector<Snapshot> snapshots;

 protected:
  void Fill(std::deque<char>& pending, bool wait) override {
    if (wait) {
      snapshots.push_back({screen_.RowText(row_, column_, column_ + width_ - 1),
                           screen_.cursor_column() - column_, screen_.cursor_visible(),
                           screen_.At(row_, column_).attribute});
    }
    ScriptedKeyboard::Fill(pending, wait);
  }

 private:
  const VirtualScreen& screen_;
  int row_, column_, width_;
};

constexpr int kRow = 2;
constexpr int kColumn = 19;

class FieldEditorTest : public ::testing::Test {
 protected:
  // Draws `value` in a grey field of `width` on a green screen, as the
  // configuration form does, and edits it with `first_key` and then `keys`.
  std::string Edit(const std::string& value, int width, std::string first_key,
                   std::initializer_list<std::string> keys) {
    width_ = width;
    keyboard_ = std::make_unique<WatchingKeyboard>(screen_, kRow, kColumn, width);
    ui_ = std::make_unique<Ui>(screen_, *keyboard_, speaker_);
    screen_.SetViewport(1, 25);
    screen_.SetColor(15, 10);
    screen_.Clear();
    screen_.SetColor(0, 7);
    screen_.Locate(kRow, kColumn);
    screen_.Print((value + std::string(20, ' ')).substr(0, width));
    for (const auto& key : keys) keyboard_->Push(key);
    key_ = std::move(first_key);
    std::int16_t row = kRow, column = kColumn, field_width = static_cast<std::int16_t>(width);
    char kind = ' ';
    std::string result = FieldEditor(*ui_, value, key_, row, column, field_width, kind);
    EXPECT_TRUE(keyboard_->empty()) << "keys left over";
    return result;
  }

  std::string Field() const { return screen_.RowText(kRow, kColumn, kColumn + width_ - 1); }
  const std::vector<Snapshot>& snapshots() const { return keyboard_->snapshots; }

  // The field after the edit: grey, cursor hidden on its first cell.
  void ExpectFinished() {
    for (int column = kColumn; column < kColumn + width_; ++column) {
      EXPECT_EQ(screen_.At(kRow, column).attribute, (Attribute{0, 7, false})) << column;
    }
    EXPECT_EQ(screen_.At(kRow, kColumn - 1).attribute, (Attribute{15, 10, false}));
    EXPECT_EQ(screen_.At(kRow, kColumn + width_).attribute, (Attribute{15, 10, false}));
    EXPECT_FALSE(screen_.cursor_visible());
    EXPECT_EQ(screen_.cursor_row(), kRow);
    EXPECT_EQ(screen_.cursor_column(), kColumn);
    EXPECT_EQ(screen_.color(), (Attribute{0, 7, false}));
  }

  VirtualScreen screen_;
  RecordingSpeaker speaker_;
  std::unique_ptr<WatchingKeyboard> keyboard_;
  std::unique_ptr<Ui> ui_;
  std::string key_;
  int width_ = 0;
};

TEST_F(FieldEditorTest, TypedFirstKeyReplacesTheValue) {
  EXPECT_EQ(Edit("C:\\QWK\\", 10, "D", {kEnter}), "D");
  EXPECT_EQ(key_, kEnter);
  EXPECT_EQ(Field(), "D         ");
  ExpectFinished();
  // While editing: yellow on red, the cursor just after the D.
  ASSERT_EQ(snapshots().size(), 1u);
  EXPECT_EQ(snapshots()[0].field, "D         ");
  EXPECT_EQ(snapshots()[0].cursor_offset, 1);
  EXPECT_TRUE(snapshots()[0].cursor_visible);
  EXPECT_EQ(snapshots()[0].first_cell, (Attribute{14, 4, false}));
  EXPECT_EQ(screen_.cursor_start(), 6);
  EXPECT_EQ(screen_.cursor_stop(), 7);
}

TEST_F(FieldEditorTest, HomeThenTypingInsertsAtTheStart) {
  EXPECT_EQ(Edit("C:\\QWK\\", 10, kHome, {"D", kTab}), "DC:\\QWK\\");
  EXPECT_EQ(key_, kTab);
  EXPECT_EQ(Field(), "DC:\\QWK\\  ");
  ExpectFinished();
  EXPECT_EQ(snapshots()[0].cursor_offset, 0);
  EXPECT_EQ(snapshots()[1].cursor_offset, 1);
}

TEST_F(FieldEditorTest, EveryExtendedKeySpellingIsRecognised) {
  // The keyboard delivers character 0 and the scan code; a caller may hand
  // over any of the three spellings as the first key.
  EXPECT_EQ(Edit("ABC", 10, "", {kHome, "D", kEnter}), "DABC");
  for (const std::string& home : {kHome, std::string("\x80G"), std::string(" \x80G")}) {
    EXPECT_EQ(Edit("ABC", 10, home, {"D", kEnter}), "DABC");
    EXPECT_EQ(Edit("ABC", 10, home.substr(0, home.size() - 1) + "O", {"D", kEnter}), "ABCD");
  }
}

TEST_F(FieldEditorTest, EscReturnsTheTextAsPassedIn) {
  EXPECT_EQ(Edit("C:\\QWK\\   ", 10, "X", {"Y", kEsc}), "C:\\QWK\\   ");
  EXPECT_EQ(key_, kEsc);
  EXPECT_EQ(Field(), "C:\\QWK\\   ");
  ExpectFinished();

  EXPECT_EQ(Edit("LONGER THAN THE FIELD ", 10, kEsc, {}), "LONGER THAN THE FIELD ");
  EXPECT_EQ(Field(), "LONGER THA");
  ExpectFinished();
}

TEST_F(FieldEditorTest, EnterAsTheFirstKeyIsIgnored) {
  EXPECT_EQ(Edit("C:\\QWK\\  ", 10, "", {kEnter, kEnter}), "C:\\QWK\\");
  EXPECT_EQ(snapshots().size(), 2u);
  // Waiting for the first key: the field highlighted, the old value kept.
  EXPECT_EQ(snapshots()[0].field, "C:\\QWK\\   ");
  EXPECT_EQ(snapshots()[0].first_cell, (Attribute{14, 4, false}));
  EXPECT_TRUE(snapshots()[0].cursor_visible);
  ExpectFinished();
}

TEST_F(FieldEditorTest, UntouchedFieldTakesATypedKeyAsNewValue) {
  // Del, Backspace and Enter as first keys change nothing; a later typing
  // key in the untouched state still replaces the value.
  EXPECT_EQ(Edit("OLD", 10, kBackspace, {kBackspace, "N", kEnter}), "N");
  EXPECT_EQ(Edit("OLD", 10, "", {kLeft, "N", kEnter}), "N");
  // "~" is no typing key.
  EXPECT_EQ(Edit("OLD", 10, "~", {"~", kEnter}), "OLD");
  EXPECT_EQ(Edit("OLD", 10, "}", {kEnter}), "}");
}

TEST_F(FieldEditorTest, RightStopsJustAfterTheLastCharacterOfAShortText) {
  EXPECT_EQ(Edit("ABC", 10, kRight, {kRight, kRight, kRight, kRight, "X", kEnter}), "ABCX");
  std::vector<int> offsets;
  for (const auto& s : snapshots()) offsets.push_back(s.cursor_offset);
  EXPECT_EQ(offsets, (std::vector<int>{1, 2, 3, 3, 3, 4}));
}

TEST_F(FieldEditorTest, LongTextScrollsOneCharacterAtATimeInTheLastColumn) {
  EXPECT_EQ(Edit("ABCDEFGH", 5, kHome,
                 {kRight, kRight, kRight, kRight, kRight, kRight, kRight, kRight, kRight, "X",
                  kLeft, kLeft, kLeft, kLeft, kLeft, kLeft, kEnter}),
            "ABCDEFGHX");
  std::vector<std::pair<std::string, int>> seen;
  for (const auto& s : snapshots()) seen.emplace_back(s.field, s.cursor_offset);
  const std::vector<std::pair<std::string, int>> expected = {
      {"ABCDE", 0},                                            // Home
      {"ABCDE", 1}, {"ABCDE", 2}, {"ABCDE", 3}, {"ABCDE", 4},  // to the last column
      {"BCDEF", 4}, {"CDEFG", 4}, {"DEFGH", 4},                // scrolling
      {"EFGH ", 4}, {"EFGH ", 4},                              // just after the end
      {"FGHX ", 4},                                            // X appended, scrolled on
      {"FGHX ", 3}, {"FGHX ", 2}, {"FGHX ", 1}, {"FGHX ", 0},  // back inside the field
      {"EFGHX", 0}, {"DEFGH", 0},                              // scrolling back
  };
  EXPECT_EQ(seen, expected);
}

TEST_F(FieldEditorTest, BackspaceAtTheEdges) {
  // On the first character: nothing.
  EXPECT_EQ(Edit("ABC", 10, kHome, {kBackspace, kEnter}), "ABC");
  // On the last character: the one before it goes, the cursor stays on C.
  EXPECT_EQ(Edit("ABC", 10, kEnd, {kLeft, kBackspace, "X", kEnter}), "AXC");
  EXPECT_EQ(snapshots()[2].field, "AC        ");
  EXPECT_EQ(snapshots()[2].cursor_offset, 1);
  // After the last character: the last character goes.
  EXPECT_EQ(Edit("ABC", 10, kEnd, {kBackspace, kEnter}), "AB");
  EXPECT_EQ(Field(), "AB        ");
  // In the untouched state: nothing.
  EXPECT_EQ(Edit("ABC", 10, "", {kBackspace, kBackspace, kEnter}), "ABC");
}

TEST_F(FieldEditorTest, DelAtTheEdges) {
  EXPECT_EQ(Edit("ABC", 10, kEnd, {kDel, kEnter}), "ABC");
  EXPECT_EQ(Edit("ABC", 10, kHome, {kDel, kEnter}), "BC");
  EXPECT_EQ(Field(), "BC        ");
  EXPECT_EQ(Edit("ABC", 10, kEnd, {kLeft, kDel, kDel, kEnter}), "AB");
  // The first Del is ignored; the second, still untouched, removes the first
  // character.
  EXPECT_EQ(Edit("ABC", 10, "", {kDel, kDel, kEnter}), "BC");
  // Del looks at the text without its trailing blanks: a typed blank at the
  // end stays.
  EXPECT_EQ(Edit("AB", 10, kEnd, {" ", kLeft, kDel, kEnter}), "AB ");
}

TEST_F(FieldEditorTest, ArrowsOnAnEmptyFieldBuzzOnlyAsTheFirstKey) {
  EXPECT_EQ(Edit("", 10, kLeft, {kEnter}), "");
  EXPECT_EQ(speaker_.notes.size(), 200u);
  speaker_.notes.clear();
  EXPECT_EQ(Edit("   ", 10, "", {kRight, kRight, kLeft, kEnter}), "");
  EXPECT_EQ(speaker_.notes.size(), 200u);
  speaker_.notes.clear();
  EXPECT_EQ(Edit("A", 10, kLeft, {kRight, "B", kEnter}), "AB");
  EXPECT_TRUE(speaker_.notes.empty());
}

// Ctrl-J (no Enter), Ctrl-@ and Alt-Enter mean nothing anywhere and buzz, as
// the first key or later; every other key the editor does not know (other
// extended keys such as F1, other control characters, characters that are
// no typing keys) is passed over silently.
TEST_F(FieldEditorTest, MeaninglessKeysBuzzAndOtherUnknownKeysAreIgnored) {
  const std::string up = ExtendedKey(scan::kUp);
  const std::string f1 = ExtendedKey(scan::kF1);
  const std::string ctrl_at = ExtendedKey(scan::kCtrlAt);
  const std::string alt_enter = ExtendedKey(scan::kAltEnter);
  const std::string no_pc_key = ExtendedKey(scan::kNoPcKey);
  EXPECT_EQ(Edit("AB", 10, "\n",
                 {"\n", up, "~", "\x82", f1, "\x01", ctrl_at, alt_enter, no_pc_key, kEnter}),
            "AB");
  EXPECT_EQ(speaker_.notes.size(), 4u * 200u);
  // F1 as the first key starts the edit and is ignored: the next key replaces the text.
  speaker_.notes.clear();
  EXPECT_EQ(Edit("AB", 10, f1, {"X", kEnter}), "X");
  EXPECT_TRUE(speaker_.notes.empty());
}

TEST_F(FieldEditorTest, EndPutsTheCursorAfterTheLastNonBlank) {
  EXPECT_EQ(Edit("ABC", 10, kEnd, {"X", kEnter}), "ABCX");
  EXPECT_EQ(snapshots()[0].cursor_offset, 3);
  // A text that fills the field shows its end with the cursor in the last
  // column, where Right would also stop.
  EXPECT_EQ(Edit("ABCDEFGH", 5, kEnd, {kRight, "X", kEnter}), "ABCDEFGHX");
  EXPECT_EQ(snapshots()[0].field, "EFGH ");
  EXPECT_EQ(snapshots()[0].cursor_offset, 4);
  EXPECT_EQ(snapshots()[1].field, "EFGH ");
  EXPECT_EQ(snapshots()[1].cursor_offset, 4);
  EXPECT_EQ(Edit("ABCDE", 5, "", {kEnd, kBackspace, kEnter}), "ABCD");
}

TEST_F(FieldEditorTest, WidthAndColumnAreClampedAndWrittenBack) {
  VirtualScreen screen;
  ScriptedKeyboard keyboard;
  RecordingSpeaker speaker;
  Ui ui(screen, keyboard, speaker);
  keyboard.Push(kEnter);
  std::string key = "Z";
  std::int16_t row = 5, column = 0, width = 100;
  char kind = 'N';
  EXPECT_EQ(FieldEditor(ui, "old", key, row, column, width, kind), "Z");
  EXPECT_EQ(column, 1);
  EXPECT_EQ(width, 78);
  EXPECT_EQ(row, 5);
  EXPECT_EQ(kind, 'N');
  EXPECT_EQ(screen.RowText(5, 1, 78), "Z" + std::string(77, ' '));
  EXPECT_EQ(screen.At(5, 78).attribute, (Attribute{0, 7, false}));
  EXPECT_EQ(screen.At(5, 79).attribute, (Attribute{7, 0, false}));
}

}  // namespace
}  // namespace qwk::screen
