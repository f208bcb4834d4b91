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

struct FieldLayout {
  const char* label;
  int label_row;
  int label_column;
  std::int16_t row;
  std::int16_t column;
  std::int16_t width;
  char kind;
};

// Indexed by field number; entry 0 is unused.
constexpr std::array<FieldLayout, kFieldCount + 1> kLayout = {{
    {"", 0, 0, 0, 0, 0, ' '},
    {"Main Dir:", 2, 3, 2, 19, 20, ' '},
    {"Message file Dir:", 2, 41, 2, 59, 20, ' '},
    {"QWK file Dir:", 4, 3, 4, 19, 20, ' '},
    {"Scratch Dir:", 4, 41, 4, 59, 20, ' '},
    {"Replies Dir:", 6, 3, 6, 19, 20, ' '},
    {"Editor name:", 6, 41, 6, 59, 20, ' '},
    {"Tagline File:", 8, 3, 8, 19, 20, ' '},
    {"List Utility:", 8, 41, 8, 59, 20, ' '},
    {"Archiver:", 10, 3, 10, 19, 20, ' '},
    {"De-Archiver:", 10, 41, 10, 59, 20, ' '},
    {"Filename to use:", 12, 3, 12, 20, 8, ' '},
    {"Max Message Lines:", 12, 41, 12, 61, 6, 'N'},
    {"Max Packet to Keep:", 14, 3, 14, 23, 6, 'N'},
    {"Replacement Symbol:", 14, 31, 14, 51, 1, ' '},
    {"Auto Imports:", 14, 55, 14, 75, 1, ' '},
    {"Subjects Only:", 16, 3, 16, 23, 1, ' '},
    {"Rename Packets:", 16, 31, 16, 51, 1, ' '},
    {"Zip Hdr:", 16, 55, 16, 75, 1, ' '},
    {"Import Personal:", 18, 3, 18, 23, 1, ' '},
    {"Paragraph Quotes:", 18, 31, 18, 51, 1, ' '},
    {"By default, Only display Conferences in use (Y/N):", 20, 3, 20, 54, 1, ' '},
}};

// Field numbers with a meaning of their own.
constexpr int kMainDirField = 1, kLastDirField = 5, kDatabaseNameField = 11,
              kMaxMessageLinesField = 12, kMaxPacketsField = 13, kLastEditField = 14,
              kSubjectsOnlyField = 16;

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

// The form field that shows a text value of the file.
int FieldOf(TextField text_field) {
  switch (text_field) {
    case TextField::kMainDir:
      return 1;
    case TextField::kMessageDir:
      return 2;
    case TextField::kQwkDir:
      return 3;
    case TextField::kScratchDir:
      return 4;
    case TextField::kRepliesDir:
      return 5;
    case TextField::kEditorName:
      return 6;
    case TextField::kTaglineFile:
      return 7;
    case TextField::kListUtility:
      return 8;
    case TextField::kArchiver:
      return 9;
    case TextField::kDeArchiver:
      return 10;
    case TextField::kDatabaseName:
      return kDatabaseNameField;
  }
  return kMainDirField;
}

class ConfigurationForm {
 public:
  explicit ConfigurationForm(ConfigContext& ctx)
      : ctx_(ctx), screen_(ctx.ui.screen), session_(ReadConfigurationForEditing(ctx)) {
    for (int field = 1; field <= kFieldCount; ++field) {
      rows_[field] = kLayout[field].row;
      columns_[field] = kLayout[field].column;
      widths_[field] = kLayout[field].width;
      kinds_[field] = kLayout[field].kind;
    }
    SetValues();
  }

  void Run() {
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
      } else if (current_ == kSubjectsOnlyField) {
        // always N, never changed
      } else if (current_ > kLastEditField) {
        Toggle();
      } else {
        Edit(key);
      }
    }
  }

  // Ends a first run that cannot go on as Escape ends it.
  void AbandonFirstRun() {
    if (session_.first_run) DiscardFirstRun();
  }

 private:
  void SetValues() {
    const Configuration& record = ctx_.record;
    const OptionValues& options = session_.options;
    values_[1] = record.MainDir;
    values_[2] = record.MessageDir;
    values_[3] = record.QwkDir;
    values_[4] = record.ScratchDir;
    values_[5] = record.RepliesDir;
    values_[6] = record.EditorName;
    values_[7] = record.TaglineFile;
    values_[8] = record.ListUtility;
    values_[9] = record.Archiver;
    values_[10] = record.DeArchiver;
    values_[11] = record.DatabaseName;
    values_[12] = NumberText(record.MaxMessageLines);
    values_[13] = NumberText(record.MaxPacketsToKeep);
    values_[14] = record.ReplacementSymbol;
    values_[15] = YesNo(options.AutoImports);
    values_[16] = "N";
    values_[17] = YesNo(options.RenamePackets);
    values_[18] = YesNo(options.ZipHeader);
    values_[19] = YesNo(options.ImportPersonal);
    values_[20] = YesNo(options.ParagraphQuotes);
    values_[21] = YesNo(options.ShowUsedConferencesOnly);
  }

  void SetColors(Colors colors) { screen_.SetColor(colors.foreground, colors.background); }

  void PrintAt(int row, int column, std::string_view text) {
    screen_.Locate(row, column);
    screen_.Print(text);
  }

  void Draw() {
    screen_.SetViewport(1, screen::VirtualScreen::kRows);
    SetColors(kScreenColors);
    screen_.Clear();
    screen::DoubleFrame(screen_, 1, 24, 0, 82, kScreenColors.foreground, kScreenColors.background);
    const std::string separator = "\xC7" + std::string(78, '\xC4') + "\xB6";  // 199, 196 × 78, 182
    for (int row = 3; row <= 23; row += 2) PrintAt(row, 1, separator);
    for (int field = 1; field <= kFieldCount; ++field) {
      PrintAt(kLayout[field].label_row, kLayout[field].label_column, kLayout[field].label);
    }
    SetColors(kValueColors);
    for (int field = 1; field <= kFieldCount; ++field) {
      PrintAt(rows_[field], columns_[field], Fit(values_[field], 15, widths_[field]));
    }
    if (session_.first_run) DrawFirstRunNotice();
  }

  void DrawFirstRunNotice() {
    constexpr std::string_view kPlease = "Please ";
    constexpr std::string_view kRead = "Read the documentation on configuring this reader!!";
    constexpr std::string_view kEasy =
        "Configuring is easy, but it contains important information!";
    const int notice_row = rows_[kFieldCount] + 2;
    SetColors(kNoticeBlinkColors);
    PrintAt(notice_row, static_cast<int>(80 - kPlease.size() - kRead.size()) / 2, kPlease);
    SetColors(kNoticeColors);
    screen_.Print(kRead);
    PrintAt(notice_row + 2, static_cast<int>(80 - kEasy.size()) / 2, kEasy);
  }

  // Rewrites the field's cells with the characters they show, in `colors`,
  // and puts a visible cursor on its first cell.
  void Recolor(int field, Colors colors) {
    const std::string shown =
        screen_.RowText(rows_[field], columns_[field], columns_[field] + widths_[field] - 1);
    SetColors(colors);
    PrintAt(rows_[field], columns_[field], shown);
    screen_.Locate(rows_[field], columns_[field]);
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
  // current one, that lies in the given direction; 0 when there is none.
  int SearchUp() const {
    for (int field = current_; field >= 1; --field) {
      const int rows_above = rows_[current_] - rows_[field];
      if ((rows_above == 2 || rows_above == 4) && columns_[field] <= columns_[current_] + 5) {
        return field;
      }
    }
    return 0;
  }
  int SearchDown() const {
    for (int field = current_; field <= kFieldCount; ++field) {
      const int rows_below = rows_[field] - rows_[current_];
      if ((rows_below == 2 || rows_below == 4) && columns_[field] >= columns_[current_] - 10) {
        return field;
      }
    }
    return 0;
  }
  int SearchRight() const {
    for (int field = current_; field <= kFieldCount; ++field) {
      const int rows_below = rows_[field] - rows_[current_];
      if ((rows_below == 0 && columns_[field] > columns_[current_]) || rows_below == 2 ||
          rows_below == 4) {
        return field;
      }
    }
    return 0;
  }
  int SearchLeft() const {
    for (int field = current_; field >= 1; --field) {
      const int rows_above = rows_[current_] - rows_[field];
      if ((rows_above == 0 && columns_[field] < columns_[current_]) || rows_above == 2 ||
          rows_above == 4) {
        return field;
      }
    }
    return 0;
  }

  void Tab() {
    PrintAt(rows_[current_], columns_[current_], Fit(last_shown_, 0, widths_[current_]));
    MoveTo(NextField(current_));
  }

  void Toggle() {
    const bool shows_yes = screen_.CharAt(rows_[current_], columns_[current_]) == 'Y';
    values_[current_] = shows_yes ? "N" : "Y";
    last_shown_ = values_[current_];
    SetColors(kValueColors);
    PrintAt(rows_[current_], columns_[current_], values_[current_]);
  }

  void Edit(const std::string& key) {
    const int field = current_;
    // Insert and Delete open the existing text; any other key is the
    // editor's first keystroke.
    std::string initial_key =
        IsExtended(key, screen::scan::kInsert) || IsExtended(key, screen::scan::kDelete) ? "" : key;
    std::string& value = values_[field];
    value = screen::FieldEditor(ctx_.ui, value, initial_key, rows_[field], columns_[field],
                                widths_[field], kinds_[field]);
    if (field <= kLastDirField) value = NormalizeDir(value, ctx_.dos.CurrentDirectory());
    if (field == kDatabaseNameField) CorrectDatabaseName(value);
    last_shown_ = value;
    SetColors(kValueColors);
    PrintAt(rows_[field], columns_[field], Fit(value, 20, widths_[field]));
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

  // On a first run the other directories follow a new main directory once.
  void PropagateMainDir() {
    const std::string& main_dir = values_[kMainDirField];
    values_[2] = main_dir;
    values_[3] = main_dir;
    values_[4] = main_dir + "Scratch\\";
    values_[5] = main_dir;
    SetColors(kValueColors);
    for (int field = 2; field <= kLastDirField; ++field) {
      PrintAt(rows_[field], columns_[field], Fit(values_[field], widths_[field], widths_[field]));
    }
  }

  // Refuses a value that the file cannot hold: buzz and make its field current.
  void Refuse(int field) {
    screen::ErrorBuzz(ctx_.ui);
    MoveTo(field);
  }

  // Writes the file from the fields; false, with the offending field current,
  // when a value cannot be stored (nothing is written then).
  bool Save() {
    const auto max_message_lines = DecimalValue(values_[kMaxMessageLinesField]);
    if (!max_message_lines) {
      Refuse(kMaxMessageLinesField);
      return false;
    }
    const auto max_packets = DecimalValue(values_[kMaxPacketsField]);
    if (!max_packets) {
      Refuse(kMaxPacketsField);
      return false;
    }
    Configuration values = ctx_.record;
    values.MainDir = values_[1];
    values.MessageDir = values_[2];
    values.QwkDir = values_[3];
    values.ScratchDir = values_[4];
    values.RepliesDir = values_[5];
    values.EditorName = ToUpper(values_[6]);
    values.TaglineFile = values_[7];
    values.ListUtility = values_[8];
    values.Archiver = values_[9];
    values.DeArchiver = values_[10];
    values.DatabaseName = std::string(TrimLeft(values_[kDatabaseNameField]).substr(0, 8));
    values.MaxMessageLines = *max_message_lines;
    values.MaxPacketsToKeep = *max_packets;
    values.ReplacementSymbol = std::string(TrimLeft(values_[14]).substr(0, 1));

    const auto yes = [this](int field) { return values_[field] == "Y"; };
    OptionValues options;
    options.AutoImports = yes(15);
    options.SubjectsOnly = yes(16);
    options.RenamePackets = yes(17);
    options.ZipHeader = yes(18);
    options.ImportPersonal = yes(19);
    options.ParagraphQuotes = yes(20);
    options.ShowUsedConferencesOnly = yes(21);

    if (const auto refused = SaveConfiguration(ctx_, session_, values, options)) {
      Refuse(FieldOf(*refused));
      return false;
    }
    // The directories and options reach memory when the configuration is
    // loaded again; these values are taken over at once.
    Configuration& record = ctx_.record;
    record.EditorName = values.EditorName;
    record.TaglineFile = values.TaglineFile;
    record.ListUtility = values.ListUtility;
    record.Archiver = values.Archiver;
    record.DeArchiver = values.DeArchiver;
    record.DatabaseName = values.DatabaseName;
    record.MaxMessageLines = values.MaxMessageLines;
    record.MaxPacketsToKeep = values.MaxPacketsToKeep;
    record.ReplacementSymbol = values.ReplacementSymbol;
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
  std::array<std::int16_t, kFieldCount + 1> rows_{};
  std::array<std::int16_t, kFieldCount + 1> columns_{};
  std::array<std::int16_t, kFieldCount + 1> widths_{};
  std::array<char, kFieldCount + 1> kinds_{};
  std::array<std::string, kFieldCount + 1> values_{};
  int current_ = 1;
  std::string last_shown_;
  int main_dir_propagations_left_ = 1;
};

}  // namespace

void EditConfiguration(ConfigContext& ctx) {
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
