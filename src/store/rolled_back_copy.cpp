#include "store/rolled_back_copy.h"

#include <sqlite3.h>

#include <cstdio>
#include <memory>
#include <random>
#include <system_error>

#include "dos/dos_error.h"
#include "dos/text.h"
#include "store/store_paths.h"

namespace qwk::store {

namespace {

namespace fs = std::filesystem;

// A folder of the program's own under the host's temporary folder ($TMPDIR,
// else /tmp), readable by its owner alone: the copy holds the user's mail.
fs::path MakePrivateFolder(const std::string& dos_path) {
  std::error_code error;
  const fs::path base = fs::temp_directory_path(error);
  if (error) throw dos::DosError(dos::KindForErrno(error.value()), dos_path);
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[40];
    std::snprintf(name, sizeof name, "qwkmaint-check-%08x", static_cast<unsigned>(random()));
    const fs::path folder = base / name;
    if (fs::create_directory(folder, error)) {
      fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, error);
      return folder;
    }
    if (error) throw dos::DosError(dos::KindForErrno(error.value()), dos_path);
  }
  throw dos::DosError(dos::ErrorKind::kFileExists, dos_path);
}

std::string Megabytes(std::uintmax_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return text;
}

struct CloseDatabase {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};

}  // namespace

RolledBackCopy::RolledBackCopy(const dos::Dos& dos, std::string_view dos_path) {
  const std::string path(dos_path);
  const fs::path file = dos.HostPath(dos_path);
  const fs::path journal = JournalPath(file.string());
  std::error_code error;
  const std::uintmax_t file_bytes = fs::file_size(file, error);
  if (error) throw dos::DosError(dos::KindForErrno(error.value()), path);
  const std::uintmax_t journal_bytes = fs::file_size(journal, error);
  const bool has_journal = !error;
  folder_ = MakePrivateFolder(path);
  try {
    const std::uintmax_t needed = file_bytes + (has_journal ? journal_bytes : 0);
    const fs::space_info room = fs::space(folder_, error);
    if (!error && room.available < needed) {
      throw dos::DosError(dos::ErrorKind::kDiskFull,
                          "Disk full: a private copy of the database and its journal needs " +
                              Megabytes(needed) + " free in " + folder_.parent_path().string() +
                              ", " + Megabytes(room.available) + " available",
                          path);
    }
    copy_ = folder_ / file.filename();
    fs::copy_file(file, copy_, error);
    if (error) throw dos::DosError(dos::KindForErrno(error.value()), path);
    // A journal that went meanwhile was finished by its writer: the copy of
    // the file is then what the next program finds.
    if (has_journal) fs::copy_file(journal, JournalPath(copy_.string()), error);
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(copy_.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    const std::unique_ptr<sqlite3, CloseDatabase> db(raw);
    // The first read of the file plays a hot journal back and removes it.
    const int read = opened == SQLITE_OK ? sqlite3_exec(db.get(), "PRAGMA schema_version", nullptr,
                                                        nullptr, nullptr)
                                         : opened;
    rolled_back_ = !fs::exists(JournalPath(copy_.string()), error);
    if (!rolled_back_) {
      failure_ =
          db != nullptr && read != SQLITE_OK ? sqlite3_errmsg(db.get()) : sqlite3_errstr(read);
      // Without it the copy reads as the program left the file, which is
      // all that can be read of it.
      fs::remove(JournalPath(copy_.string()), error);
    }
  } catch (...) {
    fs::remove_all(folder_, error);
    throw;
  }
}

RolledBackCopy::~RolledBackCopy() {
  std::error_code ignored;
  fs::remove_all(folder_, ignored);
}

}  // namespace qwk::store
