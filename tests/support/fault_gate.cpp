/*
 * Before numbers each change, records it and answers 0 to let it through or an errno to fail it.
 * In power-cut mode the changes let through also go to Note, which models what has been flushed:
 * Watch seeds the model, syncs update it and CutPower writes it back over the watched folders.
 * Contents and names are kept apart, joined by a file number, because syncing a file and syncing
 * its folder make different things durable.
 */
#include "support/fault_gate.h"

#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <iterator>

namespace qwk::test {

namespace fs = std::filesystem;

namespace {

// The path is normalised as text only, with no link resolved, so a folder must be watched under
// the path that the changes report.
std::string Normal(const fs::path& path) {
  return path.lexically_normal().string();
}

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int FaultGate::Before(dos::IoOp op, const std::filesystem::path& host) {
  // SQLite's sorter threads write their temporary files beside the job's
  // own thread.
  const std::lock_guard<std::mutex> lock(mutex_);
  const std::size_t index = changes_.size();
  changes_.push_back({op, host.string()});
  switch (mode_) {
    case Mode::kRecord:
      return 0;
    case Mode::kFailOnce:
      if (index != at_) return 0;
      fired_ = true;
      return error_number_;
    case Mode::kStop:
      if (index < at_) return 0;
      fired_ = true;
      return EIO;
    case Mode::kPowerCut:
      if (index < at_) {
        // The gate is asked before the change happens, so Note still sees a file about to be
        // deleted with its last name in place.
        Note(op, host);
        return 0;
      }
      fired_ = true;
      return EIO;
  }
  return 0;
}

std::int64_t FaultGate::FreeBytes(const std::filesystem::path&, std::int64_t actual) {
  // Zero is a real setting, a full disk; a negative value passes the actual figure on.
  return free_bytes_ >= 0 ? free_bytes_ : actual;
}

int FaultGate::FileOf(const fs::path& host) {
  struct stat info {};
  if (stat(host.c_str(), &info) != 0) return -1;
  const auto [it, added] = file_of_inode_.try_emplace({info.st_dev, info.st_ino}, next_file_);
  if (added) ++next_file_;
  return it->second;
}

void FaultGate::Watch(const std::vector<fs::path>& folders) {
  for (const fs::path& folder : folders) {
    // Taking the reference creates the entry, so an empty folder counts as watched too.
    auto& entries = flushed_entries_[Normal(folder)];
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
      if (!it->is_regular_file()) continue;
      const int file = FileOf(it->path());
      entries[it->path().filename().string()] = file;
      flushed_bytes_[file] = ReadBytes(it->path());
    }
  }
}

void FaultGate::Note(dos::IoOp op, const fs::path& host) {
  const std::string folder = Normal(host.parent_path());
  struct stat info {};
  const bool exists = lstat(host.c_str(), &info) == 0;
  switch (op) {
    case dos::IoOp::kSync:
      if (const auto watched = flushed_entries_.find(Normal(host));
          exists && S_ISDIR(info.st_mode) && watched != flushed_entries_.end()) {
        // The folder's names as they stand now are durable.
        watched->second.clear();
        for (const auto& entry : fs::directory_iterator(host)) {
          if (entry.is_regular_file()) {
            watched->second[entry.path().filename().string()] = FileOf(entry.path());
          }
        }
      } else if (exists && S_ISREG(info.st_mode) && flushed_entries_.count(folder) != 0) {
        // Only the bytes become durable here; a new file's name needs a sync of its folder,
        // without which the cut drops the file.
        flushed_bytes_[FileOf(host)] = ReadBytes(host);
      }
      return;
    case dos::IoOp::kDelete:
    case dos::IoOp::kRename:
      // The file losing its last name is gone; its inode number may come
      // back as another file's, which must not inherit what it flushed.
      // (A rename reports its target.)
      if (exists && S_ISREG(info.st_mode) && info.st_nlink == 1) {
        // The flushed bytes stay under the old number, since the folder's last flushed entries may
        // still name the file and the cut must then bring it back.
        file_of_inode_.erase({info.st_dev, info.st_ino});
      }
      return;
    default:
      return;
  }
}

void FaultGate::CutPower() {
  for (const auto& [folder, entries] : flushed_entries_) {
    std::error_code error;
    std::vector<fs::path> present;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
      if (it->is_regular_file()) present.push_back(it->path());
    }
    for (const fs::path& path : present) fs::remove(path);
    for (const auto& [name, file] : entries) {
      std::ofstream out(fs::path(folder) / name, std::ios::binary | std::ios::trunc);
      const auto bytes = flushed_bytes_.find(file);
      if (bytes != flushed_bytes_.end()) {
        out.write(bytes->second.data(), static_cast<std::streamsize>(bytes->second.size()));
      }
    }
  }
}

}  // namespace qwk::test
