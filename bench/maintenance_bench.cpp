// Times the maintenance jobs on a large message database: builds a database
// of N messages (default 1,000,000) with its message text file, then runs the
// message file rebuild, the re-indexing and the header file rebuild on it,
// and the special conversion on a database of the earlier layout of the same
// size. For comparison it times SQLite's own VACUUM INTO and REINDEX on the
// database file and a cp of the message text file. Prints one line per step
// with the seconds taken and the peak resident memory so far.
//
//   maintenance_bench [--messages N] [--body-bytes B] [--dir PATH] [--keep]
//                     [--no-conversion]
#include <sqlite3.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "config/configuration.h"
#include "dos/clock.h"
#include "dos/dos.h"
#include "dos/dos_error.h"
#include "files/job_context.h"
#include "files/schema.h"
#include "filmaint/maintenance.h"
#include "screen/keyboard.h"
#include "screen/speaker.h"
#include "screen/ui.h"
#include "screen/virtual_screen.h"
#include "store/table_store.h"

namespace {

namespace fs = std::filesystem;
using namespace qwk;

// Settings of one run. An empty `dir` means none was given: main then makes a temporary folder
// and, unless `keep` is set, deletes it at the end.
struct Options {
  long messages = 1'000'000;
  long body_bytes = 300;  // average
  fs::path dir;
  bool keep = false;
  bool conversion = true;
};

Options ParseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << arg << " needs a value\n";
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--messages") {
      options.messages = std::stol(value());
    } else if (arg == "--body-bytes") {
      options.body_bytes = std::stol(value());
    } else if (arg == "--dir") {
      options.dir = value();
    } else if (arg == "--keep") {
      options.keep = true;
    } else if (arg == "--no-conversion") {
      options.conversion = false;
    } else {
      std::cerr << "usage: maintenance_bench [--messages N] [--body-bytes B] [--dir PATH] "
                   "[--keep] [--no-conversion]\n";
      std::exit(2);
    }
  }
  return options;
}

// The figure is a high-water mark of the whole process, so a step that needs less than an earlier
// one shows the earlier peak. RUSAGE_SELF leaves out child processes such as the cp.
long PeakResidentKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Prints only after the step has returned, so a step that throws leaves no line, and whatever a
// step prints itself comes before its timing. The flush shows the line at once even when the
// output goes to a pipe.
void Time(const std::string& what, const std::function<void()>& step) {
  const auto start = std::chrono::steady_clock::now();
  step();
  const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
  std::printf("%-40s %9.2f s   peak RSS %7ld MiB\n", what.c_str(), seconds.count(),
              PeakResidentKiB() / 1024);
  std::fflush(stdout);
}

double MiB(const fs::path& path) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  return error ? 0.0 : static_cast<double>(size) / (1024.0 * 1024.0);
}

// The whole system as a job sees it, on drive C: at `root`.
struct Bench {
  // Members are built in the order they are declared: `dos` comes before `store`, the devices
  // before `ui`, and `job` last, since it is put together from the others. Keep that order when
  // adding one.
  explicit Bench(const fs::path& root) : dos(DriveC(root), root) {
    config.MainDir = "C:\\MAIN\\";
    config.MessageDir = "C:\\MSG\\";
    config.ScratchDir = "C:\\MAIN\\";
    config.DatabaseName = "MAILFILE";
  }
  static dos::DriveMap DriveC(const fs::path& root) {
    dos::DriveMap drives;
    drives.Set('C', root);
    return drives;
  }
  std::string Database() const { return files::DatabaseFile(config, ".HDR"); }
  std::string Text() const { return files::TextFile(config, ".FIL"); }

  dos::Dos dos;
  screen::VirtualScreen screen;
  screen::ScriptedKeyboard keyboard;
  screen::RecordingSpeaker speaker;
  screen::Ui ui{screen, keyboard, speaker};
  store::TableStore store{dos};
  config::Configuration config;
  files::RecordBuffers buffers;
  dos::FixedClock clock{dos::Date{1996, 3, 15}};
  files::JobContext job{dos, ui, store, config, buffers, clock};
};

// One conference per 5,000 messages and one more: 1,000,000 messages give 201, fewer than 5,000
// give 1. BuildDatabase takes remainders by the result, so it must not become 0.
int Conferences(const Options& options) {
  const long per_conference = 5000;
  return static_cast<int>(std::min<long>(30000, options.messages / per_conference + 1));
}

// Messages are stored in arrival order, spread over the conferences in turn,
// so the key order of the rebuild jumps about the text file as it does after
// real imports. One message in twenty is deleted, one in ten is also listed
// in a further conference.
void BuildDatabase(Bench& b, const Options& options, bool earlier_layout) {
  const std::string path = b.Database();
  const int conferences = Conferences(options);
  store::TableStore& store = b.store;

  store.Open(files::kMasterHandle, path, "MasterRec", files::MasterLayout());
  store::Record master(files::MasterLayout());
  master.SetInt(files::master::NOCONFS, conferences);
  store.Insert(files::kMasterHandle, master);

  const store::Layout& conference_layout =
      earlier_layout ? files::AltConferenceLayout() : files::ConferenceLayout();
  store.Open(files::kConferenceHandle, path, "ConfHdr", conference_layout);
  store::Record conference(conference_layout);
  const int confno_field = conference_layout.FindField("CONFNO");
  const int total_field = conference_layout.FindField("TOTALMSGS");
  for (int c = 1; c <= conferences; ++c) {
    conference.SetInt(0, 1);
    conference.SetText(conference_layout.FindField("CONFNAME"), "Conference " + std::to_string(c));
    conference.SetInt(confno_field, c);
    conference.SetInt(total_field, 1);
    store.Insert(files::kConferenceHandle, conference);
  }

  const store::Layout& header_layout =
      earlier_layout ? files::AltHeaderLayout() : files::HeaderLayout();
  store.Open(files::kHeaderHandle, path, "MainHdr", header_layout);
  store.Open(files::kCrossRefHandle, path, "AltHdr", files::CrossRefLayout());
  auto text = b.dos.OpenByteFile(b.Text());
  // One buffer serves all bodies. The longest body is half the average plus the average, 450 bytes
  // for 300, so twice the average, here 600, covers the span written below.
  std::vector<std::byte> body(static_cast<std::size_t>(options.body_bytes * 2), std::byte{'m'});
  std::int64_t position = 0;
  store::Record header(header_layout);
  store::Record cross_reference(files::CrossRefLayout());
  using namespace files::hdr;
  for (long i = 0; i < options.messages; ++i) {
    // The conferences take messages in turn, and MNUM rises by one per round. With 201
    // conferences, message 0 is number 1 of conference 1 and message 201 is number 2 of it, so no
    // pair of CNUM and MNUM occurs twice.
    const int cnum = static_cast<int>(i % conferences) + 1;
    const std::int32_t mnum = static_cast<std::int32_t>(i / conferences) + 1;
    // Lengths run from half the average to one and a half times it. The multiplier scatters them
    // without a random source, so equal options build equal files. For 300 and i = 1: 150 + 7919
    // mod 301 = 150 + 93 = 243.
    const std::int32_t length =
        static_cast<std::int32_t>(options.body_bytes / 2 + (i * 7919) % (options.body_bytes + 1));
    const bool deleted = i % 20 == 7;
    header.SetInt(RECTYPE, earlier_layout ? 10 : 1);
    header.SetText(STATUS, deleted ? "D" : (i % 3 == 0 ? "N" : "O"));
    header.SetText(STATUS2, " ");
    header.SetInt(DATETIME, static_cast<std::int32_t>(i));
    // Uses the same cases as STATUS and must stay in step with it: -1 with D, 1 with N, 0 with O.
    // Deletion is tested first, so message 27 is D although 27 is a multiple of three.
    header.SetInt(EXPDATE, deleted ? -1 : (i % 3 == 0 ? 1 : 0));
    header.SetText(MTO, "Reader " + std::to_string(i % 97));
    header.SetText(MFROM, "Sender " + std::to_string(i % 1013));
    header.SetText(MSUBJ, "Subject " + std::to_string(i % 4099));
    header.SetInt(CNUM, cnum);
    header.SetInt(MNUM, mnum);
    // MPTR counts from 1 while `position` counts from 0, so the first body has MPTR 1.
    header.SetInt(MPTR, static_cast<std::int32_t>(position + 1));
    header.SetInt(MLEN, length);
    store.Insert(files::kHeaderHandle, header);
    text->WriteAt(position,
                  std::span<const std::byte>(body.data(), static_cast<std::size_t>(length)));
    position += length;
    // The further conference is the next one, the last wrapping round to 1. Deleted messages have
    // remainder 7 by ten, these have 3, so no cross-reference names a deleted message.
    if (i % 10 == 3) {
      cross_reference.SetInt(files::xref::CONFNO, cnum % conferences + 1);
      cross_reference.SetInt(files::xref::CNUM, cnum);
      cross_reference.SetInt(files::xref::MNUM, mnum);
      store.Insert(files::kCrossRefHandle, cross_reference);
    }
  }
  // The indexes are made once all rows are in, so the loop above does not have to keep them up.
  // The earlier layout gets none here.
  if (!earlier_layout) {
    files::CreateHeaderIndexes(store, files::kHeaderHandle, files::kCrossRefHandle);
    files::CreateConferenceIndexes(store, files::kConferenceHandle);
  }
  // Afterwards main removes the database file or opens it through a separate SQLite connection, so
  // the store should hold no handle on it by then.
  store.CloseAll();
}

void Sqlite(const fs::path& database, const std::string& sql) {
  sqlite3* db = nullptr;
  // Without SQLITE_OPEN_CREATE a wrong path is an error here instead of a new empty database.
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    std::cerr << "cannot open " << database << "\n";
    std::exit(1);
  }
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::cerr << sql << ": " << (error ? error : "?") << "\n";
    sqlite3_free(error);
    sqlite3_close(db);
    std::exit(1);
  }
  sqlite3_close(db);
}

}  // namespace

int main(int argc, char** argv) {
  Options options = ParseOptions(argc, argv);
  bool made_dir = false;
  if (options.dir.empty()) {
    std::string pattern = (fs::temp_directory_path() / "qwkmaint-bench-XXXXXX").string();
    // mkdtemp writes the name it chose over the X's, so it needs the string's own writable buffer,
    // and `pattern` holds the real folder afterwards.
    if (mkdtemp(pattern.data()) == nullptr) return 1;
    options.dir = pattern;
    made_dir = true;
  }
  fs::create_directories(options.dir / "MAIN");
  fs::create_directories(options.dir / "MSG");
  std::printf("%ld messages, bodies of %ld bytes on average, in %s\n", options.messages,
              options.body_bytes, options.dir.c_str());

  try {
    // Declared inside the try block, so that it is destroyed before the folder is removed at the
    // end.
    Bench b(options.dir);
    const fs::path database = b.dos.HostPath(b.Database());
    const fs::path text = b.dos.HostPath(b.Text());

    // The steps below run on this one database in turn, each on the state the one before it left,
    // so changing their order changes what is measured.
    Time("build database and text file", [&] { BuildDatabase(b, options, false); });
    std::printf("  database %.1f MiB, text file %.1f MiB\n", MiB(database), MiB(text));

    Time("cp of the text file", [&] {
      const std::string command = "cp '" + text.string() + "' '" + text.string() + ".CPY'";
      if (std::system(command.c_str()) != 0) std::exit(1);
    });
    fs::remove(text.string() + ".CPY");
    Time("SQLite VACUUM INTO",
         [&] { Sqlite(database, "VACUUM INTO '" + database.string() + ".VAC'"); });
    // Removed outside Time, so the deletion is not counted. VACUUM INTO refuses a target that
    // already has content, so a leftover would stop the next run in the same --dir.
    fs::remove(database.string() + ".VAC");
    Time("SQLite REINDEX", [&] { Sqlite(database, "REINDEX"); });

    Time("message file rebuild", [&] { filmaint::RebuildMessageFile(b.job); });
    std::printf("  database %.1f MiB, text file %.1f MiB\n", MiB(database), MiB(text));
    Time("re-indexing", [&] {
      for (const std::string& name : filmaint::ReindexFiles(b.job)) {
        std::printf("  not created: %s\n", name.c_str());
      }
    });
    Time("header file rebuild", [&] { filmaint::RebuildHeaderFile(b.job); });
    std::printf("  database %.1f MiB\n", MiB(database));

    if (options.conversion) {
      // BuildDatabase only inserts, so the second build needs the old database gone. The text file
      // stays in place and is written again from position 0.
      fs::remove(database);
      fs::remove(b.dos.HostPath(files::DatabaseFile(b.config, ".HDB")));
      Time("build database of the earlier layout", [&] { BuildDatabase(b, options, true); });
      Time("special conversion", [&] { filmaint::SpecialConversion(b.job); });
    }
  } catch (const dos::DosError& error) {
    std::cerr << error.what() << "\n";
    return 1;
  }

  // A folder named with --dir is never deleted, with or without --keep.
  if (made_dir && !options.keep) fs::remove_all(options.dir);
  return 0;
}
