// Fuzzes the configuration file reader: any bytes give a record whose
// directories are absolute and end in a backslash, and a record read as sound
// is written back to bytes that read as the same record (or is refused for a
// derived Scratch Dir too long to store).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "config/configuration.h"
#include "dos/text.h"

namespace {

using qwk::config::Configuration;
using qwk::config::TextField;

void Check(bool condition) {
  if (!condition) std::abort();
}

bool IsDirectory(const std::string& directory) {
  return directory.size() >= 3 && directory[1] == ':' && directory[2] == '\\' &&
         directory.back() == '\\';
}

// Directories that equal their defaults but for the letter case are saved
// as the defaults (the comparison ignores case, as DOS names do), so they
// come back in the case of the directory they follow.
bool SameRecord(const Configuration& a, const Configuration& b) {
  for (int i = 0; i <= static_cast<int>(TextField::kDeArchiver); ++i) {
    const auto field = static_cast<TextField>(i);
    const auto member = qwk::config::TextMember(field);
    const bool directory = field <= TextField::kRepliesDir;
    if (directory ? qwk::CompareNoCase(a.*member, b.*member) != 0 : a.*member != b.*member) {
      return false;
    }
  }
  return a.ConfigTag == b.ConfigTag && a.MaxMessageLines == b.MaxMessageLines &&
         a.MaxPacketsToKeep == b.MaxPacketsToKeep && a.ReplacementSymbol == b.ReplacementSymbol;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(data), size);
  const auto parsed = qwk::config::ParseConfiguration(bytes, "C:\\QWK");
  const Configuration& record = parsed.record;
  for (const std::string* directory : {&record.MainDir, &record.MessageDir, &record.QwkDir,
                                       &record.ScratchDir, &record.RepliesDir}) {
    Check(IsDirectory(*directory));
  }
  if (parsed.damaged) return 0;
  const auto encoded =
      qwk::config::EncodeConfiguration(record, qwk::config::OptionsFromFlags(parsed.option_flags));
  // A file may leave Scratch Dir to be derived (Main Dir + "Scratch\"), and
  // under a long Main Dir that is longer than a length word can hold: such a
  // record loads, and saving it as it stands is refused with that field. The
  // other values come back at the lengths they were read with.
  if (encoded.too_long) {
    Check(*encoded.too_long == TextField::kScratchDir);
    return 0;
  }
  const auto again = qwk::config::ParseConfiguration(encoded.bytes, "C:\\QWK");
  Check(!again.damaged);
  Check(SameRecord(record, again.record));
  return 0;
}
