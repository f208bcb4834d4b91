// SQLite's integrity check of a file, each finding with the page, the row
// and the table or index it is about. The words of a message give its page,
// row and index (ReadIntegrityMessage, the only reading of them); the table
// or index a page belongs to comes from the file's structure: the roots in
// its list of tables and indexes, SQLite's own walk of each tree (dbstat) and
// the store's walk of the trees' interior pages, which also reaches the pages
// that dbstat stops at.
#include "store/integrity_findings.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dos/dos_error.h"
#include "dos/text.h"
#include "store/sqlite_support.h"
#include "store/store_file.h"
#include "store/table_store.h"

namespace qwk::store {

namespace {

// The number after the first occurrence of `word` (without regard to case)
// in `text`, or 0; a number too large for 64 bits is none.
std::int64_t NumberAfter(std::string_view text, std::string_view word) {
  const std::string upper = ToUpper(text);
  const std::size_t found = upper.find(ToUpper(word));
  if (found == std::string::npos) return 0;
  constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();
  std::int64_t number = 0;
  for (std::size_t i = found + word.size(); i < text.size() && text[i] >= '0' && text[i] <= '9';
       ++i) {
    const int digit = text[i] - '0';
    if (number > (kLargest - digit) / 10) return 0;
    number = number * 10 + digit;
  }
  return number;
}

// The page of the file a message is about. SQLite puts it first, where the
// message says where it is ("On tree page 6 cell 3: ...", from 3.43 on "Tree
// 2 page 6 cell 3: ...", "On page 6 at right child: ...", "Page 6:
// btreeInitPage() ..."); a message without such a place names its page last
// ("Multiple uses for byte 20 of page 6", "Page 6 is never used", "Main
// freelist: 2nd reference to page 6"). Any other number in it is what the
// page holds, such as a damaged pointer ("invalid page number 1819025440"),
// and a number past the file's last page is none of its pages: 0 then.
std::int64_t LocatedPage(std::string_view text, std::int64_t pages) {
  const std::size_t place_end = text.find(": ");
  std::int64_t page = 0;
  if (place_end != std::string_view::npos) page = NumberAfter(text.substr(0, place_end), "page ");
  if (page == 0) {
    const std::string upper = ToUpper(text);
    const std::size_t last = upper.rfind("PAGE ");
    if (last != std::string::npos && upper.rfind("PAGE NUMBER ") != last) {
      page = NumberAfter(text.substr(last), "page ");
    }
  }
  return page > 0 && (pages <= 0 || page <= pages) ? page : 0;
}

// The name after "index " in `text` ("row 5 missing from index MainHdr.MessIndex").
std::string IndexNamed(std::string_view text) {
  const std::size_t found = text.find("index ");
  if (found == std::string::npos) return {};
  const std::size_t start = found + 6;
  std::size_t end = start;
  while (end < text.size() && text[end] != ' ' && text[end] != ':') ++end;
  return std::string(text.substr(start, end - start));
}

// Calls `working` now and then while statements run on `db`, for as long as
// it lives.
class ProgressCalls {
 public:
  ProgressCalls(sqlite3* db, const std::function<void()>& working) : db_(db), working_(working) {
    constexpr int kStepsBetweenCalls = 100000;
    if (!working_) return;
    sqlite3_progress_handler(
        db_, kStepsBetweenCalls,
        [](void* self) {
          static_cast<ProgressCalls*>(self)->working_();
          return 0;
        },
        this);
  }
  ~ProgressCalls() { sqlite3_progress_handler(db_, 0, nullptr, nullptr); }
  ProgressCalls(const ProgressCalls&) = delete;
  ProgressCalls& operator=(const ProgressCalls&) = delete;

 private:
  sqlite3* db_;
  const std::function<void()>& working_;
};

// Adds the lines of `pragma` that `lines` does not hold yet; one row may
// hold several, a line each.
void AddLinesOf(const StoreFile& file, const char* pragma, std::vector<std::string>& lines) {
  Statement check(file.db(), pragma, file.dos_path());
  while (check.Step()) {
    const std::string row = check.ColumnText(0);
    std::string_view rest = row;
    while (!rest.empty()) {
      const std::size_t end = std::min(rest.find('\n'), rest.size());
      std::string line(rest.substr(0, end));
      rest.remove_prefix(std::min(end + 1, rest.size()));
      if (line == "ok" || line == "*** in database main ***") continue;
      if (std::find(lines.begin(), lines.end(), line) == lines.end()) lines.push_back(line);
    }
  }
}

// The lines of SQLite's integrity check. The full check stops at the first
// record it cannot read while it compares tables with their indexes; the
// quick one, which checks the trees alone, then names the pages that stopped
// it.
std::vector<std::string> IntegrityLines(const StoreFile& file) {
  std::vector<std::string> lines;
  try {
    AddLinesOf(file, "PRAGMA integrity_check", lines);
  } catch (const dos::DosError& stopped) {
    if (stopped.kind() != dos::ErrorKind::kDatabaseDamaged) throw;
    try {
      AddLinesOf(file, "PRAGMA quick_check", lines);
    } catch (const dos::DosError& also_stopped) {
      if (also_stopped.kind() != dos::ErrorKind::kDatabaseDamaged) throw;
    }
    if (lines.empty()) lines.emplace_back(stopped.what());
  }
  return lines;
}

// The number of pages of the file, or 0 for a file too damaged to count
// (its pages are not bounded then).
std::int64_t PageCount(const StoreFile& file) {
  try {
    Statement count(file.db(), "PRAGMA page_count", file.dos_path());
    if (count.Step()) return count.ColumnInt(0);
  } catch (const dos::DosError&) {
  }
  return 0;
}

// The value of `width` bytes at `at`, most significant first, as the file
// format stores its numbers.
std::int64_t BigEndian(const std::string& bytes, std::size_t at, std::size_t width) {
  std::int64_t value = 0;
  for (std::size_t i = 0; i < width && at + i < bytes.size(); ++i) {
    value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  }
  return value;
}

// The pages of a file read as plain bytes; none when its header does not
// give a page size.
class PageFile {
 public:
  explicit PageFile(const std::filesystem::path& host) : file_(host, std::ios::binary) {
    std::string header(100, '\0');
    if (!file_.read(header.data(), 100)) return;
    std::int64_t page_size = BigEndian(header, 16, 2);
    if (page_size == 1) page_size = 65536;
    if (page_size < 512 || (page_size & (page_size - 1)) != 0) return;
    std::error_code error;
    const auto bytes = std::filesystem::file_size(host, error);
    if (error) return;
    page_size_ = page_size;
    pages_ = static_cast<std::int64_t>(bytes) / page_size;
  }
  std::int64_t pages() const { return pages_; }
  // Page `at`, counting from 1, into `page`; false when it cannot be read.
  bool Read(std::int64_t at, std::string& page) {
    page.resize(static_cast<std::size_t>(page_size_));
    file_.clear();
    file_.seekg((at - 1) * page_size_);
    return static_cast<bool>(file_.read(page.data(), page_size_));
  }

 private:
  std::ifstream file_;
  std::int64_t page_size_ = 0;
  std::int64_t pages_ = 0;
};

// The child pages that an interior page of a tree points at, the right-most
// first; none for a leaf (or a page that is no page of a tree).
std::vector<std::int64_t> ChildrenOf(const std::string& page, std::int64_t at) {
  constexpr unsigned char kInteriorIndex = 0x02, kInteriorTable = 0x05;
  const std::size_t start = at == 1 ? 100 : 0;  // page 1 begins with the file's header
  const auto type = static_cast<unsigned char>(page[start]);
  if (type != kInteriorIndex && type != kInteriorTable) return {};
  std::vector<std::int64_t> children{BigEndian(page, start + 8, 4)};
  const std::int64_t cells = BigEndian(page, start + 3, 2);
  for (std::int64_t i = 0; i < cells; ++i) {
    const std::size_t pointer = start + 12 + 2 * static_cast<std::size_t>(i);
    if (pointer + 2 > page.size()) break;
    const auto cell = static_cast<std::size_t>(BigEndian(page, pointer, 2));
    if (cell + 4 <= page.size()) children.push_back(BigEndian(page, cell, 4));
  }
  return children;
}

// Gives the tree `tree` each page below `root` that its interior pages
// point at and no tree before it reached; each page is read once.
void WalkTree(PageFile& file, std::int64_t root, std::size_t tree, std::vector<bool>& read,
              std::map<std::int64_t, std::size_t>& trees) {
  const std::int64_t pages = file.pages();
  std::string page;
  std::vector<std::int64_t> waiting{root};
  while (!waiting.empty()) {
    const std::int64_t at = waiting.back();
    waiting.pop_back();
    if (at < 1 || at > pages || read[static_cast<std::size_t>(at)]) continue;
    read[static_cast<std::size_t>(at)] = true;
    if (!file.Read(at, page)) continue;
    for (const std::int64_t child : ChildrenOf(page, at)) {
      if (child < 1 || child > pages) continue;
      trees.try_emplace(child, tree);
      waiting.push_back(child);
    }
  }
}

// The tree that reaches each page, from the file's bytes alone: each tree's
// interior pages, from its root down, give their children to it. It names
// the pages that SQLite's own walk (dbstat) stops at, such as those below an
// interior page it cannot read. A page that two trees reach keeps the
// first; a number past the file's end is passed over. The value is the
// tree's place in `roots`.
std::map<std::int64_t, std::size_t> PageTrees(const std::filesystem::path& host,
                                              const std::vector<std::int64_t>& roots) {
  std::map<std::int64_t, std::size_t> trees;
  PageFile file(host);
  std::vector<bool> read(static_cast<std::size_t>(file.pages()) + 1, false);
  for (std::size_t tree = 0; tree < roots.size(); ++tree) {
    WalkTree(file, roots[tree], tree, read, trees);
  }
  return trees;
}

// The trees of a file: each table and index with its root page, as the
// file's list of them gives it, and the tree that reaches each page.
class FileTrees {
 public:
  struct Tree {
    std::string name;
    std::string table;
    bool index = false;
  };

  FileTrees(const StoreFile& file, std::filesystem::path host)
      : file_(file), host_(std::move(host)) {}

  // False when the list itself cannot be read: then no page has a tree.
  bool List() {
    try {
      Statement list(file_.db(),
                     "SELECT name, tbl_name, type, rootpage FROM sqlite_schema "
                     "WHERE type IN ('table', 'index') ORDER BY rowid",
                     file_.dos_path());
      while (list.Step()) {
        const std::int64_t root = list.ColumnInt(3);
        if (root > 0) by_root_.try_emplace(root, trees_.size());
        roots_.push_back(root);
        trees_.push_back({list.ColumnText(0), list.ColumnText(1), list.ColumnText(2) == "index"});
      }
    } catch (const dos::DosError&) {
      return false;
    }
    return true;
  }

  const Tree* Named(std::string_view name) const {
    const auto found = std::find_if(trees_.begin(), trees_.end(), [&](const Tree& tree) {
      return CompareNoCase(tree.name, name) == 0;
    });
    return found == trees_.end() ? nullptr : &*found;
  }

  const Tree* RootedAt(std::int64_t page) const { return At(by_root_, page); }

  // The tree that reaches `page`: its root, else SQLite's own walk of each
  // tree, else the store's walk of the interior pages, each tree walked alone
  // so that one damaged tree hides only itself. Walked when first asked.
  const Tree* Reaching(std::int64_t page) {
    if (!by_page_) Walk();
    return At(*by_page_, page);
  }

 private:
  const Tree* At(const std::map<std::int64_t, std::size_t>& places, std::int64_t page) const {
    const auto found = places.find(page);
    return found == places.end() ? nullptr : &trees_[found->second];
  }

  void Walk() {
    by_page_ = by_root_;
    for (std::size_t tree = 0; tree < trees_.size(); ++tree) {
      try {
        Statement pages(file_.db(), "SELECT pageno FROM dbstat WHERE name = ?1", file_.dos_path());
        pages.BindText(1, trees_[tree].name);
        while (pages.Step()) by_page_->try_emplace(pages.ColumnInt(0), tree);
      } catch (const dos::DosError&) {
        // The pages met before the damage keep their tree.
      }
    }
    for (const auto& [page, tree] : PageTrees(host_, roots_)) by_page_->try_emplace(page, tree);
  }

  const StoreFile& file_;
  const std::filesystem::path host_;
  std::vector<Tree> trees_;
  std::vector<std::int64_t> roots_;  // of each tree, in the order of trees_
  std::map<std::int64_t, std::size_t> by_root_;
  std::optional<std::map<std::int64_t, std::size_t>> by_page_;
};

// The table or index a problem is about: the index it names, the tree whose
// root it names, a root it calls invalid where it names no page (a tree past
// the end of a file cut short), else the tree that reaches its page.
const FileTrees::Tree* TreeOf(const IntegrityMessage& message, FileTrees& trees) {
  const FileTrees::Tree* tree = message.index.empty() ? nullptr : trees.Named(message.index);
  if (tree == nullptr) tree = trees.RootedAt(message.tree);
  if (tree == nullptr && message.page == 0) tree = trees.RootedAt(message.invalid_page);
  if (tree == nullptr && message.page != 0) tree = trees.Reaching(message.page);
  return tree;
}

}  // namespace

IntegrityMessage ReadIntegrityMessage(std::string_view text, std::int64_t pages) {
  IntegrityMessage message;
  message.page = LocatedPage(text, pages);
  message.row = NumberAfter(text, "row ");
  message.index = IndexNamed(text);
  message.tree = NumberAfter(text, "tree ");
  message.invalid_page = NumberAfter(text, "invalid page number ");
  message.repeated_key = text.find("non-unique") != std::string_view::npos;
  return message;
}

bool RepeatsAKey(const IntegrityProblem& problem) {
  return ReadIntegrityMessage(problem.text, 0).repeated_key;
}

std::vector<IntegrityProblem> TableStore::IntegrityFindings(std::string_view dos_path,
                                                            const std::function<void()>& working) {
  const auto file = FileForQuestion(dos_path, true);
  const ProgressCalls calls(file->db(), working);
  const std::vector<std::string> lines = IntegrityLines(*file);
  const std::int64_t pages = PageCount(*file);
  std::vector<IntegrityProblem> problems;
  std::vector<IntegrityMessage> messages;
  for (const std::string& line : lines) {
    const IntegrityMessage& message = messages.emplace_back(ReadIntegrityMessage(line, pages));
    IntegrityProblem& problem = problems.emplace_back();
    problem.text = line;
    problem.page = message.page;
    problem.row = message.row;
    problem.object = message.index;  // as written, unless a tree of the file has the name
  }
  if (problems.empty()) return problems;
  FileTrees trees(*file, HostOf(dos_path));
  if (!trees.List()) return problems;  // the list itself is damaged: no tree is named
  for (std::size_t i = 0; i < problems.size(); ++i) {
    if (const FileTrees::Tree* tree = TreeOf(messages[i], trees)) {
      problems[i].object = tree->name;
      problems[i].table = tree->table;
      problems[i].in_index = tree->index;
    }
  }
  return problems;
}

}  // namespace qwk::store
