/*
 * Edits a copy of the text, without its trailing blanks, inside a window that scrolls over it. The
 * first key has rules of its own; after it a loop reads keys until Tab or Enter returns the copy
 * or Esc returns the original. While the field is untouched a typed character replaces the old
 * value; once Home, End or Right has acted on a text, typing inserts. The editing methods change
 * the text or the window position first and then redraw from both.
 */
#include "screen/field_editor.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "dos/text.h"
#include "screen/keyboard.h"
#include "screen/toolkit.h"

namespace qwk::screen {

namespace {

enum class Key {
  kHome,
  kLeft,
  kRight,
  kEnd,
  kDelete,
  kBackspace,
  kTab,
  kEnter,
  kEscape,
  kTyping,
  kIgnored,      // any other key: "~", codes above 125, other control characters and extended keys
  kMeaningless,  // Ctrl-J, Ctrl-@ and Alt-Enter, which mean nothing anywhere: the error buzz
};

// An extended key comes as 0 or 128 followed by the scan code, or as blank,
// 128 and the scan code.
int ScanCode(const std::string& key) {
  // The cast matters where char is signed: key[0] would then be negative and never equal a plain
  // 128.
  if (key.size() == 2 && (key[0] == '\0' || key[0] == static_cast<char>(128))) {
    return static_cast<unsigned char>(key[1]);
  }
  if (key.size() == 3 && key[0] == ' ' && key[1] == static_cast<char>(128)) {
    return static_cast<unsigned char>(key[2]);
  }
  return -1;
}

// The meaningless keys are tested first, because the tests below would make Ctrl-J (10) kIgnored,
// which passes without a buzz.
Key Classify(const std::string& key) {
  if (IsMeaninglessKey(key)) return Key::kMeaningless;
  switch (ScanCode(key)) {
    case -1:
      break;
    case scan::kHome:
      return Key::kHome;
    case scan::kLeft:
      return Key::kLeft;
    case scan::kRight:
      return Key::kRight;
    case scan::kEnd:
      return Key::kEnd;
    case scan::kDelete:
      return Key::kDelete;
    default:
      return Key::kIgnored;
  }
  if (key.size() != 1) return Key::kIgnored;
  const auto c = static_cast<unsigned char>(key[0]);
  if (c == 8) return Key::kBackspace;
  if (c == 9) return Key::kTab;
  if (c == 13) return Key::kEnter;
  if (c == 27) return Key::kEscape;
  return c >= 32 && c <= 125 ? Key::kTyping : Key::kIgnored;
}

// `count` characters of `text` from the 1-based `first`; fewer, or none,
// where the text ends.
std::string_view Mid(std::string_view text, int first, int count) {
  if (first < 1) first = 1;
  const auto from = static_cast<std::size_t>(first - 1);
  if (from >= text.size() || count <= 0) return {};
  return text.substr(from, static_cast<std::size_t>(count));
}

// Signed on purpose: Length(work_) - width_ + 1 drops below zero when the text is shorter than the
// field.
int Length(std::string_view text) {
  return static_cast<int>(text.size());
}

// The cursor stands on character first_ + offset_ of work_, counted from 1, or just past the last
// one. With a width of at least 1, offset_ stays between 0 and width_ - 1; beyond that the window
// scrolls by changing first_.
class Editor {
 public:
  Editor(Ui& ui, std::string work, int row, int column, int width)
      : screen_(ui.screen), work_(std::move(work)), row_(row), column_(column), width_(width) {}

  bool Untouched() const { return first_ == 0 && offset_ == 0; }
  const std::string& work() const { return work_; }

  // Prints nothing from work_: it recolours what the screen already holds, so the caller must have
  // put the value there. The colour set here is the one that later prints of the edit rely on.
  void Show() {
    screen_.SetColor(14, 4);
    screen_.Locate(row_, column_ + offset_);
    screen_.SetCursorVisible(true);
    screen_.SetCursorShape(6, 7);
    Recolour();
  }

  void Plain() {
    screen_.SetColor(0, 7);
    screen_.Locate(row_, column_);
    screen_.SetCursorVisible(false);
    Recolour();
  }

  // Shows the value from its first character, however far the window had scrolled. The first Plain
  // sets the colour for the print, the second brings the cursor back to the field's start.
  void Finish(std::string_view final_text) {
    Plain();
    PrintAtStart(Mid(final_text, 1, width_));
    Plain();
  }

  // The cursor moves to the last column before the text scrolls, and stops one past the end. With
  // width 5 and 8 characters it comes to rest at first_ 5 and offset_ 4: four characters shown,
  // the cursor in the blank after them.
  void MoveRight() {
    if (first_ == 0) first_ = 1;
    if (Length(work_) - width_ + 1 >= first_) {
      if (offset_ == width_ - 1) {
        ++first_;
      } else {
        ++offset_;
      }
    } else if (first_ + offset_ <= Length(work_)) {
      ++offset_;
    }
    // Scrolling can leave fewer characters than columns, so the old last character has to be
    // wiped.
    PrintBlanks();
    PrintAtStart(Mid(work_, first_, width_));
    PlaceCursor();
  }

  void MoveLeft() {
    if (first_ <= 1 && offset_ <= 0) return;
    if (offset_ > 0) {
      --offset_;
    } else {
      --first_;
    }
    // Needs no blanks first: a step left never shows fewer characters, and Backspace, which
    // shortens the text, prints them before it calls here.
    PrintAtStart(Mid(work_, first_, width_));
    PlaceCursor();
  }

  void Home() {
    first_ = 1;
    offset_ = 0;
    PrintAtStart(Mid(work_, 1, width_));
    PlaceCursor();
  }

  // Trailing blanks do not count: "abc" with two blanks in a field of 10 puts the cursor at
  // offset_ 3.
  void End() {
    const int length = Length(TrimRight(work_));
    if (length < width_) {
      first_ = 1;
      const std::string_view shown = Mid(work_, first_, width_);
      PrintAtStart(shown);
      offset_ = Length(TrimRight(shown));
    } else {
      // A text that fills the field: its last character in the next-to-last
      // column and the cursor just after it, where Right would stop too.
      first_ = length - width_ + 2;
      offset_ = width_ - 1;
      PrintBlanks();
      PrintAtStart(Mid(work_, first_, width_));
    }
    PlaceCursor();
  }

  // The old value is replaced by the typed character.
  void Replace(const std::string& key) {
    work_ = key;
    first_ = 1;
  }

  void Insert(const std::string& key) {
    // The 0-based index of the cursor's character; the clamp keeps it within what
    // std::string::insert accepts. The caller follows with MoveRight, which redraws and steps past
    // the new character.
    const int position = std::clamp(first_ + offset_ - 1, 0, Length(work_));
    work_.insert(static_cast<std::size_t>(position), key);
  }

  // Removes the character under the cursor, but nothing from the trailing blanks on. In an
  // untouched field that is the first character, and Redraw then sets first_ to 1, so the next
  // typed character is inserted.
  void Delete() {
    const int position = std::max(first_ + offset_, 1);
    if (Length(TrimRight(work_)) >= position) {
      work_.erase(static_cast<std::size_t>(position - 1), 1);
    }
    PrintBlanks();
    Redraw();
  }

  void Backspace() {
    const int position = first_ + offset_;
    if (position < 2 || work_.empty()) return;
    // Erases the character left of the cursor: for "abc" with the cursor just past the end,
    // position is 4 and index 2, the "c", goes. MoveLeft then follows the text back and redraws
    // it, scrolling if the cursor is in the first column.
    work_.erase(static_cast<std::size_t>(std::min(position - 1, Length(work_)) - 1), 1);
    PrintBlanks();
    MoveLeft();
  }

 private:
  // Reads each character back from the virtual screen and prints it again in the current colour.
  // Each column is located anew, and the cursor ends at the field's start.
  void Recolour() {
    for (int column = column_; column < column_ + width_ && column <= VirtualScreen::kColumns;
         ++column) {
      const char shown = static_cast<char>(screen_.CharAt(row_, column));
      screen_.Locate(row_, column);
      screen_.Print(std::string_view(&shown, 1));
    }
    screen_.Locate(row_, column_);
  }

  void PlaceCursor() {
    screen_.Locate(row_, column_ + offset_);
    screen_.SetCursorVisible(true);
    screen_.SetCursorShape(6, 7);
  }

  void Redraw() {
    first_ = std::max(first_, 1);
    PrintAtStart(Mid(work_, first_, width_));
    PlaceCursor();
  }

  void PrintBlanks() { PrintAtStart(std::string(static_cast<std::size_t>(width_), ' ')); }

  // Prints at the field's first column, never beyond the screen's last column.
  void PrintAtStart(std::string_view text) {
    // A field starting in the last column has room for 1 character; one starting beyond it gets a
    // room of 0 or less and prints nothing.
    const int room = VirtualScreen::kColumns - column_ + 1;
    if (Length(text) > room) text = text.substr(0, static_cast<std::size_t>(std::max(room, 0)));
    screen_.Locate(row_, column_);
    screen_.Print(text);
  }

  VirtualScreen& screen_;
  std::string work_;
  int row_;
  int column_;
  int width_;
  int first_ = 0;   // 1-based index of the character in the field's first column; 0 untouched
  int offset_ = 0;  // cursor columns from the field's first column
};

}  // namespace

std::string FieldEditor(Ui& ui, const std::string& text, std::string& key, std::int16_t& row,
                        std::int16_t& column, std::int16_t& width, char& /*kind*/) {
  width = std::min<std::int16_t>(width, 78);
  column = std::max<std::int16_t>(column, 1);
  // A negative width counts as 0 here, since PrintBlanks would turn it into an enormous string
  // length.
  Editor editor(ui, std::string(TrimRight(text)), row, column, std::max<int>(width, 0));

  editor.Show();
  if (key.empty()) {
    editor.Show();
    key = ui.keyboard.WaitKey();
  }

  switch (Classify(key)) {
    case Key::kLeft:
      editor.Show();
      if (editor.work().empty()) {
        ErrorBuzz(ui);
      } else {
        // first_ is still 0, so this returns at once and the field stays untouched: the next typed
        // character replaces the value.
        editor.MoveLeft();
      }
      break;
    case Key::kRight:
      editor.Show();
      if (editor.work().empty()) {
        ErrorBuzz(ui);
      } else {
        editor.MoveRight();
      }
      break;
    case Key::kHome:
      editor.Show();
      editor.Home();
      break;
    case Key::kEnd:
      editor.Show();
      editor.End();
      break;
    case Key::kEscape:
      editor.Finish(text);
      return text;
    case Key::kTyping:
      editor.Show();
      editor.Replace(key);
      editor.MoveRight();
      break;
    case Key::kMeaningless:
      ErrorBuzz(ui);
      break;
    // Tab, Enter, Delete and Backspace land here as well: as the first key they neither end the
    // edit nor change the text.
    default:
      break;
  }

  for (;;) {
    key = ui.keyboard.WaitKey();
    switch (Classify(key)) {
      case Key::kTab:
      case Key::kEnter:
        editor.Finish(editor.work());
        // Blanks typed at the end are kept; only the incoming text was trimmed.
        return editor.work();
      case Key::kEscape:
        editor.Finish(text);
        return text;
      case Key::kTyping:
        // Still true after a first key that did nothing, so the old value is replaced then too.
        if (editor.Untouched()) {
          editor.Replace(key);
        } else {
          editor.Insert(key);
        }
        editor.MoveRight();
        break;
      case Key::kDelete:
        editor.Delete();
        break;
      case Key::kBackspace:
        editor.Backspace();
        break;
      case Key::kHome:
        editor.Home();
        break;
      case Key::kEnd:
        editor.End();
        break;
      case Key::kLeft:
        editor.MoveLeft();
        break;
      case Key::kRight:
        editor.MoveRight();
        break;
      case Key::kMeaningless:
        ErrorBuzz(ui);
        break;
      case Key::kIgnored:
        break;
    }
  }
}

}  // namespace qwk::screen
