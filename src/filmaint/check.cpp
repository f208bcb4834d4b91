// The check reads the conferences, then every header once (in "MessIndex"
// order when that index is sound, else in stored order), then every
// cross-reference once, and keeps only what the later questions need: the
// header keys, the (MPTR, MLEN) of each body and the counts the message file
// rebuild would write. Repeated keys and overlapping bodies are found by
// sorting, never by comparing pairs, so the check stays linear but for the
// sorts on a database of millions of headers.
#include <algorithm>
#include <compare>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "dos/dos_error.h"
#include "dos/text.h"
#include "files/generation.h"
#include "files/message_database.h"
#include "files/schema.h"
#include "filmaint/job_steps.h"
#include "filmaint/maintenance.h"

namespace qwk::filmaint {

namespace {

using dos::DosError;
using dos::ErrorKind;
using files::kConferenceHandle;
using files::kCrossRefHandle;
using files::kHeaderHandle;
using files::kMasterHandle;

// Past this many lines of one kind of finding, one more line counts the rest.
constexpr std::size_t kLinesPerKind = 20;

// A finding reads as the system's errors do, what and then the file. Every
// line ends with a path, never with a digit, which a message sink would take
// for a hot letter.
std::string Finding(const std::string& what, const std::string& dos_path) {
  return DosError(what, dos_path).what();
}

std::string Plural(std::int64_t count, const char* one, const char* many) {
  return Thousands(count) + " " + (count == 1 ? one : many);
}

// (CNUM, MNUM) of a header, in "MessIndex" order.
struct Key {
  std::int32_t conference = 0;
  std::int32_t message = 0;
  auto operator<=>(const Key&) const = default;
};

std::string KeyText(const Key& key) {
  return "CNUM " + std::to_string(key.conference) + ", MNUM " + std::to_string(key.message);
}

struct HeaderKey {
  Key key;
  bool survives = false;  // still there after the message file rebuild
};

// A body of at least one byte that starts inside the file's positions.
struct Body {
  std::int64_t start = 0;  // offset of the first byte
  std::int64_t end = 0;    // offset after the last byte
  Key key;
};

// The counters of a conference record, and what the rebuild writes.
struct Counters {
  std::int64_t new_count = 0;
  std::int64_t archived = 0;
  std::int64_t deleted = 0;
  std::int64_t total = 0;
  bool operator==(const Counters&) const = default;
};

std::string CountersText(const Counters& c) {
  return "NEW " + std::to_string(c.new_count) + ", ARCHIVED " + std::to_string(c.archived) +
         ", DELETED " + std::to_string(c.deleted) + ", TOTALMSGS " + std::to_string(c.total);
}

// The counters as a 16-bit field holds them: the rebuild stops at the largest.
std::int64_t Clamp(std::int64_t count) {
  return std::min<std::int64_t>(count, std::numeric_limits<std::int16_t>::max());
}

std::string IndexText(bool unique, const std::vector<std::string>& columns) {
  std::string text = unique ? "unique on " : "not unique on ";
  if (columns.empty()) return text + "expressions";
  for (std::size_t i = 0; i < columns.size(); ++i) text += (i > 0 ? ", " : "") + columns[i];
  return text;
}

bool SameColumns(const std::vector<std::string_view>& defined,
                 const std::vector<std::string>& stored) {
  if (defined.size() != stored.size()) return false;
  for (std::size_t i = 0; i < defined.size(); ++i) {
    if (CompareNoCase(defined[i], stored[i]) != 0) return false;
  }
  return true;
}

// The kinds of finding, each limited on its own.
enum class Kind {
  kDatabase,
  kIntegrity,
  kTable,
  kIndex,
  kRecord,
  kRepeatedKey,
  kTextFile,
  kBodyOutside,
  kBodyOverlap,
  kNote,
};

// The lines of one list (damage or notes), grouped by kind in the order the
// kinds first occur.
class FindingList {
 public:
  explicit FindingList(std::int64_t& count) : count_(count) {}

  void Add(Kind kind, std::string line, const std::string& dos_path) {
    ++count_;
    Group& group = groups_[kind];
    if (group.lines.empty() && group.more == 0) order_.push_back(kind);
    if (group.lines.size() < kLinesPerKind) {
      group.lines.push_back(std::move(line));
    } else {
      ++group.more;
      group.dos_path = dos_path;
    }
  }

  std::vector<std::string> Take() const {
    std::vector<std::string> lines;
    for (Kind kind : order_) {
      const Group& group = groups_.at(kind);
      lines.insert(lines.end(), group.lines.begin(), group.lines.end());
      if (group.more > 0) {
        lines.push_back(
            Finding(Plural(group.more, "more finding", "more findings") + " like the one above",
                    group.dos_path));
      }
    }
    return lines;
  }

 private:
  struct Group {
    std::vector<std::string> lines;
    std::int64_t more = 0;
    std::string dos_path;
  };
  std::int64_t& count_;
  std::map<Kind, Group> groups_;
  std::vector<Kind> order_;
};

class FileCheck {
 public:
  explicit FileCheck(files::JobContext& job)
      : job_(job),
        store_(job.store),
        files_(job.config),
        database_(files_.database),
        damage_(report_.damaged),
        notes_(report_.noted) {
    report_.database = database_;
  }

  CheckReport Run() {
    CloseTables();
    const std::unique_ptr<dos::FileLock> lock = TakeLock();
    // What a stopped job left is said first, before any other finding.
    if (const auto stopped = files::DescribeStoppedJob(job_, files_)) {
      Damage(Kind::kDatabase, *stopped, files_.plan);
    }
    try {
      files::RequireMessageDatabase(job_, database_, files::RecordLayouts::kCurrent);
    } catch (const DosError& error) {
      if (error.kind() != ErrorKind::kDatabaseNotFound &&
          error.kind() != ErrorKind::kNotAMessageDatabase) {
        throw;
      }
      Damage(Kind::kDatabase, error.what(), database_);
      return Finish();
    }
    // Whatever happens, the tables close without a change to commit.
    struct CloseOnExit {
      FileCheck& check;
      ~CloseOnExit() { check.CloseTables(); }
    } close_on_exit{*this};

    CheckIntegrity();
    CheckMasterRecord();
    CheckTextFile();
    const bool has_conferences = CheckTable("ConfHdr", files::ConferenceLayout());
    const bool has_cross_references = CheckTable("AltHdr", files::CrossRefLayout());
    if (has_conferences) {
      CheckIndexes("ConfHdr", files::ConferenceIndexPair());
      Guarded([&] { ReadConferences(); });
    }
    const bool in_key_order = CheckIndexes("MainHdr", files::HeaderIndexSet());
    Guarded([&] { ReadHeaders(in_key_order); });
    FindRepeatedHeaderKeys();
    FindOverlappingBodies();
    if (has_cross_references) {
      const bool cross_references_in_order = CheckIndexes("AltHdr", files::CrossRefIndexSet());
      Guarded([&] { ReadCrossReferences(cross_references_in_order); });
    }
    NoteRebuild();
    NoteWorkFiles();
    return Finish();
  }

 private:
  void CloseTables() {
    store_.Close({kMasterHandle, kConferenceHandle, kHeaderHandle, kCrossRefHandle});
  }

  // The job lock keeps the check from reading files that a job is rewriting.
  std::unique_ptr<dos::FileLock> TakeLock() {
    try {
      return job_.dos.LockFile(files_.lock, database_);
    } catch (const DosError& error) {
      // A folder that cannot hold the lock file is one no job rewrites
      // files in either; one that is missing holds no database, which the
      // check goes on to say.
      const ErrorKind kind = error.kind();
      if (kind == ErrorKind::kPermissionDenied || kind == ErrorKind::kPathNotFound ||
          kind == ErrorKind::kFileNotFound) {
        return nullptr;
      }
      throw;
    }
  }

  CheckReport Finish() {
    report_.damage = damage_.Take();
    report_.notes = notes_.Take();
    if (job_.ui.message_sink != nullptr) job_.ui.message_sink->ShowMessageLines(report_.Lines());
    return std::move(report_);
  }

  void Damage(Kind kind, std::string line, const std::string& dos_path) {
    damage_.Add(kind, std::move(line), dos_path);
  }
  void Note(std::string line, const std::string& dos_path) {
    notes_.Add(Kind::kNote, std::move(line), dos_path);
  }

  // A file too damaged to read on ends the pass that met it.
  void Guarded(const std::function<void()>& pass) {
    try {
      pass();
    } catch (const DosError& error) {
      if (error.kind() != ErrorKind::kDatabaseDamaged) throw;
      Damage(Kind::kIntegrity, error.what(), database_);
    }
  }

  // Retrieves the current record; a field that does not fit its type is
  // damage, and the record is passed over.
  bool Retrieve(int handle, store::Record& record) {
    try {
      store_.Retrieve(handle, record);
      return true;
    } catch (const DosError& error) {
      if (error.kind() != ErrorKind::kValueOutOfRange) throw;
      Damage(Kind::kRecord, error.what(), database_);
      return false;
    }
  }

  void CheckIntegrity() {
    Guarded([&] {
      for (const std::string& problem : store_.IntegrityProblems(database_)) {
        Damage(Kind::kIntegrity, Finding("Integrity check: " + problem, database_), database_);
      }
    });
  }

  // "MasterRec" and "MainHdr" are there in their layouts, or the file would
  // not count as a message database.
  void CheckMasterRecord() {
    Guarded([&] {
      store_.Open(kMasterHandle, database_, "MasterRec", files::MasterLayout(),
                  store::Access::kExisting);
      store_.MoveFirst(kMasterHandle);
      if (store_.AtEnd(kMasterHandle)) {
        Damage(Kind::kTable, Finding("Table MasterRec holds no record", database_), database_);
      }
      store_.Close({kMasterHandle});
    });
  }

  // True when the table is there in its layout.
  bool CheckTable(const char* table, const store::Layout& layout) {
    switch (store_.TableLayout(database_, table, layout)) {
      case store::TableState::kMissing:
        Damage(Kind::kTable, Finding("Table " + std::string(table) + " is missing", database_),
               database_);
        return false;
      case store::TableState::kOtherLayout:
        Damage(Kind::kTable,
               Finding("Table " + std::string(table) + " does not have the record layout asked for",
                       database_),
               database_);
        return false;
      case store::TableState::kSameLayout:
        break;
    }
    return true;
  }

  // Every index of `defined` is there as defined. True when the table's
  // "MessIndex" is, so that a pass can follow it.
  bool CheckIndexes(const std::string& table, const std::vector<files::IndexDefinition>& defined) {
    const std::vector<store::StoredIndex> stored = store_.IndexDefinitions(database_, table);
    bool key_order = false;
    for (const files::IndexDefinition& definition : defined) {
      const std::string name = table + "." + std::string(definition.name);
      const auto found = std::find_if(stored.begin(), stored.end(), [&](const auto& index) {
        return CompareNoCase(index.name, definition.name) == 0;
      });
      if (found == stored.end()) {
        Damage(Kind::kIndex, Finding("Index " + name + " is missing", database_), database_);
        continue;
      }
      if (found->unique != definition.unique || !SameColumns(definition.columns, found->columns)) {
        const std::vector<std::string> columns(definition.columns.begin(),
                                               definition.columns.end());
        Damage(Kind::kIndex,
               Finding("Index " + name + " is " + IndexText(found->unique, found->columns) +
                           " instead of " + IndexText(definition.unique, columns),
                       database_),
               database_);
        continue;
      }
      if (definition.name == "MessIndex") key_order = true;
    }
    return key_order;
  }

  void CheckTextFile() {
    text_exists_ = job_.dos.FileExists(files_.text);
    if (!text_exists_) {
      Damage(Kind::kTextFile, Finding(dos::MessageOf(ErrorKind::kTextFileNotFound), files_.text),
             files_.text);
      return;
    }
    text_length_ = job_.dos.FileSize(files_.text);
  }

  // The conference numbers that have a record, the counters of the first
  // record of each number (the one "ConfIndex" finds, which the rebuild
  // writes), and the keys of "UsedConf".
  void ReadConferences() {
    using namespace files::conf;
    store::Record& conference = job_.buffers.conference;
    store_.Open(kConferenceHandle, database_, "ConfHdr", files::ConferenceLayout(),
                store::Access::kExisting);
    std::vector<Key> used;  // (RECTYPE, CONFNO)
    std::int64_t records = 0;
    for (store_.MoveFirst(kConferenceHandle); !store_.AtEnd(kConferenceHandle);
         store_.MoveNext(kConferenceHandle)) {
      ++records;
      if (!Retrieve(kConferenceHandle, conference)) continue;
      const std::int32_t number = conference.Int(CONFNO);
      used.push_back({conference.Int(RECTYPE), number});
      counters_.try_emplace(number, Counters{conference.Int(NEW), conference.Int(ARCHIVED),
                                             conference.Int(DELETED), conference.Int(TOTALMSGS)});
    }
    store_.Close({kConferenceHandle});
    if (records == 0) {
      // The rebuild starts from the first conference and stops without one.
      Damage(Kind::kTable, Finding("Table ConfHdr holds no conference", database_), database_);
    }
    ReportRepeats(used, "Conferences", "ConfHdr.UsedConf", [](const Key& key) {
      return "RECTYPE " + std::to_string(key.conference) + ", CONFNO " +
             std::to_string(key.message);
    });
  }

  // One pass over the headers: their keys, their bodies, and what the
  // message file rebuild would do with each (the same rules as the rebuild).
  void ReadHeaders(bool in_key_order) {
    using namespace files::hdr;
    store::Record& header = job_.buffers.header;
    store_.Open(kHeaderHandle, database_, "MainHdr", files::HeaderLayout(),
                store::Access::kExisting);
    if (in_key_order) {
      store_.SetIndex(kHeaderHandle, "MessIndex");
    } else {
      store_.MoveFirst(kHeaderHandle);
    }
    for (; !store_.AtEnd(kHeaderHandle); store_.MoveNext(kHeaderHandle)) {
      if (!Retrieve(kHeaderHandle, header)) continue;
      const Key key{header.Int(CNUM), header.Int(MNUM)};
      rebuild_counts_.try_emplace(key.conference);  // the rebuild recounts it
      const bool passed_over = header.Int(RECTYPE) == 2 || key.conference < 0 ||
                               (key.conference == 0 && key.message < 0);
      const char status = header.Text(STATUS)[0];
      const std::int32_t expiry = header.Int(EXPDATE);
      const bool removed = !passed_over && (status == 'D' || status == 'C' || expiry == -1);
      keys_.push_back({key, !removed});
      if (removed) {
        ++removed_headers_;
      } else if (!passed_over) {
        Counters& counts = rebuild_counts_[key.conference];
        if (expiry == 0) ++counts.archived;
        if (expiry == 1) ++counts.new_count;
        ++counts.total;
      }
      CheckBody(key, header.Int(MPTR), header.Int(MLEN));
    }
    store_.Close({kHeaderHandle});
  }

  void CheckBody(const Key& key, std::int32_t position, std::int32_t length) {
    const std::string where = "body of message " + KeyText(key) + " at MPTR " +
                              std::to_string(position) + ", MLEN " + std::to_string(length);
    if (length < 0) {
      Damage(Kind::kBodyOutside, Finding("The " + where + " has a negative length", files_.text),
             files_.text);
      return;
    }
    if (length == 0) return;  // an empty body lies nowhere
    const std::int64_t start = static_cast<std::int64_t>(position) - 1;
    const std::int64_t end = start + length;
    if (position < 1 || (text_exists_ && end > text_length_)) {
      Damage(Kind::kBodyOutside,
             Finding("The " + where + " lies outside the text file of " +
                         Plural(text_length_, "byte", "bytes"),
                     files_.text),
             files_.text);
    }
    if (position >= 1) bodies_.push_back({start, end, key});
  }

  // Every unique index of a header table holds CNUM and MNUM, so a header
  // that repeats the key of one of them repeats the key of "MessIndex".
  void FindRepeatedHeaderKeys() {
    std::vector<Key> keys;
    keys.reserve(keys_.size());
    for (const HeaderKey& header : keys_) keys.push_back(header.key);
    ReportRepeats(keys, "Headers", "MainHdr.MessIndex", KeyText);
    // The survivors are looked up by key in the cross-reference pass.
    if (!std::is_sorted(keys_.begin(), keys_.end(), ByKey)) {
      std::sort(keys_.begin(), keys_.end(), ByKey);
    }
  }

  static bool ByKey(const HeaderKey& a, const HeaderKey& b) { return a.key < b.key; }

  // Keys that occur more than once in a unique index, one line per key.
  template <typename Text>
  void ReportRepeats(std::vector<Key>& keys, const char* records, const char* index, Text text) {
    if (!std::is_sorted(keys.begin(), keys.end())) std::sort(keys.begin(), keys.end());
    for (auto run = keys.begin(); run != keys.end();) {
      const auto next = std::find_if(run, keys.end(), [&](const Key& k) { return k != *run; });
      if (next - run > 1) {
        Damage(Kind::kRepeatedKey,
               Finding(std::string(records) + " repeat the key of unique index " + index + ": " +
                           text(*run) + " (" + Thousands(next - run) + " times)",
                       database_),
               database_);
      }
      run = next;
    }
  }

  // Sorted by start, a body overlaps an earlier one exactly when it starts
  // before the furthest end seen so far.
  void FindOverlappingBodies() {
    std::sort(bodies_.begin(), bodies_.end(), [](const Body& a, const Body& b) {
      return a.start != b.start ? a.start < b.start : a.end < b.end;
    });
    const Body* furthest = nullptr;
    for (const Body& body : bodies_) {
      if (furthest != nullptr && body.start < furthest->end) {
        Damage(
            Kind::kBodyOverlap,
            Finding("The body of message " + KeyText(body.key) + " at MPTR " +
                        std::to_string(body.start + 1) + ", MLEN " +
                        std::to_string(body.end - body.start) + " overlaps that of message " +
                        KeyText(furthest->key) + " at MPTR " + std::to_string(furthest->start + 1) +
                        ", MLEN " + std::to_string(furthest->end - furthest->start),
                    files_.text),
            files_.text);
      }
      if (furthest == nullptr || body.end > furthest->end) furthest = &body;
    }
    bodies_.clear();
    bodies_.shrink_to_fit();
  }

  // The keys of "PrimeIndex", and what the rebuild does with each
  // cross-reference into a conference that has a record: one whose message
  // is gone, or goes with the rebuild, is removed; the others count.
  void ReadCrossReferences(bool in_key_order) {
    using namespace files::xref;
    store::Record& cross_reference = job_.buffers.cross_reference;
    store_.Open(kCrossRefHandle, database_, "AltHdr", files::CrossRefLayout(),
                store::Access::kExisting);
    if (in_key_order) {
      store_.SetIndex(kCrossRefHandle, "MessIndex");
    } else {
      store_.MoveFirst(kCrossRefHandle);
    }
    struct PrimeKey {
      Key message;
      std::int32_t listed_in;
      auto operator<=>(const PrimeKey&) const = default;
    };
    std::vector<PrimeKey> prime;
    for (; !store_.AtEnd(kCrossRefHandle); store_.MoveNext(kCrossRefHandle)) {
      if (!Retrieve(kCrossRefHandle, cross_reference)) continue;
      const Key key{cross_reference.Int(CNUM), cross_reference.Int(MNUM)};
      const std::int32_t listed_in = cross_reference.Int(CONFNO);
      prime.push_back({key, listed_in});
      rebuild_counts_.try_emplace(listed_in);
      if (counters_.count(listed_in) == 0) continue;  // kept, counted nowhere
      const auto [first, last] =
          std::equal_range(keys_.begin(), keys_.end(), HeaderKey{key, false}, ByKey);
      if (first == last) {
        ++orphans_missing_;
      } else if (std::none_of(first, last, [](const HeaderKey& h) { return h.survives; })) {
        ++orphans_removed_;
      } else {
        ++rebuild_counts_[listed_in].total;
      }
    }
    store_.Close({kCrossRefHandle});

    if (!std::is_sorted(prime.begin(), prime.end())) std::sort(prime.begin(), prime.end());
    for (auto run = prime.begin(); run != prime.end();) {
      const auto next = std::find_if(run, prime.end(), [&](const auto& k) { return k != *run; });
      if (next - run > 1) {
        Damage(Kind::kRepeatedKey,
               Finding("Cross-references repeat the key of unique index AltHdr.PrimeIndex: " +
                           KeyText(run->message) + ", CONFNO " + std::to_string(run->listed_in) +
                           " (" + Thousands(next - run) + " times)",
                       database_),
               database_);
      }
      run = next;
    }
  }

  // What the message file rebuild tidies: the headers it removes, the
  // cross-references it removes, and the conferences whose counters it
  // writes with other values (each that had a header or a cross-reference
  // and has a record, as the rebuild recounts them).
  void NoteRebuild() {
    const std::string tidies = "The message file rebuild removes ";
    if (removed_headers_ > 0) {
      Note(Finding(tidies + Plural(removed_headers_, "header", "headers") +
                       " of STATUS \"D\" or \"C\" or EXPDATE -1",
                   database_),
           database_);
    }
    if (orphans_missing_ > 0) {
      Note(Finding(tidies + Plural(orphans_missing_, "cross-reference", "cross-references") +
                       " whose message is missing",
                   database_),
           database_);
    }
    if (orphans_removed_ > 0) {
      Note(Finding(tidies + Plural(orphans_removed_, "cross-reference", "cross-references") +
                       " whose message it removes",
                   database_),
           database_);
    }
    for (const auto& [number, counted] : rebuild_counts_) {
      const auto found = counters_.find(number);
      if (found == counters_.end()) continue;
      const Counters written{Clamp(counted.new_count), Clamp(counted.archived), 0,
                             Clamp(counted.total)};
      if (found->second == written) continue;
      Note(Finding("The message file rebuild recounts conference " + std::to_string(number) +
                       " from " + CountersText(found->second) + " to " + CountersText(written),
                   database_),
           database_);
    }
  }

  void NoteWorkFiles() {
    const std::string next_job = "; the next job finishes or undoes it";
    dos::Dos& dos = job_.dos;
    if (dos.FileExists(files_.plan)) {
      Note(Finding("A stopped job left its plan" + next_job, files_.plan), files_.plan);
    }
    std::vector<std::string> work_files = files_.WorkFiles();
    work_files.push_back(files_.new_database);
    work_files.push_back(files_.new_previous);
    for (const std::string& path : work_files) {
      if (dos.FileExists(path)) {
        Note(Finding("A stopped job left a work file" + next_job, path), path);
      }
    }
  }

  files::JobContext& job_;
  store::TableStore& store_;
  const files::ReaderFiles files_;
  const std::string database_;
  CheckReport report_;
  FindingList damage_;
  FindingList notes_;

  bool text_exists_ = false;
  std::int64_t text_length_ = 0;
  std::map<std::int32_t, Counters> counters_;        // of the first record of each number
  std::map<std::int32_t, Counters> rebuild_counts_;  // what the rebuild counts
  std::vector<HeaderKey> keys_;
  std::vector<Body> bodies_;
  std::int64_t removed_headers_ = 0;
  std::int64_t orphans_missing_ = 0;
  std::int64_t orphans_removed_ = 0;
};

}  // namespace

std::string CheckReport::Summary() const {
  std::string line = "Check: " + database + ": ";
  line += damaged == 0 ? "sound" : Thousands(damaged) + " damaged";
  return line + ", " + Plural(noted, "note", "notes");
}

std::vector<std::string> CheckReport::Lines() const {
  std::vector<std::string> lines = damage;
  lines.insert(lines.end(), notes.begin(), notes.end());
  lines.push_back(Summary());
  return lines;
}

CheckReport CheckFiles(files::JobContext& job) {
  return FileCheck(job).Run();
}

}  // namespace qwk::filmaint
