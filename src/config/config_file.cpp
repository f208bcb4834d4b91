// The configuration file, byte by byte (integers little-endian):
//   0   8  ConfigTag
//   8   2  pair word: length of stored MainDir × 100 + length of stored MessageDir
//  10   2  pair word: ScratchDir × 100 + QwkDir
//  12   2  pair word: RepliesDir (hundreds 0, ignored on reading)
//  14   2  pair word: DatabaseName × 100 + EditorName
//  16   2  pair word: ListUtility × 100 + TaglineFile
//  18   2  pair word: Archiver × 100 + DeArchiver
//  20   4  OptionFlags
//  24   2  MaxMessageLines
//  26   1  ReplacementSymbol
//  27   …  the eleven texts back to back in the order of TextField
//   …   2  MaxPacketsToKeep
// Directories are kept in their compact stored form (CMAIL for C:\MAIL\); a
// stored directory of length 0 stands for its derived value. The record is
// self-delimiting and rewritten in place, so an older, longer record may leave
// its tail behind it.
#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "config/configuration.h"
#include "config/path_helpers.h"
#include "dos/text.h"
#include "screen/keyboard.h"
#include "screen/toolkit.h"

namespace qwk::config {

namespace {

constexpr int kTextCount = 11;

std::string WithBackslash(std::string directory) {
  if (directory.empty() || directory.back() != '\\') directory += '\\';
  return directory;
}

std::string& TextOf(Configuration& c, TextField field) {
  return c.*TextMember(field);
}

bool IsDirectory(TextField field) {
  return static_cast<int>(field) <= static_cast<int>(TextField::kRepliesDir);
}

// Reads the file's bytes in order and never past their end.
class Reader {
 public:
  explicit Reader(std::span<const std::byte> bytes) : bytes_(bytes) {}
  bool Has(std::size_t n) const { return bytes_.size() - position_ >= n; }
  std::string Text(std::size_t n) {
    std::string text(reinterpret_cast<const char*>(bytes_.data() + position_), n);
    position_ += n;
    return text;
  }
  std::uint32_t Unsigned(std::size_t n) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < n; ++i) {
      value |= static_cast<std::uint32_t>(std::to_integer<unsigned char>(bytes_[position_ + i]))
               << (8 * i);
    }
    position_ += n;
    return value;
  }

 private:
  std::span<const std::byte> bytes_;
  std::size_t position_ = 0;
};

std::vector<std::byte> ReadAll(dos::ByteFile& file) {
  std::vector<std::byte> bytes(static_cast<std::size_t>(file.Length()));
  bytes.resize(file.ReadAt(0, bytes));
  return bytes;
}

// A value as the reader can mean it: a stored directory starts with its drive
// letter, a database name has at most 8 characters. Any other byte is a
// code page 437 character and kept as it is, control characters included.
bool IsSoundText(TextField field, std::string_view text) {
  if (IsDirectory(field) && !text.empty()) {
    const auto drive = static_cast<unsigned char>(text[0] | 0x20);
    if (drive < 'a' || drive > 'z') return false;
  }
  return field != TextField::kDatabaseName || text.size() <= 8;
}

void PutUnsigned(std::vector<std::byte>& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::byte>((value >> (8 * i)) & 0xFF));
}

void PutText(std::vector<std::byte>& out, std::string_view text) {
  for (char ch : text) out.push_back(static_cast<std::byte>(ch));
}

}  // namespace

std::string ConfigurationPath(const ConfigContext& ctx) {
  const std::string& name = ctx.file_name;
  const std::string current_directory = ctx.dos.CurrentDirectory();
  if (name.size() >= 2 && name[1] == ':') return name;
  if (!name.empty() && (name[0] == '\\' || name[0] == '/')) {
    return current_directory.substr(0, 2) + name;
  }
  return current_directory + (current_directory.ends_with('\\') ? "" : "\\") + name;
}

void ShowDamageNotice(ConfigContext& ctx) {
  screen::VirtualScreen& screen = ctx.ui.screen;
  screen.SetViewport(1, 25);
  screen.SetColor(15, 1);
  screen.Clear();
  std::string path = ConfigurationPath(ctx);
  std::replace(path.begin(), path.end(), ',', ';');  // a comma would split the line
  ctx.ui.message_text = " ,   Configuration file damaged: " + path +
                        "   ,   Press a key to correct it in the form   , ";
  screen::MessageWindow(ctx.ui, 14, 4, 0, 15, 15, 0);
  ctx.ui.keyboard.WaitKey();
}

namespace {

// Takes a sound record into memory as LoadConfiguration does.
void TakeRecord(ConfigContext& ctx, const ParsedConfiguration& parsed) {
  ctx.record = parsed.record;
  ctx.record.OptionFlags = parsed.option_flags;
  for (const std::string* directory :
       {&ctx.record.ScratchDir, &ctx.record.MainDir, &ctx.record.MessageDir}) {
    MakeDirQuietly(ctx.dos, std::string_view(*directory).substr(0, directory->size() - 1));
  }
  ctx.record.ShowUsedConferencesOnly =
      TestOptionBit(option_bit::kShowUsedConferencesOnly, parsed.option_flags);
}

// The file's bytes; none when it does not exist (it is not created then).
std::vector<std::byte> ReadIfThere(ConfigContext& ctx) {
  if (!ctx.dos.FileExists(ctx.file_name)) return {};
  return ReadAll(*ctx.dos.OpenByteFile(ctx.file_name));
}

}  // namespace

ParsedConfiguration ParseConfiguration(std::span<const std::byte> bytes,
                                       const std::string& current_directory) {
  ParsedConfiguration parsed;
  Configuration& c = parsed.record;
  c = DefaultConfiguration(current_directory);
  std::array<std::string, kTextCount> stored{};
  std::array<bool, kTextCount> taken{};
  Reader in(bytes);
  // Each item is taken only when all its bytes are there and it is sound.
  // Reading stops where the bytes run out or the lengths cannot be known; a
  // value the reader cannot mean keeps its default and reading goes on. Either
  // makes the file damaged.
  bool unsound_value = false;
  parsed.damaged = true;
  [&] {
    if (!in.Has(8)) return;
    c.ConfigTag = in.Text(8);
    std::array<int, kTextCount> lengths{};
    bool lengths_sound = true;
    for (int word = 0; word < 6; ++word) {
      if (!in.Has(2)) return;
      const int value = static_cast<int>(in.Unsigned(2));
      // A word is a signed 16-bit number: one above 32767 is negative and
      // gives no lengths.
      if (value > 32767) lengths_sound = false;
      if (word == 2) {
        lengths[4] = value % 100;
      } else {
        const int first = word < 2 ? word * 2 : word * 2 - 1;
        lengths[static_cast<std::size_t>(first)] = value / 100;
        lengths[static_cast<std::size_t>(first + 1)] = value % 100;
      }
    }
    if (!in.Has(4)) return;
    parsed.option_flags = static_cast<std::int32_t>(in.Unsigned(4));
    if (!in.Has(2)) return;
    c.MaxMessageLines = static_cast<std::int16_t>(in.Unsigned(2));
    if (!in.Has(1)) return;
    c.ReplacementSymbol = in.Text(1);
    if (!lengths_sound) return;
    for (std::size_t index = 0; index < kTextCount; ++index) {
      const auto length = static_cast<std::size_t>(lengths[index]);
      const auto field = static_cast<TextField>(index);
      if (!in.Has(length)) return;
      std::string text = in.Text(length);
      if (!IsSoundText(field, text)) {
        unsound_value = true;
        continue;
      }
      taken[index] = true;
      stored[index] = text;
      if (!IsDirectory(field)) TextOf(c, field) = std::move(text);
    }
    if (!in.Has(2)) return;
    c.MaxPacketsToKeep = static_cast<std::int16_t>(in.Unsigned(2));
    parsed.damaged = unsound_value;
  }();
  // Directories in file order, so that RepliesDir follows the resolved QwkDir.
  auto resolve = [&](TextField field, const std::string& derived, const std::string& fallback) {
    const auto index = static_cast<std::size_t>(field);
    const std::string& s = stored[index];
    TextOf(c, field) = !taken[index] ? fallback : s.empty() ? derived : ExpandStoredDir(s);
  };
  const std::string cwd = WithBackslash(current_directory);
  resolve(TextField::kMainDir, cwd, cwd);
  resolve(TextField::kMessageDir, c.MainDir, c.MainDir);
  resolve(TextField::kScratchDir, c.MainDir + "Scratch\\", c.MainDir + "SCRATCH\\");
  resolve(TextField::kQwkDir, c.MainDir, c.MainDir);
  resolve(TextField::kRepliesDir, c.QwkDir, c.QwkDir);
  return parsed;
}

OptionValues OptionsFromFlags(std::int32_t flags) {
  auto bit = [&](int n) { return TestOptionBit(static_cast<std::int16_t>(n), flags) == 1; };
  OptionValues options;
  options.AutoImports = bit(option_bit::kAutoImports);
  options.SubjectsOnly = false;
  options.RenamePackets = bit(option_bit::kRenamePackets);
  options.ZipHeader = bit(option_bit::kZipHeader);
  options.ImportPersonal = bit(option_bit::kImportPersonal);
  options.ParagraphQuotes = bit(option_bit::kParagraphQuotes);
  options.ShowUsedConferencesOnly = bit(option_bit::kShowUsedConferencesOnly);
  return options;
}

EncodedConfiguration EncodeConfiguration(const Configuration& values, const OptionValues& options) {
  EncodedConfiguration encoded;
  Configuration out = values;
  for (int i = 0; i <= static_cast<int>(TextField::kRepliesDir); ++i) {
    std::string& directory = TextOf(out, static_cast<TextField>(i));
    directory = CompactDir(directory);
  }
  if (CompareNoCase(out.MessageDir, out.MainDir) == 0) out.MessageDir.clear();
  if (CompareNoCase(out.RepliesDir, out.QwkDir) == 0) out.RepliesDir.clear();
  if (CompareNoCase(out.QwkDir, out.MainDir) == 0) out.QwkDir.clear();

  // Lengths travel in pair words first × 100 + second: a second member of 100
  // or more, or a word above 32767, cannot be read back and is refused.
  auto length = [&](TextField field) { return static_cast<int>(TextOf(out, field).size()); };
  const std::array<std::pair<TextField, TextField>, 5> pairs = {{
      {TextField::kMainDir, TextField::kMessageDir},
      {TextField::kScratchDir, TextField::kQwkDir},
      {TextField::kDatabaseName, TextField::kEditorName},
      {TextField::kListUtility, TextField::kTaglineFile},
      {TextField::kArchiver, TextField::kDeArchiver},
  }};
  // The word itself is read back as a signed 16-bit number.
  for (const auto& [first, second] : pairs) {
    if (length(first) > 327 || length(first) * 100 + length(second) > 32767) {
      encoded.too_long = first;
      return encoded;
    }
    if (length(second) > 99) {
      encoded.too_long = second;
      return encoded;
    }
  }
  if (length(TextField::kRepliesDir) > 99) {
    encoded.too_long = TextField::kRepliesDir;
    return encoded;
  }

  std::int32_t flags = 0;
  const std::array<std::pair<bool, int>, 7> bits = {{
      {options.AutoImports, option_bit::kAutoImports},
      {options.SubjectsOnly, option_bit::kSubjectsOnly},
      {options.RenamePackets, option_bit::kRenamePackets},
      {options.ZipHeader, option_bit::kZipHeader},
      {options.ImportPersonal, option_bit::kImportPersonal},
      {options.ParagraphQuotes, option_bit::kParagraphQuotes},
      {options.ShowUsedConferencesOnly, option_bit::kShowUsedConferencesOnly},
  }};
  for (const auto& [set, bit] : bits) {
    if (set) flags |= 1 << bit;
  }

  std::vector<std::byte>& bytes = encoded.bytes;
  std::string tag = out.ConfigTag;
  tag.resize(8, ' ');
  PutText(bytes, tag);
  for (const auto& [first, second] : {pairs[0], pairs[1]}) {
    PutUnsigned(bytes, static_cast<std::uint32_t>(length(first) * 100 + length(second)), 2);
  }
  PutUnsigned(bytes, static_cast<std::uint32_t>(length(TextField::kRepliesDir)), 2);
  for (const auto& [first, second] : {pairs[2], pairs[3], pairs[4]}) {
    PutUnsigned(bytes, static_cast<std::uint32_t>(length(first) * 100 + length(second)), 2);
  }
  PutUnsigned(bytes, static_cast<std::uint32_t>(flags), 4);
  PutUnsigned(bytes, static_cast<std::uint16_t>(out.MaxMessageLines), 2);
  PutText(bytes,
          out.ReplacementSymbol.empty() ? std::string(" ") : out.ReplacementSymbol.substr(0, 1));
  for (int i = 0; i < kTextCount; ++i) PutText(bytes, TextOf(out, static_cast<TextField>(i)));
  PutUnsigned(bytes, static_cast<std::uint16_t>(out.MaxPacketsToKeep), 2);
  return encoded;
}

std::string Configuration::*TextMember(TextField field) {
  switch (field) {
    case TextField::kMainDir:
      return &Configuration::MainDir;
    case TextField::kMessageDir:
      return &Configuration::MessageDir;
    case TextField::kScratchDir:
      return &Configuration::ScratchDir;
    case TextField::kQwkDir:
      return &Configuration::QwkDir;
    case TextField::kRepliesDir:
      return &Configuration::RepliesDir;
    case TextField::kDatabaseName:
      return &Configuration::DatabaseName;
    case TextField::kEditorName:
      return &Configuration::EditorName;
    case TextField::kListUtility:
      return &Configuration::ListUtility;
    case TextField::kTaglineFile:
      return &Configuration::TaglineFile;
    case TextField::kArchiver:
      return &Configuration::Archiver;
    case TextField::kDeArchiver:
      break;
  }
  return &Configuration::DeArchiver;
}

Configuration DefaultConfiguration(const std::string& current_directory) {
  Configuration c;
  c.MainDir = WithBackslash(current_directory);
  c.MessageDir = c.MainDir;
  c.QwkDir = c.MainDir;
  c.ScratchDir = c.MainDir + "SCRATCH" + "\\";
  c.RepliesDir = c.MainDir;
  return c;
}

void LoadConfiguration(ConfigContext& ctx) {
  std::vector<std::byte> bytes;
  {
    // A file that is there is only read, so that a run on a read-only file
    // system (a check, say) can load it.
    auto file = ctx.dos.FileExists(ctx.file_name) ? ctx.dos.OpenByteFileForReading(ctx.file_name)
                                                  : ctx.dos.OpenByteFile(ctx.file_name);
    bytes = ReadAll(*file);
  }
  const std::string cwd = ctx.dos.CurrentDirectory();
  if (bytes.empty()) {
    EditConfiguration(ctx);
    // What the form saved is what this run uses; after Escape the file is
    // gone and the values the form opened with stay.
    bytes = ReadIfThere(ctx);
    if (bytes.empty()) return;
  }
  ParsedConfiguration parsed = ParseConfiguration(bytes, cwd);
  if (parsed.damaged) {
    // Nothing is created from a damaged file: without a terminal the run
    // ends here; at a terminal the user corrects it in the form (which
    // opens with the notice), and a file still damaged after it ends the
    // run too.
    if (!ctx.ui.keyboard.CanWait()) throw ConfigurationDamaged(ConfigurationPath(ctx));
    EditConfiguration(ctx);
    parsed = ParseConfiguration(ReadIfThere(ctx), cwd);
    if (parsed.damaged) throw ConfigurationDamaged(ConfigurationPath(ctx));
  }
  TakeRecord(ctx, parsed);
}

void RefuseFormWithoutKeyboard(ConfigContext& ctx) {
  if (!ctx.dos.FileExists(ctx.file_name)) throw ConfigurationNotFound(ConfigurationPath(ctx));
  const std::vector<std::byte> bytes = ReadIfThere(ctx);
  if (!bytes.empty() && ParseConfiguration(bytes, ctx.dos.CurrentDirectory()).damaged) {
    throw ConfigurationDamaged(ConfigurationPath(ctx));
  }
  ctx.ui.keyboard.WaitKey();  // raises NoKeyboard with the keyboard's own message
  throw screen::NoKeyboard("A key is needed for the configuration form");
}

EditSession ReadConfigurationForEditing(ConfigContext& ctx) {
  EditSession session;
  session.created = !ctx.dos.FileExists(ctx.file_name);
  session.file = ctx.dos.OpenByteFile(ctx.file_name);
  const std::vector<std::byte> bytes = ReadAll(*session.file);
  session.first_run = bytes.empty();
  const std::int32_t kept_flags = ctx.record.OptionFlags;
  ParsedConfiguration parsed;
  if (session.first_run) {
    parsed.record = DefaultConfiguration(ctx.dos.CurrentDirectory());
  } else {
    // A damaged file shows what could be read, the defaults for the rest.
    parsed = ParseConfiguration(bytes, ctx.dos.CurrentDirectory());
    session.damaged = parsed.damaged;
  }
  ctx.record = parsed.record;
  ctx.record.OptionFlags = kept_flags;
  session.options = OptionsFromFlags(parsed.option_flags);
  ctx.record.ShowUsedConferencesOnly = session.options.ShowUsedConferencesOnly ? 1 : 0;
  return session;
}

std::optional<TextField> SaveConfiguration(ConfigContext& ctx, EditSession& session,
                                           const Configuration& values,
                                           const OptionValues& options) {
  const EncodedConfiguration encoded = EncodeConfiguration(values, options);
  if (encoded.too_long) return encoded.too_long;
  // The directories are created in form order before the file is written.
  for (const std::string* directory : {&values.MainDir, &values.MessageDir, &values.QwkDir,
                                       &values.ScratchDir, &values.RepliesDir}) {
    if (!directory->empty()) {
      MakeDirQuietly(ctx.dos, std::string_view(*directory).substr(0, directory->size() - 1));
    }
  }
  session.file->WriteAt(0, encoded.bytes);
  session.file->Sync();
  return std::nullopt;
}

}  // namespace qwk::config
