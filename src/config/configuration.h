// The configuration record shared by the whole run, the configuration file it
// is read from and written to, and the context the configuration code works
// in. The utility itself uses MainDir, MessageDir, ScratchDir and
// DatabaseName; the other values belong to the companion reader.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/dos_error.h"
#include "screen/ui.h"

namespace qwk::config {

struct Configuration {
  std::string ConfigTag = std::string(8, ' ');
  std::string MainDir;  // directories are absolute and end in a backslash
  std::string MessageDir;
  std::string QwkDir;
  std::string ScratchDir;
  std::string RepliesDir;
  std::string EditorName = "EDITOR.BAT";
  std::string TaglineFile = "*.TAG";
  std::string ListUtility = "LIST";
  std::string Archiver = "Pkzip -k";
  std::string DeArchiver = "Pkunzip -o";
  std::string DatabaseName = "MAILFILE";
  std::int16_t MaxMessageLines = 100;
  std::int16_t MaxPacketsToKeep = 0;
  std::string ReplacementSymbol = "@";
  std::int32_t OptionFlags = 232;
  int ShowUsedConferencesOnly = 1;
};

// Bit numbers of the options in OptionFlags.
namespace option_bit {
inline constexpr int kAutoImports = 1, kSubjectsOnly = 2, kRenamePackets = 3, kZipHeader = 4,
                     kImportPersonal = 5, kParagraphQuotes = 6, kShowUsedConferencesOnly = 7;
}  // namespace option_bit

// The defaults of a new configuration with `current_directory` as DOS
// reports it (C:\QWK).
Configuration DefaultConfiguration(const std::string& current_directory);

struct ConfigContext {
  ConfigContext(dos::Dos& dos_in, screen::Ui& ui_in) : dos(dos_in), ui(ui_in) {}

  dos::Dos& dos;
  screen::Ui& ui;
  std::string file_name = "Mailfile.CFG";
  Configuration record;
};

// The configuration file cannot be read as a record: it ends before its
// length words say, a length word is negative, a stored directory has no
// drive letter or the database name more than 8 characters. Carries the
// file's full DOS path.
class ConfigurationDamaged : public dos::DosError {
 public:
  explicit ConfigurationDamaged(std::string dos_path)
      : dos::DosError(dos::ErrorKind::kConfigurationDamaged, std::move(dos_path)) {}
};

// The configuration file is not there and the form, which would make it,
// cannot run (no keyboard). Carries the file's full DOS path.
class ConfigurationNotFound : public dos::DosError {
 public:
  explicit ConfigurationNotFound(std::string dos_path)
      : dos::DosError(dos::ErrorKind::kFileNotFound, "Configuration file not found",
                      std::move(dos_path)) {}
};

// The configuration file's DOS path in full, as messages name it.
std::string ConfigurationPath(const ConfigContext& ctx);

// Puts the notice of a damaged configuration file on a blue screen and waits
// for a key.
void ShowDamageNotice(ConfigContext& ctx);

// Ends a run that needs the form when no key can ever come, before the file
// is opened, so that nothing is created, changed or removed: a missing file
// raises ConfigurationNotFound, a damaged one ConfigurationDamaged, any other
// screen::NoKeyboard.
[[noreturn]] void RefuseFormWithoutKeyboard(ConfigContext& ctx);

// Fills ctx.record from the configuration file, creating the scratch, main
// and message directories. An empty (or missing) file runs the configuration
// form in first-run mode first, and what it saves is loaded. A damaged file
// raises ConfigurationDamaged before anything is created when no key can
// come; at a terminal a notice says so and the form opens on what could be
// read, and a file still damaged after it raises ConfigurationDamaged.
void LoadConfiguration(ConfigContext& ctx);

// The yes/no values of the form's option fields, in form order.
struct OptionValues {
  bool AutoImports = false;
  bool SubjectsOnly = false;
  bool RenamePackets = true;
  bool ZipHeader = false;
  bool ImportPersonal = true;
  bool ParagraphQuotes = true;
  bool ShowUsedConferencesOnly = true;
};

// A configuration record read from the file's bytes. Reading stops at the
// first item that is cut short or unsound; that item and the ones after it
// keep the defaults of a new configuration (directories derived as a new
// configuration derives them) and the record is `damaged`.
struct ParsedConfiguration {
  Configuration record;
  std::int32_t option_flags = 232;  // OptionFlags as the file holds them
  bool damaged = false;
};
ParsedConfiguration ParseConfiguration(std::span<const std::byte> bytes,
                                       const std::string& current_directory);

// The configuration file held open by the form between reading and saving.
struct EditSession {
  std::unique_ptr<dos::ByteFile> file;
  bool first_run = false;
  bool created = false;  // the file was not there before the form opened it
  bool damaged = false;  // the file could not be read whole
  OptionValues options;
};

// Opens the file (created empty when missing) and reads it into ctx.record
// without creating directories and without changing ctx.record.OptionFlags;
// an empty file gives the defaults and first-run mode.
EditSession ReadConfigurationForEditing(ConfigContext& ctx);

// The text values that share length pair words, in file order.
enum class TextField {
  kMainDir,
  kMessageDir,
  kScratchDir,
  kQwkDir,
  kRepliesDir,
  kDatabaseName,
  kEditorName,
  kListUtility,
  kTaglineFile,
  kArchiver,
  kDeArchiver,
};
// The member of the record that holds a text value.
std::string Configuration::*TextMember(TextField field);

// The form's yes/no values of the option bits in `flags` ("Subjects Only:"
// is always N).
OptionValues OptionsFromFlags(std::int32_t flags);

// The bytes of the record for `values` and `options`, or the text value that
// is too long for its length pair word (no bytes then).
struct EncodedConfiguration {
  std::vector<std::byte> bytes;
  std::optional<TextField> too_long;
};
EncodedConfiguration EncodeConfiguration(const Configuration& values, const OptionValues& options);

// Writes `values` and `options` into the open file from offset 0 (without
// truncating it), creating the five directories first, and makes the file
// durable before it returns. A value too long for its length pair word is
// refused before anything is written: the result names it.
std::optional<TextField> SaveConfiguration(ConfigContext& ctx, EditSession& session,
                                           const Configuration& values,
                                           const OptionValues& options);

// The configuration form; reads and writes the file named by ctx.file_name.
void EditConfiguration(ConfigContext& ctx);

}  // namespace qwk::config
