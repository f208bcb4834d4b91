#include "dos/dos.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "dos/dos_error.h"
#include "dos/text.h"

namespace qwk::dos {

namespace {

namespace fs = std::filesystem;

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

char Upper(char c) {
  return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

// A DOS path taken apart: its drive letter and its components from the drive's
// root, with "." and ".." already resolved by name.
struct DosPath {
  char drive = 'C';
  std::vector<std::string> components;
};

std::vector<std::string> SplitComponents(std::string_view text) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : text) {
    if (IsSeparator(c)) {
      if (!part.empty()) parts.push_back(std::move(part));
      part.clear();
    } else {
      part.push_back(c);
    }
  }
  if (!part.empty()) parts.push_back(std::move(part));
  return parts;
}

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
    return MatchesFrom(pattern.substr(1), name) ||
           (!name.empty() && MatchesFrom(pattern, name.substr(1)));
  }
  if (name.empty()) return pattern.front() == '?' && MatchesFrom(pattern.substr(1), name);
  if (pattern.front() != '?' && Upper(pattern.front()) != Upper(name.front())) return false;
  return MatchesFrom(pattern.substr(1), name.substr(1));
}

bool MatchesWildcard(std::string_view pattern, std::string_view name) {
  if (MatchesFrom(pattern, name)) return true;
  // "*.*" and "NAME.*" also match a name without an extension, as in DOS.
  return pattern.ends_with(".*") && name.find('.') == std::string_view::npos &&
         MatchesFrom(pattern.substr(0, pattern.size() - 2), name);
}

class HostByteFile : public ByteFile {
 public:
  HostByteFile(int fd, std::string dos_path) : fd_(fd), dos_path_(std::move(dos_path)) {}
  ~HostByteFile() override { close(fd_); }
  HostByteFile(const HostByteFile&) = delete;
  HostByteFile& operator=(const HostByteFile&) = delete;

  std::int64_t Length() override {
    struct stat info {};
    if (fstat(fd_, &info) != 0) Fail();
    return info.st_size;
  }

  std::size_t ReadAt(std::int64_t offset, std::span<std::byte> out) override {
    std::size_t done = 0;
    while (done < out.size()) {
      const ssize_t n = pread(fd_, out.data() + done, out.size() - done,
                              static_cast<off_t>(offset) + static_cast<off_t>(done));
      if (n < 0) {
        if (errno == EINTR) continue;
        Fail();
      }
      if (n == 0) break;
      done += static_cast<std::size_t>(n);
    }
    return done;
  }

  void WriteAt(std::int64_t offset, std::span<const std::byte> data) override {
    std::size_t done = 0;
    while (done < data.size()) {
      const ssize_t n = pwrite(fd_, data.data() + done, data.size() - done,
                               static_cast<off_t>(offset) + static_cast<off_t>(done));
      if (n < 0) {
        if (errno == EINTR) continue;
        Fail();
      }
      done += static_cast<std::size_t>(n);
    }
  }

  void Sync() override {
    if (fsync(fd_) != 0) Fail();
  }

  const std::string& dos_path() const override { return dos_path_; }

 private:
  [[noreturn]] void Fail() const { throw DosError(MessageForErrno(errno), dos_path_); }

  int fd_;
  std::string dos_path_;
};

// The message for a failure on a path whose parent folder may be missing.
std::string MessageForPath(int error_number, const fs::path& host) {
  if (error_number == ENOENT) {
    std::error_code ignored;
    if (!fs::is_directory(host.parent_path(), ignored)) return "Path not found";
  }
  return MessageForErrno(error_number);
}

}  // namespace

Dos::Dos(DriveMap drives, std::filesystem::path host_cwd) : drives_(std::move(drives)) {
  std::error_code error;
  auto normal = fs::weakly_canonical(host_cwd, error);
  if (error) normal = host_cwd.lexically_normal();
  const auto location = drives_.Locate(normal);
  if (!location) {
    throw DosError("The working directory lies on no DOS drive (set QWKMAINT_DRIVE_C)",
                   normal.string());
  }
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

DosPath Parse(std::string_view text, const std::string& current_directory) {
  if (text.empty() || text.find('\0') != std::string_view::npos) {
    throw DosError("Bad file name", std::string(text));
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
  if (!root) throw DosError("Path not found", std::string(dos_path));
  fs::path host = *root;
  bool found = true;
  for (const auto& part : path.components) {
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
  const fs::path host = HostPath(pattern);
  std::error_code error;
  if (!fs::is_directory(host.parent_path(), error)) return false;
  // The last component keeps the pattern as typed, wildcards and all.
  const auto parts =
      SplitComponents(pattern.size() >= 2 && pattern[1] == ':' ? pattern.substr(2) : pattern);
  const std::string wanted = parts.empty() ? std::string() : parts.back();
  for (fs::directory_iterator it(host.parent_path(), error), end; !error && it != end;
       it.increment(error)) {
    std::error_code ignored;
    if (!it->is_regular_file(ignored)) continue;
    if (MatchesWildcard(wanted, it->path().filename().string())) return true;
  }
  return false;
}

bool Dos::FileExists(std::string_view path) const {
  std::error_code error;
  return fs::is_regular_file(HostPath(path), error);
}

void Dos::Delete(std::string_view path) {
  const fs::path host = HostPath(path);
  if (unlink(host.c_str()) != 0) throw DosError(MessageForPath(errno, host), std::string(path));
}

void Dos::Rename(std::string_view from, std::string_view to) {
  const fs::path source = HostPath(from);
  const fs::path target = HostPath(to);
  std::error_code error;
  if (!fs::exists(fs::symlink_status(source, error))) {
    throw DosError(MessageForPath(ENOENT, source), std::string(from));
  }
  if (fs::exists(fs::symlink_status(target, error))) {
    throw DosError("File already exists", std::string(to));
  }
  if (std::rename(source.c_str(), target.c_str()) != 0) {
    throw DosError(MessageForPath(errno, target), std::string(to));
  }
}

void Dos::MakeDirectory(std::string_view path) {
  const fs::path host = HostPath(path);
  if (mkdir(host.c_str(), 0777) != 0)
    throw DosError(MessageForPath(errno, host), std::string(path));
}

std::unique_ptr<ByteFile> Dos::OpenByteFile(std::string_view path) {
  const fs::path host = HostPath(path);
  const int fd = open(host.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    const int error_number = errno;
    throw DosError(error_number == ENOENT ? "Path not found" : MessageForErrno(error_number),
                   std::string(path));
  }
  return std::make_unique<HostByteFile>(fd, std::string(path));
}

}  // namespace qwk::dos
