// make_sample: writes a sample message database MAILFILE.HDR and its message
// text file MAILFILE.FIL into a folder, and with --config a configuration file
// whose directories are that folder as qwkmaint sees it through the
// QWKMAINT_DRIVE_<L> variables. The demo folder is made with it.
//
//   make_sample --messages N --dir D [--earlier] [--seed S] [--conferences C]
//               [--packets MIN-MAX] [--other-index-spelling]
//               [--status-changes PERCENT] [--removed PERCENT] [--config FILE]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>

#include "config/configuration.h"
#include "dos/dos.h"
#include "dos/dos_error.h"
#include "sample_generator.h"
#include "screen/keyboard.h"
#include "screen/speaker.h"
#include "screen/ui.h"
#include "screen/virtual_screen.h"

namespace {

namespace fs = std::filesystem;
using namespace qwk;

constexpr const char* kUsage =
    "usage: make_sample --messages N --dir D [--earlier] [--seed S] [--conferences C]\n"
    "                   [--packets MIN-MAX] [--other-index-spelling]\n"
    "                   [--status-changes PERCENT] [--removed PERCENT] [--config FILE]\n"
    "Writes D/MAILFILE.HDR and D/MAILFILE.FIL (--earlier: in the earlier record layout);\n"
    "--config also writes a configuration file whose directories are D, as the\n"
    "QWKMAINT_DRIVE_<L> variables map it.\n"
    "Shapes of the files (the defaults give the usual sample):\n"
    "  --packets MIN-MAX        packets of MIN to MAX messages (default N/100 packets,\n"
    "                           at most 60)\n"
    "  --other-index-spelling   CREATE INDEX spelled as other programs spell it\n"
    "  --status-changes PERCENT kept headers whose STATUS the message file rebuild\n"
    "                           changes (default as drawn, about 3)\n"
    "  --removed PERCENT        headers the message file rebuild removes (default 10)\n";

// An empty `dir` fails the check at the end of Parse, while an empty `config` means that no
// configuration file is written.
struct Arguments {
  sample::Options options;
  fs::path dir;
  fs::path config;
};

// Ends the program with status 2, where failures caught in main give 1. Being [[noreturn]], it can
// be the last statement of Number and Percent without a return after it.
[[noreturn]] void Usage(const std::string& problem) {
  std::cerr << "make_sample: " << problem << "\n" << kUsage;
  std::exit(2);
}

// stol stops at the first character it cannot use, so `used` is compared with the length: "12x"
// gives 12 with `used` 2 of 3 and is refused. Negative, non-numeric and out-of-range text ends in
// Usage as well.
long Number(const std::string& option, const std::string& text) {
  try {
    std::size_t used = 0;
    const long value = std::stol(text, &used);
    if (used == text.size() && value >= 0) return value;
  } catch (const std::exception&) {
  }
  Usage(option + " needs a whole number, not \"" + text + "\"");
}

// A share given in percent, 0 to 100.
double Percent(const std::string& option, const std::string& text) {
  // Returns a fraction, 25 giving 0.25, because the generator works with chances from 0 to 1. The
  // comparisons are false for "nan", which stod accepts, so that ends in Usage too.
  try {
    std::size_t used = 0;
    const double value = std::stod(text, &used);
    if (used == text.size() && value >= 0 && value <= 100) return value / 100;
  } catch (const std::exception&) {
  }
  Usage(option + " needs a percentage from 0 to 100, not \"" + text + "\"");
}

// "MIN-MAX" with 1 <= MIN <= MAX.
void PacketRange(const std::string& text, sample::Options& options) {
  // The first dash splits the text: "50-200" gives 50 and 200, and "-5-9" fails in Number with an
  // empty first part. A minimum of 0 is refused because the generator takes it as no range given.
  const std::size_t dash = text.find('-');
  if (dash != std::string::npos) {
    options.packet_min = Number("--packets", text.substr(0, dash));
    options.packet_max = Number("--packets", text.substr(dash + 1));
  }
  if (dash == std::string::npos || options.packet_min < 1 ||
      options.packet_max < options.packet_min) {
    Usage("--packets needs MIN-MAX with 1 <= MIN <= MAX, not \"" + text + "\"");
  }
}

Arguments Parse(int argc, char** argv) {
  Arguments arguments;
  bool have_messages = false;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    // Advances the loop's own `i`, captured by reference, so the loop does not read the value as
    // the next option.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) Usage(option + " needs a value");
      return argv[++i];
    };
    if (option == "--messages") {
      arguments.options.messages = Number(option, value());
      // A flag of its own, since 0 is a count the user may ask for and so cannot mark a missing
      // option.
      have_messages = true;
    } else if (option == "--dir") {
      arguments.dir = value();
    } else if (option == "--earlier") {
      arguments.options.earlier_layout = true;
    } else if (option == "--seed") {
      arguments.options.seed = static_cast<std::uint64_t>(Number(option, value()));
    } else if (option == "--conferences") {
      // The generator works with at least 2 and at most 4000 of these, doubles the number while
      // the conferences would get too full, and adds 9001 and 9002 itself.
      arguments.options.conferences = static_cast<int>(Number(option, value()));
    } else if (option == "--packets") {
      PacketRange(value(), arguments.options);
    } else if (option == "--other-index-spelling") {
      arguments.options.other_index_spelling = true;
    } else if (option == "--status-changes") {
      // Once given, even as 0, this makes the generator settle the letters of kept headers anew.
      // It has no effect with --earlier.
      arguments.options.status_changes = Percent(option, value());
    } else if (option == "--removed") {
      // A chance drawn per header, not an exact count, and only after about one header in a
      // hundred has been set aside as kept: 10 percent removes about 9.9.
      arguments.options.removed = Percent(option, value());
    } else if (option == "--config") {
      arguments.config = value();
    } else if (option == "--help" || option == "-h") {
      std::cout << kUsage;
      std::exit(0);
    } else {
      Usage("unknown option " + option);
    }
  }
  if (!have_messages || arguments.dir.empty()) Usage("--messages and --dir are needed");
  return arguments;
}

dos::DriveMap Drives() {
  return dos::DriveMap::FromEnvironment([](const char* name) { return std::getenv(name); });
}

// The DOS services with the current directory at `host_dir`.
dos::Dos DosAt(const fs::path& host_dir) {
  try {
    return dos::Dos(Drives(), host_dir);
  } catch (const dos::DosError&) {
    throw std::runtime_error(host_dir.string() +
                             " lies on no DOS drive: set QWKMAINT_DRIVE_<L> to a folder above it");
  }
}

// The configuration of a new installation in `main_dir` (its scratch
// directory SCRATCH below it) in `file`, written through qwkmaint's own
// configuration file code.
void WriteConfiguration(const std::string& main_dir, const fs::path& file) {
  // `file` must be absolute: its folder becomes the current DOS directory, and the context gets
  // the bare file name. That folder must therefore lie on a mapped drive too, not just the
  // sample's.
  dos::Dos dos = DosAt(file.parent_path());
  screen::VirtualScreen screen;
  screen::ScriptedKeyboard keyboard;
  screen::RecordingSpeaker speaker;
  screen::Ui ui{screen, keyboard, speaker};
  config::ConfigContext context(dos, ui);
  context.file_name = file.filename().string();
  std::error_code ignored;
  fs::remove(file, ignored);  // the file is rewritten in place, never shortened
  config::EditSession session = config::ReadConfigurationForEditing(context);
  const config::Configuration values = config::DefaultConfiguration(main_dir);
  if (config::SaveConfiguration(context, session, values, {})) {
    throw std::runtime_error(file.string() + ": a directory is too long for the file");
  }
}

// Counts a megabyte as 1,000,000 bytes, so 1,490,000 gives "1.5 MB".
std::string Megabytes(std::int64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const Arguments arguments = Parse(argc, argv);
  try {
    std::error_code error;
    fs::create_directories(arguments.dir, error);
    if (error) throw std::runtime_error(arguments.dir.string() + ": " + error.message());
    // canonical fails on a missing folder, so it comes after create_directories. It yields an
    // absolute path with symbolic links resolved, and the drive mapping is matched against that.
    const fs::path dir = fs::canonical(arguments.dir);
    // Where the configuration would point, before anything is written.
    const std::string main_dir = arguments.config.empty() ? "" : DosAt(dir).CurrentDirectory();
    const sample::Summary summary =
        sample::Generate(arguments.options, dir / "MAILFILE.HDR", dir / "MAILFILE.FIL");
    if (!arguments.config.empty()) {
      // Comes last, so a failed Generate leaves an existing configuration file untouched. A
      // relative name is made absolute first, since WriteConfiguration works from its parent
      // folder.
      WriteConfiguration(main_dir, fs::absolute(arguments.config).lexically_normal());
    }
    std::cout << "make_sample: " << summary.headers << " headers (" << summary.removable
              << " to be removed), " << summary.cross_references << " cross-references, "
              << summary.conferences << " conferences, text " << Megabytes(summary.text_bytes)
              << (arguments.options.earlier_layout ? ", earlier layout" : "") << ", in "
              << dir.string() << "\n";
  } catch (const dos::DosError& error) {
    std::cerr << "make_sample: " << error.what() << "\n";
    return 1;
  } catch (const std::exception& error) {
    std::cerr << "make_sample: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
