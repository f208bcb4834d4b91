#include "dos/dos.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cctype>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "dos/dos_error.h"
#include "dos/text.h"

namespace qwk::dos {

namespace {

namespace fs = std::filesystem;

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

// The inner cast matters: toupper is undefined for negative values, and bytes of 0x80 and up are
// negative where char is signed.
char Upper(char c) {
  return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

// A DOS path taken apart: its drive letter and its components from the drive's
// root, with "." and ".." already resolved by name.
struct DosPath {
  char drive = 'C';
  std::vector<std::string> components;
};

// Leading, trailing and doubled separators give no empty components: "\MAIL\\X\" becomes "MAIL"
// and "X".
std::vector<std::string> SplitComponents(std::string_view text) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : text) {
    if (IsSeparator(c)) {
      if (!part.empty()) parts.push_back(std::move(part));
      // A moved-from string holds an unspecified value, so it is cleared before the next component
      // is gathered.
      part.clear();
    } else {
      part.push_back(c);
    }
  }
  if (!part.empty()) parts.push_back(std::move(part));
  return parts;
}

// Works on names alone and never asks the disk: after "QWK", the parts ".." and "MAIL" leave just
// "MAIL", whether or not QWK exists or is a link.
void Append(std::vector<std::string>& components, const std::string& part) {
  if (part == ".") return;
  if (part == "..") {
    if (!components.empty()) components.pop_back();  // never above the root
    return;
  }
  components.push_back(part);
}

// DOS wildcards without regard to case: "*" matches any run of characters,
// "?" any one character or none at the end of the name.
bool MatchesFrom(std::string_view pattern, std::string_view name) {
  if (pattern.empty()) return name.empty();
  if (pattern.front() == '*') {
    // Tries "*" as nothing first, then lets it swallow one character of the name and stay in the
    // pattern for the rest.
    return MatchesFrom(pattern.substr(1), name) ||
           (!name.empty() && MatchesFrom(pattern, name.substr(1)));
  }
  if (name.empty()) return pattern.front() == '?' && MatchesFrom(pattern.substr(1), name);
  if (pattern.front() != '?' && Upper(pattern.front()) != Upper(name.front())) return false;
  return MatchesFrom(pattern.substr(1), name.substr(1));
}

// "README.*" fails against "readme" in the first try, since the dot has nothing to match; the
// second try drops ".*" and compares "README" alone.
bool MatchesWildcard(std::string_view pattern, std::string_view name) {
  if (MatchesFrom(pattern, name)) return true;
  // "*.*" and "NAME.*" also match a name without an extension, as in DOS.
  return pattern.ends_with(".*") && name.find('.') == std::string_view::npos &&
         MatchesFrom(pattern.substr(0, pattern.size() - 2), name);
}

// Writes handed over by a file's owner, made in that order on a thread of
// their own; the owner waits while kWaiting are not yet made.
class WriteBehind {
 public:
  static constexpr std::size_t kWaiting = 2;

  explicit WriteBehind(int fd) : fd_(fd), thread_([this] { Run(); }) {}
  ~WriteBehind() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;

  // Takes `bytes` to be written at `offset`, leaving a buffer of an earlier
  // write (or an empty one) in its place.
  void Hand(std::int64_t offset, std::vector<std::byte>& bytes) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return waiting_.size() < kWaiting; });
    waiting_.push_back({offset, std::move(bytes)});
    bytes.clear();
    if (!spare_.empty()) {
      bytes.swap(spare_.back());
      spare_.pop_back();
    }
    changed_.notify_all();
  }
  // Waits until every write handed over is made; the errno of the first
  // that failed since the last call, or 0.
  int Drain() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return waiting_.empty() && !writing_; });
    return std::exchange(error_, 0);
  }
  // The errno of a write that failed since the last call, or 0.
  int TakeError() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(error_, 0);
  }

 private:
  struct Write {
    std::int64_t offset;
    std::vector<std::byte> bytes;
  };

  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return stop_ || !waiting_.empty(); });
      if (waiting_.empty()) return;  // stopped, with nothing left to write
      Write write = std::move(waiting_.front());
      waiting_.pop_front();
      writing_ = true;
      const bool failed = error_ != 0;
      lock.unlock();
      // After a failure the writes that follow are dropped: the owner hears
      // of it and the file stays incomplete.
      const int error = failed ? 0 : WriteAll(write);
      lock.lock();
      writing_ = false;
      if (error != 0 && error_ == 0) error_ = error;
      write.bytes.clear();
      spare_.push_back(std::move(write.bytes));
      changed_.notify_all();
    }
  }

  int WriteAll(const Write& write) const {
    std::size_t done = 0;
    while (done < write.bytes.size()) {
      const ssize_t n = pwrite(fd_, write.bytes.data() + done, write.bytes.size() - done,
                               static_cast<off_t>(write.offset) + static_cast<off_t>(done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      done += static_cast<std::size_t>(n);
    }
    return 0;
  }

  int fd_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Write> waiting_;
  std::vector<std::vector<std::byte>> spare_;
  bool writing_ = false;
  bool stop_ = false;
  int error_ = 0;
  std::thread thread_;  // last: it starts once the rest is made
};

class HostByteFile : public ByteFile {
 public:
  HostByteFile(const Dos& dos, int fd, std::filesystem::path host, std::string dos_path,
               bool writable)
      : dos_(dos),
        fd_(fd),
        host_(std::move(host)),
        dos_path_(std::move(dos_path)),
        writable_(writable) {}
  ~HostByteFile() override {
    // Gathered bytes are the caller's to flush; a job that is failing
    // leaves them unwritten, as its file stays incomplete anyway.
    assert(gathered_.empty() || std::uncaught_exceptions() > 0);
    if (!gathered_.empty() && std::uncaught_exceptions() == 0) {
      try {
        Flush();
      } catch (const DosError& error) {
        std::fprintf(stderr, "%s: %s\n", error.message().c_str(), dos_path_.c_str());
      }
    }
    behind_.reset();  // its thread ends before the file is closed
    close(fd_);
  }
  HostByteFile(const HostByteFile&) = delete;
  HostByteFile& operator=(const HostByteFile&) = delete;

  std::int64_t Length() override {
    struct stat info {};
    if (fstat(fd_, &info) != 0) Fail(errno);
    return std::max({static_cast<std::int64_t>(info.st_size), handed_end_, GatheredEnd()});
  }

  std::size_t ReadAt(std::int64_t offset, std::span<std::byte> out) override {
    if (!gathered_.empty() && offset < GatheredEnd() &&
        offset + static_cast<std::int64_t>(out.size()) > gathered_offset_) {
      Flush();
    }
    if (behind_ != nullptr && offset < handed_end_) Flush();
    const std::int64_t ahead_end = ahead_offset_ + static_cast<std::int64_t>(ahead_size_);
    // An empty read (of an empty file, say) copies nothing, not even from
    // a buffer that was never made.
    if (!out.empty() && offset >= ahead_offset_ &&
        offset + static_cast<std::int64_t>(out.size()) <= ahead_end) {
      std::memcpy(out.data(), ahead_.get() + (offset - ahead_offset_), out.size());
      return out.size();
    }
    return Read(offset, out);
  }

  void ReadAhead(std::int64_t offset, std::int64_t length) override {
    const auto size = static_cast<std::size_t>(
        std::clamp<std::int64_t>(length, 0, static_cast<std::int64_t>(kReadAheadBytes)));
    if (ahead_ == nullptr) ahead_ = std::make_unique<std::byte[]>(kReadAheadBytes);
    ahead_size_ = 0;
    ahead_offset_ = offset;
    // What lies past the end of the file is not served from memory.
    ahead_size_ = Read(offset, std::span<std::byte>(ahead_.get(), size));
  }

  void WriteAt(std::int64_t offset, std::span<const std::byte> data) override {
    ahead_size_ = 0;
    if (gather_limit_ == 0) {
      Write(offset, data);
      return;
    }
    if (!gathered_.empty() &&
        (offset != GatheredEnd() || gathered_.size() + data.size() > gather_limit_)) {
      WriteGathered();
    }
    if (data.size() >= gather_limit_) {
      Write(offset, data);
      return;
    }
    if (gathered_.empty()) gathered_offset_ = offset;
    gathered_.insert(gathered_.end(), data.begin(), data.end());
  }

  void GatherWrites(std::size_t bytes) override {
    // A file open for reading only refuses each write at once, as before.
    if (!writable_) return;
    // Bytes gathered under the old limit go out first, so the new limit, even 0 to stop gathering,
    // starts with an empty buffer.
    Flush();
    gather_limit_ = bytes;
    gathered_.reserve(bytes);
  }

  void WriteInBackground(std::size_t bytes) override {
    GatherWrites(bytes);
    if (writable_ && behind_ == nullptr) behind_ = std::make_unique<WriteBehind>(fd_);
  }

  void Flush() override {
    WriteGathered();
    if (behind_ != nullptr) {
      if (const int error = behind_->Drain()) Fail(error);
    }
  }

  void Sync() override {
    // fsync covers only what the kernel has been given, so the gathered bytes must be written
    // before it.
    Flush();
    if (const int refused = dos_.Gate(IoOp::kSync, host_)) Fail(refused);
    if (fsync(fd_) != 0) Fail(errno);
  }

  const std::string& dos_path() const override { return dos_path_; }
  int fd() const { return fd_; }

 private:
  std::int64_t GatheredEnd() const {
    return gathered_offset_ + static_cast<std::int64_t>(gathered_.size());
  }

  std::size_t Read(std::int64_t offset, std::span<std::byte> out) {
    std::size_t done = 0;
    while (done < out.size()) {
      const ssize_t n = pread(fd_, out.data() + done, out.size() - done,
                              static_cast<off_t>(offset) + static_cast<off_t>(done));
      if (n < 0) {
        if (errno == EINTR) continue;
        Fail(errno);
      }
      if (n == 0) break;
      done += static_cast<std::size_t>(n);
    }
    return done;
  }

  // Writes the gathered bytes, or hands them to the thread behind.
  void WriteGathered() {
    if (gathered_.empty()) return;
    if (behind_ != nullptr) {
      HandOver(gathered_offset_, gathered_);
      gathered_.reserve(gather_limit_);
      return;
    }
    std::vector<std::byte> gathered;
    gathered.swap(gathered_);
    Write(gathered_offset_, gathered);
    gathered.clear();
    gathered_.swap(gathered);  // the buffer is used again
  }

  // A write for the thread behind: it passes the gate now, in order.
  void HandOver(std::int64_t offset, std::vector<std::byte>& bytes) {
    if (const int refused = dos_.Gate(IoOp::kWrite, host_)) {
      bytes.clear();
      Fail(refused);
    }
    if (const int error = behind_->TakeError()) {
      bytes.clear();
      Fail(error);
    }
    handed_end_ = std::max(handed_end_, offset + static_cast<std::int64_t>(bytes.size()));
    behind_->Hand(offset, bytes);
  }

  void Write(std::int64_t offset, std::span<const std::byte> data) {
    if (behind_ != nullptr) {
      std::vector<std::byte> bytes(data.begin(), data.end());
      HandOver(offset, bytes);
      return;
    }
    if (const int refused = dos_.Gate(IoOp::kWrite, host_)) Fail(refused);
    std::size_t done = 0;
    while (done < data.size()) {
      const ssize_t n = pwrite(fd_, data.data() + done, data.size() - done,
                               static_cast<off_t>(offset) + static_cast<off_t>(done));
      if (n < 0) {
        if (errno == EINTR) continue;
        Fail(errno);
      }
      done += static_cast<std::size_t>(n);
    }
  }

  [[noreturn]] void Fail(int error_number) const {
    throw DosError(KindForErrno(error_number), dos_path_);
  }

  const Dos& dos_;
  int fd_;
  std::filesystem::path host_;
  std::string dos_path_;
  bool writable_;
  std::size_t gather_limit_ = 0;  // 0: every write goes to the disk at once
  std::int64_t gathered_offset_ = 0;
  std::vector<std::byte> gathered_;
  // Writes made by a thread of the file's own, and the end of the last one
  // handed over to it.
  std::unique_ptr<WriteBehind> behind_;
  std::int64_t handed_end_ = 0;
  // What ReadAhead read: the bytes at ahead_offset_ on.
  std::int64_t ahead_offset_ = 0;
  std::size_t ahead_size_ = 0;
  std::unique_ptr<std::byte[]> ahead_;
};

// The kind of a failure on a path whose parent folder may be missing.
ErrorKind KindForPath(int error_number, const fs::path& host) {
  if (error_number == ENOENT) {
    std::error_code ignored;
    // The system reports ENOENT both for a missing file and for a missing folder on the way to it,
    // so the parent is looked at to tell them apart.
    if (!fs::is_directory(host.parent_path(), ignored)) return ErrorKind::kPathNotFound;
  }
  return KindForErrno(error_number);
}

[[noreturn]] void FailOn(int error_number, const fs::path& host, std::string_view dos_path) {
  throw DosError(KindForPath(error_number, host), std::string(dos_path));
}

// Does not follow symbolic links: a link whose target is gone still occupies its name and counts
// as existing.
bool Exists(const fs::path& host) {
  std::error_code ignored;
  return fs::exists(fs::symlink_status(host, ignored));
}

// Holds an flock on an open lock file; removes the file and lets go.
class HostFileLock : public FileLock {
 public:
  // Takes over a descriptor that LockFile has already locked.
  HostFileLock(const Dos& dos, int fd, fs::path host)
      : dos_(dos), fd_(fd), host_(std::move(host)) {}
  ~HostFileLock() override {
    // Removed while still locked, so that no other program locks the name
    // in between; a lock file that cannot be removed does no harm.
    if (dos_.Gate(IoOp::kDelete, host_) == 0) unlink(host_.c_str());
    // Closing releases the flock, also when the gate refused the removal and the lock file stays
    // behind.
    close(fd_);
  }
  HostFileLock(const HostFileLock&) = delete;
  HostFileLock& operator=(const HostFileLock&) = delete;

 private:
  const Dos& dos_;
  int fd_;
  fs::path host_;
};

}  // namespace

Dos::Dos(DriveMap drives, std::filesystem::path host_cwd) : drives_(std::move(drives)) {
  std::error_code error;
  // Resolves symbolic links where it can; if that fails, "." and ".." are folded in the text
  // alone.
  auto normal = fs::weakly_canonical(host_cwd, error);
  if (error) normal = host_cwd.lexically_normal();
  const auto location = drives_.Locate(normal);
  if (!location) {
    throw DosError("The working directory lies on no DOS drive (set QWKMAINT_DRIVE_C)",
                   normal.string());
  }
  // Separators go only between components: "qwk/mail" on drive C gives "C:\qwk\mail", and an empty
  // relative path leaves "C:\". Parse relies on this form, with the letter at index 0 and the path
  // from index 2.
  current_directory_ = std::string(1, location->letter) + ":\\";
  bool first = true;
  for (const auto& part : location->relative) {
    if (!first) current_directory_ += '\\';
    current_directory_ += part.string();
    first = false;
  }
}

std::unique_ptr<Dos> Dos::FromHost() {
  auto drives = DriveMap::FromEnvironment([](const char* name) { return std::getenv(name); });
  std::error_code error;
  auto cwd = fs::current_path(error);
  if (error) throw DosError("The working directory cannot be read", "");
  return std::make_unique<Dos>(std::move(drives), cwd);
}

namespace {

// From "C:\QWK", "MAIL\X" gives C with QWK, MAIL, X; "\MAIL" gives MAIL alone; "..\Y" gives Y. No
// current directory is kept for other drives, so "D:X" starts at the root of D.
DosPath Parse(std::string_view text, const std::string& current_directory) {
  // A NUL inside the name would cut it short at the system call and make it name another file.
  if (text.empty() || text.find('\0') != std::string_view::npos) {
    throw DosError(ErrorKind::kBadFileName, std::string(text));
  }
  DosPath path;
  path.drive = current_directory[0];
  std::string_view rest = text;
  if (text.size() >= 2 && text[1] == ':' && std::isalpha(static_cast<unsigned char>(text[0]))) {
    path.drive = Upper(text[0]);
    rest = text.substr(2);
  }
  if ((rest.empty() || !IsSeparator(rest.front())) && path.drive == current_directory[0]) {
    for (auto& part : SplitComponents(std::string_view(current_directory).substr(2))) {
      path.components.push_back(part);
    }
  }
  for (auto& part : SplitComponents(rest)) Append(path.components, part);
  return path;
}

// The directory entry of `folder` named `name` without regard to case: an
// exact match first, else the first match in byte order.
std::optional<std::string> FindEntry(const fs::path& folder, const std::string& name) {
  std::error_code error;
  if (fs::exists(fs::symlink_status(folder / name, error))) return name;
  std::optional<std::string> best;
  // The host lists entries in no fixed order, so the whole folder is read and the smallest match
  // kept; the same name then gives the same entry each time. A folder that cannot be opened gives
  // no match.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string entry = it->path().filename().string();
    if (CompareNoCase(entry, name) == 0 && (!best || entry < *best)) best = entry;
  }
  return best;
}

}  // namespace

std::filesystem::path Dos::HostPath(std::string_view dos_path) const {
  const DosPath path = Parse(dos_path, current_directory_);
  const auto root = drives_.Root(path.drive);
  if (!root) {
    const std::string drive(1, path.drive);
    throw DosError(ErrorKind::kDriveNotMapped,
                   "Drive " + drive + ": is not mapped: set QWKMAINT_DRIVE_" + drive,
                   std::string(dos_path));
  }
  fs::path host = *root;
  bool found = true;
  for (const auto& part : path.components) {
    // NAME_MAX counts bytes, not characters, and the check covers components that do not exist
    // yet.
    if (part.size() > NAME_MAX) throw DosError(ErrorKind::kNameTooLong, std::string(dos_path));
    // Once one component is missing, nothing can exist below it, so the rest is added as typed
    // without a search. If only "mail" exists under the root, "C:\MAIL\New\X" ends in
    // "mail/New/X".
    if (found) {
      const auto entry = FindEntry(host, part);
      found = entry.has_value();
      host /= found ? *entry : part;
    } else {
      host /= part;
    }
  }
  return host;
}

bool Dos::FindFirst(std::string_view pattern) const {
  // Only the parent of this path is used; the pattern itself is looked up as if it were a plain
  // name.
  const fs::path host = HostPath(pattern);
  std::error_code error;
  if (!fs::is_directory(host.parent_path(), error)) return false;
  // The last component keeps the pattern as typed, wildcards and all.
  const auto parts =
      SplitComponents(pattern.size() >= 2 && pattern[1] == ':' ? pattern.substr(2) : pattern);
  // A pattern without components, such as "C:\", leaves an empty string, which matches no file.
  const std::string wanted = parts.empty() ? std::string() : parts.back();
  for (fs::directory_iterator it(host.parent_path(), error), end; !error && it != end;
       it.increment(error)) {
    std::error_code ignored;
    if (!it->is_regular_file(ignored)) continue;
    if (MatchesWildcard(wanted, it->path().filename().string())) return true;
  }
  return false;
}

// A missing file gives false, but a bad name or an unmapped drive still throws from HostPath.
bool Dos::FileExists(std::string_view path) const {
  std::error_code error;
  return fs::is_regular_file(HostPath(path), error);
}

void Dos::Delete(std::string_view path) {
  const fs::path host = HostPath(path);
  if (const int refused = Gate(IoOp::kDelete, host)) FailOn(refused, host, path);
  // unlink removes a symbolic link and not its target, and refuses a folder with EISDIR, which
  // becomes "Permission denied".
  if (unlink(host.c_str()) != 0) FailOn(errno, host, path);
}

void Dos::Rename(std::string_view from, std::string_view to) {
  const fs::path source = HostPath(from);
  const fs::path target = HostPath(to);
  if (!Exists(source)) FailOn(ENOENT, source, from);
  // The host's rename would silently replace the target, so its presence has to be tested first.
  if (Exists(target)) throw DosError(ErrorKind::kFileExists, std::string(to));
  if (const int refused = Gate(IoOp::kRename, target)) FailOn(refused, target, to);
  if (std::rename(source.c_str(), target.c_str()) != 0) FailOn(errno, target, to);
}

void Dos::ReplaceFile(std::string_view from, std::string_view to) {
  const fs::path source = HostPath(from);
  const fs::path target = HostPath(to);
  if (!Exists(source)) FailOn(ENOENT, source, from);
  if (const int refused = Gate(IoOp::kRename, target)) FailOn(refused, target, to);
  // The host swaps the name in one step, so a reader finds the old file or the new one. Both paths
  // must lie on one file system: otherwise rename fails with EXDEV, which ends up as "Device I/O
  // error".
  if (std::rename(source.c_str(), target.c_str()) != 0) FailOn(errno, target, to);
}

bool Dos::LinkFile(std::string_view from, std::string_view to) {
  const fs::path source = HostPath(from);
  const fs::path target = HostPath(to);
  if (const int refused = Gate(IoOp::kLink, target)) FailOn(refused, target, to);
  if (link(source.c_str(), target.c_str()) == 0) return true;
  // Only these answers from the link call itself mean "no second name here". A refusal by the gate
  // throws even with the same errno, and an existing target throws "File already exists".
  if (errno == EPERM || errno == EOPNOTSUPP || errno == EMLINK) return false;
  FailOn(errno, target, to);
}

void Dos::SyncFolder(std::string_view path) {
  fs::path folder = HostPath(path);
  std::error_code ignored;
  // A path that names a folder syncs that folder itself, not its parent.
  if (!fs::is_directory(folder, ignored)) folder = folder.parent_path();
  if (const int refused = Gate(IoOp::kSync, folder)) FailOn(refused, folder, path);
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) FailOn(errno, folder, path);
  const int synced = fsync(fd);
  // Saved before close, which may overwrite errno.
  const int error_number = errno;
  close(fd);
  // Some file systems cannot flush a folder; their names are then as durable
  // as they get.
  if (synced != 0 && error_number != EINVAL && error_number != EROFS) {
    FailOn(error_number, folder, path);
  }
}

std::int64_t Dos::FileSize(std::string_view path) const {
  const fs::path host = HostPath(path);
  struct stat info {};
  if (stat(host.c_str(), &info) != 0) FailOn(errno, host, path);
  return info.st_size;
}

namespace {
// The host folder a path lies in, for questions about its file system.
fs::path ExistingFolder(const fs::path& host) {
  std::error_code ignored;
  return fs::is_directory(host, ignored) ? host : host.parent_path();
}
}  // namespace

std::int64_t Dos::FreeBytes(std::string_view path) const {
  const fs::path folder = ExistingFolder(HostPath(path));
  struct statvfs info {};
  if (statvfs(folder.c_str(), &info) != 0) FailOn(errno, folder, path);
  // f_bavail counts the blocks open to ordinary users, in units of f_frsize: 1000 blocks of 4096
  // bytes give 4,096,000. Both are widened before the product.
  const auto free_bytes =
      static_cast<std::int64_t>(info.f_bavail) * static_cast<std::int64_t>(info.f_frsize);
  // A gate receives the measured number, and its answer is what the caller gets.
  return gate_ == nullptr ? free_bytes : gate_->FreeBytes(folder, free_bytes);
}

std::uint64_t Dos::FileSystemOf(std::string_view path) const {
  const fs::path folder = ExistingFolder(HostPath(path));
  struct stat info {};
  if (stat(folder.c_str(), &info) != 0) FailOn(errno, folder, path);
  return static_cast<std::uint64_t>(info.st_dev);
}

namespace {

// With the first and last piece this makes 16 pieces, so at most 1 MiB is read however large the
// file is.
constexpr std::int64_t kFingerprintPiece = 64 * 1024;
constexpr std::int64_t kFingerprintPiecesBetween = 14;

}  // namespace

std::string Dos::Fingerprint(std::string_view path) const {
  const fs::path host = HostPath(path);
  const int fd = open(host.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return "none";
    FailOn(errno, host, path);
  }
  // Closes the descriptor on each way out, including the throws from FailOn below.
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  struct stat info {};
  if (fstat(fd, &info) != 0) FailOn(errno, host, path);
  const std::int64_t length = info.st_size;
  Fnv1a digest;
  // A file of up to 64 KiB gets a piece of its own length and is read whole by add(0).
  std::string piece(static_cast<std::size_t>(std::min(kFingerprintPiece, length)), '\0');
  const auto add = [&](std::int64_t offset) {
    // Keeps a piece from running past the end. With 150,000 bytes the step is 10,000, and from the
    // ninth piece on the offset is held at 150,000 - 65,536 = 84,464; pieces of such a file
    // overlap.
    offset = std::clamp<std::int64_t>(offset, 0, length - static_cast<std::int64_t>(piece.size()));
    std::size_t done = 0;
    while (done < piece.size()) {
      const ssize_t n = pread(fd, piece.data() + done, piece.size() - done,
                              static_cast<off_t>(offset) + static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) FailOn(errno, host, path);
      if (n == 0) break;
      done += static_cast<std::size_t>(n);
    }
    // Only the bytes really read are digested, as the file may have shrunk since its length was
    // taken.
    digest.Add(std::string_view(piece.data(), done));
  };
  add(0);
  if (length > kFingerprintPiece) {
    for (std::int64_t i = 1; i <= kFingerprintPiecesBetween; ++i) {
      add(length / (kFingerprintPiecesBetween + 1) * i);
    }
    add(length - kFingerprintPiece);
  }
  return std::to_string(length) + "-" + digest.Hex();
}

bool Dos::IsWritable(std::string_view path) const {
  return access(HostPath(path).c_str(), W_OK) == 0;
}

bool Dos::IsReadOnly(std::string_view path) const {
  const fs::path host = HostPath(path);
  struct stat info {};
  if (stat(host.c_str(), &info) != 0) FailOn(errno, host, path);
  // Looks at the mode bits alone: 0444 has no write bit and is read-only, while 0644 keeps the
  // owner's and is not.
  return (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

std::unique_ptr<FileLock> Dos::LockFile(std::string_view path, std::string_view shown_path) {
  const fs::path host = HostPath(path);
  // The file may be removed by the program that held the lock between our
  // open and our flock: then the lock is on a name that is gone, and the
  // next open tries again.
  for (;;) {
    // The gate is asked only when the open below would create the file.
    if (!Exists(host)) {
      if (const int refused = Gate(IoOp::kCreate, host)) FailOn(refused, host, shown_path);
    }
    const int fd = open(host.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) FailOn(errno, host, shown_path);
    // LOCK_NB makes a lock held elsewhere fail at once instead of waiting for it.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int error_number = errno;
      close(fd);
      if (error_number == EWOULDBLOCK) {
        throw DosError(ErrorKind::kFileInUse, std::string(shown_path));
      }
      FailOn(error_number, host, shown_path);
    }
    struct stat opened {
    }, named{};
    // Device and inode together identify a file, so equality proves that the name still leads to
    // the file just locked. If not, closing drops the useless lock and the loop opens the name
    // again.
    if (fstat(fd, &opened) == 0 && stat(host.c_str(), &named) == 0 &&
        opened.st_ino == named.st_ino && opened.st_dev == named.st_dev) {
      return std::make_unique<HostFileLock>(*this, fd, host);
    }
    close(fd);
  }
}

bool Dos::LockHeld(std::string_view path) const {
  const fs::path host = HostPath(path);
  const int fd = open(host.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // A shared lock is refused exactly while a job holds its exclusive one.
  const bool held = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(fd);
  return held;
}

void Dos::MakeDirectory(std::string_view path) {
  const fs::path host = HostPath(path);
  if (const int refused = Gate(IoOp::kMakeDirectory, host)) FailOn(refused, host, path);
  // The process's umask narrows the 0777. An existing name gives "File already exists", a missing
  // parent "Path not found".
  if (mkdir(host.c_str(), 0777) != 0) FailOn(errno, host, path);
}

namespace {
// The kind of a failure to open `host`: a missing folder is "Path not found".
[[noreturn]] void FailToOpen(int error_number, const fs::path& host, std::string_view path) {
  if (error_number == ENOENT) {
    std::error_code ignored;
    throw DosError(fs::is_directory(host.parent_path(), ignored) ? ErrorKind::kFileNotFound
                                                                 : ErrorKind::kPathNotFound,
                   std::string(path));
  }
  FailOn(error_number, host, path);
}
}  // namespace

std::unique_ptr<ByteFile> Dos::OpenByteFile(std::string_view path) {
  const fs::path host = HostPath(path);
  if (!Exists(host)) {
    if (const int refused = Gate(IoOp::kCreate, host)) FailToOpen(refused, host, path);
  }
  const int fd = open(host.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    // A missing folder, not a missing file, makes a create fail with ENOENT.
    FailToOpen(errno == ENOENT ? ENOTDIR : errno, host, path);
  }
  return std::make_unique<HostByteFile>(*this, fd, host, std::string(path), true);
}

// No gate here, as opening for reading changes nothing. A later write reaches pwrite, which fails
// on a read-only descriptor.
std::unique_ptr<ByteFile> Dos::OpenByteFileForReading(std::string_view path) {
  const fs::path host = HostPath(path);
  const int fd = open(host.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) FailToOpen(errno, host, path);
  return std::make_unique<HostByteFile>(*this, fd, host, std::string(path), false);
}

void Dos::CopyFile(std::string_view from, std::string_view to) {
  const std::unique_ptr<ByteFile> source = OpenByteFileForReading(from);
  const std::unique_ptr<ByteFile> copy = CreateByteFile(to);
  const std::int64_t length = source->Length();
  const auto* in = dynamic_cast<const HostByteFile*>(source.get());
  const auto* out = dynamic_cast<const HostByteFile*>(copy.get());
  bool in_system = in != nullptr && out != nullptr;
  const fs::path target = HostPath(to);
  std::vector<std::byte> buffer;  // only where the system cannot copy
  for (std::int64_t done = 0; done < length;) {
    const std::int64_t piece = std::min(length - done, kCopyPieceBytes);
    if (in_system) {
      if (const int refused = Gate(IoOp::kWrite, target)) FailOn(refused, target, to);
      off_t in_offset = static_cast<off_t>(done);
      off_t out_offset = static_cast<off_t>(done);
      const ssize_t n = copy_file_range(in->fd(), &in_offset, out->fd(), &out_offset,
                                        static_cast<std::size_t>(piece), 0);
      if (n > 0) {
        done += n;
        continue;
      }
      if (n == 0) throw DosError(ErrorKind::kDeviceError, "Read fault", std::string(from));
      if (errno != EXDEV && errno != ENOSYS && errno != EOPNOTSUPP && errno != EINVAL) {
        FailOn(errno, target, to);
      }
      // The system does not copy between these files: through memory, each
      // write passing the gate itself, from where the copy has come.
      in_system = false;
      continue;
    }
    buffer.resize(static_cast<std::size_t>(piece));
    const std::size_t read = source->ReadAt(done, buffer);
    if (read == 0) throw DosError(ErrorKind::kDeviceError, "Read fault", std::string(from));
    copy->WriteAt(done, std::span<const std::byte>(buffer.data(), read));
    done += static_cast<std::int64_t>(read);
  }
  copy->Sync();
}

std::unique_ptr<ByteFile> Dos::CreateByteFile(std::string_view path) {
  const fs::path host = HostPath(path);
  if (const int refused = Gate(IoOp::kCreate, host)) FailToOpen(refused, host, path);
  // O_TRUNC empties an existing file in place, so a second name made by LinkFile loses its
  // contents too. For that reason the gate is asked here even when the file exists.
  const int fd = open(host.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) FailToOpen(errno == ENOENT ? ENOTDIR : errno, host, path);
  return std::make_unique<HostByteFile>(*this, fd, host, std::string(path), true);
}

}  // namespace qwk::dos
