// The configuration form: all 21 settings on one screen inside a double
// frame, moved between with the cursor keys and Tab, text and number fields
// edited with the field editor, yes/no fields toggled by any key. Enter saves
// the file, Escape leaves it (and, on a first run, removes the empty file).

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/configuration.h"
#include "config/path_helpers.h"
#include "dos/dos_error.h"
#include "dos/text.h"
#include "screen/field_editor.h"
#include "screen/keyboard.h"
#include "screen/toolkit.h"

namespace qwk::config {

namespace {

constexpr int kFieldCount = 21;

// What a field holds, and so how it is shown, changed and saved.
enum class FieldKind {
  kDirectory,     // a directory, normalised after each edit
  kText,          // a text as typed
  kUpperText,     // a text saved in upper case
  kDatabaseName,  // a bare base name: path, drive and extension are cut off
  kNumber,        // a 16-bit number, shown with a blank before a value that is not negative
  kSymbol,        // one character
  kYesNo,         // an option, toggled by any key
  kAlwaysNo,      // an option that shows N, is never changed and is saved as not set
};

// One field of the form: its label and where it stands, where its value
// stands and how wide it is, its kind, the most characters the record keeps
// of it (0: as many as the file can hold) and the member it shows.
struct FormField {
  const char* label;
  int label_row;
  int label_column;
  std::int16_t row;
  std::int16_t column;
  std::int16_t width;
  FieldKind kind;
  int length_limit = 0;
  std::string Configuration::*text = nullptr;
  std::int16_t Configuration::*number = nullptr;
  bool OptionValues::*option = nullptr;
};

using C = Configuration;
using O = OptionValues;
using K = FieldKind;

// The 21 fields in field-number order; field n is kFields[n - 1].
constexpr std::array<FormField, kFieldCount> kFields = {{
    {"Main Dir:", 2, 3, 2, 19, 20, K::kDirectory, 0, &C::MainDir},
    {"Message file Dir:", 2, 41, 2, 59, 20, K::kDirectory, 0, &C::MessageDir},
    {"QWK file Dir:", 4, 3, 4, 19, 20, K::kDirectory, 0, &C::QwkDir},
    {"Scratch Dir:", 4, 41, 4, 59, 20, K::kDirectory, 0, &C::ScratchDir},
    {"Replies Dir:", 6, 3, 6, 19, 20, K::kDirectory, 0, &C::RepliesDir},
    {"Editor name:", 6, 41, 6, 59, 20, K::kUpperText, 0, &C::EditorName},
    {"Tagline File:", 8, 3, 8, 19, 20, K::kText, 0, &C::TaglineFile},
    {"List Utility:", 8, 41, 8, 59, 20, K::kText, 0, &C::ListUtility},
    {"Archiver:", 10, 3, 10, 19, 20, K::kText, 0, &C::Archiver},
    {"De-Archiver:", 10, 41, 10, 59, 20, K::kText, 0, &C::DeArchiver},
    {"Filename to use:", 12, 3, 12, 20, 8, K::kDatabaseName, 8, &C::DatabaseName},
    {"Max Message Lines:", 12, 41, 12, 61, 6, K::kNumber, 6, nullptr, &C::MaxMessageLines},
    {"Max Packet to Keep:", 14, 3, 14, 23, 6, K::kNumber, 6, nullptr, &C::MaxPacketsToKeep},
    {"Replacement Symbol:", 14, 31, 14, 51, 1, K::kSymbol, 1, &C::ReplacementSymbol},
    {"Auto Imports:", 14, 55, 14, 75, 1, K::kYesNo, 1, nullptr, nullptr, &O::AutoImports},
    {"Subjects Only:", 16, 3, 16, 23, 1, K::kAlwaysNo, 1, nullptr, nullptr, &O::SubjectsOnly},
    {"Rename Packets:", 16, 31, 16, 51, 1, K::kYesNo, 1, nullptr, nullptr, &O::RenamePackets},
    {"Zip Hdr:", 16, 55, 16, 75, 1, K::kYesNo, 1, nullptr, nullptr, &O::ZipHeader},
    {"Import Personal:", 18, 3, 18, 23, 1, K::kYesNo, 1, nullptr, nullptr, &O::ImportPersonal},
    {"Paragraph Quotes:", 18, 31, 18, 51, 1, K::kYesNo, 1, nullptr, nullptr, &O::ParagraphQuotes},
    {"By default, Only display Conferences in use (Y/N):", 20, 3, 20, 54, 1, K::kYesNo, 1, nullptr,
     nullptr, &O::ShowUsedConferencesOnly},
}};

const FormField& Field(int number) {
  return kFields[static_cast<std::size_t>(number - 1)];
}

constexpr int kMainDirField = 1;

// Colour pairs: foreground, background.
struct Colors {
  int foreground;
  int background;
};
constexpr Colors kScreenColors{15, 10};
constexpr Colors kValueColors{0, 7};
constexpr Colors kCurrentColors{15, 1};
constexpr Colors kNoticeBlinkColors{20, 7};
constexpr Colors kNoticeColors{15, 7};

constexpr char kEscape = 27;

// `text` followed by `padding` blanks, cut to `width` characters.
std::string Fit(std::string_view text, int padding, int width) {
  std::string fitted(text);
  fitted.append(static_cast<std::size_t>(padding), ' ');
  if (width >= 0 && fitted.size() > static_cast<std::size_t>(width)) fitted.resize(width);
  return fitted;
}

// A number as the form shows it: a blank before a value that is not negative.
std::string NumberText(std::int16_t value) {
  return value < 0 ? std::to_string(value) : " " + std::to_string(value);
}

std::string YesNo(bool set) {
  return set ? "Y" : "N";
}

// The decimal value of a number field: leading blanks skipped, an optional
// sign, digits with an optional fraction, rounded to the nearest integer; a
// text without a leading number gives 0. A value outside the 16-bit range
// gives nothing, so that it is never stored as some other number.
std::optional<std::int16_t> DecimalValue(std::string_view text) {
  text = TrimLeft(text);
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }
  double value = 0;
  bool any_digit = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    any_digit = true;
  }
  if (i < text.size() && text[i] == '.') {
    double scale = 0.1;
    for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      value += (text[i] - '0') * scale;
      scale /= 10;
      any_digit = true;
    }
  }
  if (!any_digit) return std::int16_t{0};
  const double rounded = std::round(negative ? -value : value);
  if (!(rounded >= -32768 && rounded <= 32767)) return std::nullopt;
  return static_cast<std::int16_t>(rounded);
}

bool IsExtended(const std::string& key, char scan_code) {
  return key.size() == 2 && key[0] == '\0' && key[1] == scan_code;
}

// The number of the field that shows `member`.
int FieldShowing(std::string Configuration::*member) {
  for (int field = 1; field <= kFieldCount; ++field) {
    if (Field(field).text == member) return field;
  }
  return kMainDirField;
}

// Where a field stands, as the field editor may hand it back.
struct FieldPlace {
  std::int16_t row;
  std::int16_t column;
  std::int16_t width;
  char kind;  // the field editor's kind code: "N" for a number, else a blank
};

class ConfigurationForm {
 public:
  explicit ConfigurationForm(ConfigContext& ctx)
      : ctx_(ctx), screen_(ctx.ui.screen), session_(ReadConfigurationForEditing(ctx)) {
    for (int field = 1; field <= kFieldCount; ++field) {
      const FormField& f = Field(field);
      places_[field] = {f.row, f.column, f.width, f.kind == K::kNumber ? 'N' : ' '};
    }
    SetValues();
  }

  void Run() {
    if (session_.damaged) ShowDamageNotice(ctx_);
    Draw();
    MakeCurrent(1);
    for (;;) {
      const std::string key = ctx_.ui.keyboard.WaitKey();
      if (IsExtended(key, screen::scan::kUp)) {
        if (const int target = SearchUp()) MoveTo(target);
      } else if (IsExtended(key, screen::scan::kDown)) {
        if (const int target = SearchDown()) MoveTo(target);
      } else if (IsExtended(key, screen::scan::kRight)) {
        const int target = SearchRight();
        MoveTo(target != 0 ? target : 1);
      } else if (IsExtended(key, screen::scan::kLeft)) {
        if (const int target = SearchLeft()) MoveTo(target);
      } else if (key == "\t") {
        Tab();
      } else if (key == "\r") {
        if (Save()) return Leave();
      } else if (key == std::string(1, kEscape)) {
        if (session_.first_run) return DiscardFirstRun();
        return Leave();
      } else if (screen::IsMeaninglessKey(key)) {
        screen::ErrorBuzz(ctx_.ui);  // Ctrl-J, Ctrl-@ and Alt-Enter
      } else if (Field(current_).kind == K::kAlwaysNo) {
        // always N, never changed
      } else if (Field(current_).kind == K::kYesNo) {
        Toggle();
      } else {
        Edit(key);
      }
    }
  }

  // Ends a first run that cannot go on: the file that the form itself made
  // is removed, an empty file that was there before is left as it was.
  void AbandonFirstRun() {
    if (session_.first_run && session_.created) DiscardFirstRun();
  }

 private:
  void SetValues() {
    for (int field = 1; field <= kFieldCount; ++field) {
      const FormField& f = Field(field);
      std::string& value = values_[field];
      switch (f.kind) {
        case K::kNumber:
          value = NumberText(ctx_.record.*f.number);
          break;
        case K::kYesNo:
          value = YesNo(session_.options.*f.option);
          break;
        case K::kAlwaysNo:
          value = "N";
          break;
        default:
          value = ctx_.record.*f.text;
          break;
      }
    }
  }

  void SetColors(Colors colors) { screen_.SetColor(colors.foreground, colors.background); }

  void PrintAt(int row, int column, std::string_view text) {
    screen_.Locate(row, column);
    screen_.Print(text);
  }
  // `text` at the field's first cell.
  void PrintInField(int field, std::string_view text) {
    PrintAt(places_[field].row, places_[field].column, text);
  }

  void Draw() {
    screen_.SetViewport(1, screen::VirtualScreen::kRows);
    SetColors(kScreenColors);
    screen_.Clear();
    screen::DoubleFrame(screen_, 1, 24, 0, 82, kScreenColors.foreground, kScreenColors.background);
    const std::string separator = "\xC7" + std::string(78, '\xC4') + "\xB6";  // 199, 196 × 78, 182
    for (int row = 3; row <= 23; row += 2) PrintAt(row, 1, separator);
    for (const FormField& f : kFields) PrintAt(f.label_row, f.label_column, f.label);
    SetColors(kValueColors);
    for (int field = 1; field <= kFieldCount; ++field) {
      PrintInField(field, Fit(values_[field], 15, places_[field].width));
    }
    if (session_.first_run) DrawFirstRunNotice();
  }

  void DrawFirstRunNotice() {
    constexpr std::string_view kPlease = "Please ";
    constexpr std::string_view kRead = "Read the documentation on configuring this reader!!";
    constexpr std::string_view kEasy =
        "Configuring is easy, but it contains important information!";
    const int notice_row = places_[kFieldCount].row + 2;
    SetColors(kNoticeBlinkColors);
    PrintAt(notice_row, static_cast<int>(80 - kPlease.size() - kRead.size()) / 2, kPlease);
    SetColors(kNoticeColors);
    screen_.Print(kRead);
    PrintAt(notice_row + 2, static_cast<int>(80 - kEasy.size()) / 2, kEasy);
  }

  // Rewrites the field's cells with the characters they show, in `colors`,
  // and puts a visible cursor on its first cell.
  void Recolor(int field, Colors colors) {
    const FieldPlace& place = places_[field];
    const std::string shown =
        screen_.RowText(place.row, place.column, place.column + place.width - 1);
    SetColors(colors);
    PrintInField(field, shown);
    screen_.Locate(place.row, place.column);
    screen_.SetCursorShape(6, 7);
    screen_.SetCursorVisible(true);
  }
  void Highlight(int field) { Recolor(field, kCurrentColors); }
  void Unhighlight(int field) { Recolor(field, kValueColors); }

  void MakeCurrent(int field) {
    current_ = field;
    last_shown_ = values_[field];
    Highlight(field);
  }

  void MoveTo(int field) {
    Unhighlight(current_);
    MakeCurrent(field);
  }

  static int NextField(int field) { return field == kFieldCount ? 1 : field + 1; }

  // The moves of the cursor keys: the first field, searching from the
  // current one towards field 1 (Up, Left) or field 21 (Down, Right), that
  // `lies_there` accepts, given its rows below the current row and its
  // column; 0 when there is none.
  template <typename Accept>
  int Search(int step, Accept lies_there) const {
    const FieldPlace& here = places_[current_];
    for (int field = current_; field >= 1 && field <= kFieldCount; field += step) {
      if (lies_there(places_[field].row - here.row, places_[field].column, here.column)) {
        return field;
      }
    }
    return 0;
  }
  static bool TwoOrFour(int rows) { return rows == 2 || rows == 4; }
  int SearchUp() const {
    return Search(-1, [](int below, int column, int here) {
      return TwoOrFour(-below) && column <= here + 5;
    });
  }
  int SearchDown() const {
    return Search(+1, [](int below, int column, int here) {
      return TwoOrFour(below) && column >= here - 10;
    });
  }
  int SearchRight() const {
    return Search(+1, [](int below, int column, int here) {
      return (below == 0 && column > here) || TwoOrFour(below);
    });
  }
  int SearchLeft() const {
    return Search(-1, [](int below, int column, int here) {
      return (below == 0 && column < here) || TwoOrFour(-below);
    });
  }

  void Tab() {
    PrintInField(current_, Fit(last_shown_, 0, places_[current_].width));
    MoveTo(NextField(current_));
  }

  void Toggle() {
    const FieldPlace& place = places_[current_];
    const bool shows_yes = screen_.CharAt(place.row, place.column) == 'Y';
    values_[current_] = shows_yes ? "N" : "Y";
    last_shown_ = values_[current_];
    SetColors(kValueColors);
    PrintInField(current_, values_[current_]);
  }

  void Edit(const std::string& key) {
    const int field = current_;
    FieldPlace& place = places_[field];
    // Insert and Delete open the existing text; any other key is the
    // editor's first keystroke.
    std::string initial_key =
        IsExtended(key, screen::scan::kInsert) || IsExtended(key, screen::scan::kDelete) ? "" : key;
    std::string& value = values_[field];
    value = screen::FieldEditor(ctx_.ui, value, initial_key, place.row, place.column, place.width,
                                place.kind);
    if (Field(field).kind == K::kDirectory) {
      value = NormalizeDir(value, ctx_.dos.CurrentDirectory());
    }
    if (Field(field).kind == K::kDatabaseName) CorrectDatabaseName(value);
    last_shown_ = value;
    SetColors(kValueColors);
    PrintInField(field, Fit(value, 20, place.width));
    Unhighlight(field);
    if (field == kMainDirField && session_.first_run && main_dir_propagations_left_ > 0) {
      --main_dir_propagations_left_;
      PropagateMainDir();
    }
    MakeCurrent(NextField(field));
  }

  // A database name is a bare base name: a path, drive or extension typed
  // with it is cut off, each with the error buzz.
  void CorrectDatabaseName(std::string& value) {
    for (auto slash = value.find('\\'); slash != std::string::npos; slash = value.find('\\')) {
      value.erase(0, slash + 1);
      screen::ErrorBuzz(ctx_.ui);
    }
    if (const auto colon = value.find(':'); colon != std::string::npos) {
      value.erase(0, colon + 1);
      screen::ErrorBuzz(ctx_.ui);
    }
    if (const auto dot = value.find('.'); dot != std::string::npos) {
      value.resize(dot);
      screen::ErrorBuzz(ctx_.ui);
    }
  }

  // On a first run the other directories follow a new main directory once:
  // the scratch directory beneath it, the others equal to it.
  void PropagateMainDir() {
    const std::string& main_dir = values_[kMainDirField];
    SetColors(kValueColors);
    for (int field = 1; field <= kFieldCount; ++field) {
      if (field == kMainDirField || Field(field).kind != K::kDirectory) continue;
      values_[field] = main_dir;
      if (Field(field).text == &Configuration::ScratchDir) values_[field] += "Scratch\\";
      PrintInField(field, Fit(values_[field], places_[field].width, places_[field].width));
    }
  }

  // Refuses a value that the file cannot hold: buzz and make its field current.
  void Refuse(int field) {
    screen::ErrorBuzz(ctx_.ui);
    MoveTo(field);
  }

  // The record value of a text field: as typed, in upper case, or with
  // leading blanks removed and cut to its limit.
  static std::string RecordText(const FormField& f, const std::string& value) {
    switch (f.kind) {
      case K::kUpperText:
        return ToUpper(value);
      case K::kDatabaseName:
      case K::kSymbol:
        return std::string(TrimLeft(value).substr(0, static_cast<std::size_t>(f.length_limit)));
      default:
        return value;
    }
  }

  // Writes the file from the fields; false, with the offending field current,
  // when a value cannot be stored (nothing is written then).
  bool Save() {
    Configuration values = ctx_.record;
    OptionValues options;
    for (int field = 1; field <= kFieldCount; ++field) {
      const FormField& f = Field(field);
      if (f.number != nullptr) {
        const auto number = DecimalValue(values_[field]);
        if (!number) {
          Refuse(field);
          return false;
        }
        values.*f.number = *number;
      } else if (f.option != nullptr) {
        options.*f.option = values_[field] == "Y";
      } else {
        values.*f.text = RecordText(f, values_[field]);
      }
    }
    if (const auto refused = SaveConfiguration(ctx_, session_, values, options)) {
      Refuse(FieldShowing(TextMember(*refused)));
      return false;
    }
    // The directories and options reach memory when the configuration is
    // loaded again; the other values are taken over at once.
    for (const FormField& f : kFields) {
      if (f.kind == K::kDirectory) continue;
      if (f.text != nullptr) ctx_.record.*f.text = values.*f.text;
      if (f.number != nullptr) ctx_.record.*f.number = values.*f.number;
    }
    return true;
  }

  // A first run left with Escape leaves no configuration file behind, so
  // that the next start asks again.
  void DiscardFirstRun() {
    session_.file.reset();
    if (ctx_.dos.FileExists(ctx_.file_name)) ctx_.dos.Delete(ctx_.file_name);
  }

  void Leave() {
    screen_.Locate(1, 1);
    screen_.SetCursorShape(0, 0);
    screen_.SetCursorVisible(false);
  }

  ConfigContext& ctx_;
  screen::VirtualScreen& screen_;
  EditSession session_;
  // Indexed by field number; entry 0 is unused.
  std::array<FieldPlace, kFieldCount + 1> places_{};
  std::array<std::string, kFieldCount + 1> values_{};
  int current_ = 1;
  std::string last_shown_;
  int main_dir_propagations_left_ = 1;
};

}  // namespace

void EditConfiguration(ConfigContext& ctx) {
  if (!ctx.ui.keyboard.CanWait()) RefuseFormWithoutKeyboard(ctx);
  ConfigurationForm form(ctx);
  try {
    form.Run();
  } catch (...) {
    // A first run that ends without its keys, or on a failure, leaves no
    // empty file behind; the failure itself goes on to the caller.
    try {
      form.AbandonFirstRun();
    } catch (const dos::DosError&) {
      // Removing the empty file is a courtesy; the first failure counts.
    }
    throw;
  }
}

}  // namespace qwk::config
