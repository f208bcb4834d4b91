// The check's parts: check.cpp runs them, each check_*.cpp walks one thing
// (what a stopped job left, the database, the conferences, the headers, their
// bodies, the cross-references, the integrity check) and they share the
// findings, the guarded table reads and the progress line. Internal to the check.
#pragma once

#include <algorithm>
#include <compare>
#include <cstdint>
#include <functional>
#include <future>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "files/generation.h"
#include "files/job_context.h"
#include "files/job_progress.h"
#include "files/schema.h"
#include "filmaint/check.h"
#include "screen/ui.h"
#include "store/record.h"
#include "store/rolled_back_copy.h"
#include "store/table_store.h"

namespace qwk::filmaint::check {

using files::kConferenceTable;
using files::kCrossRefTable;
using files::kHeaderTable;
using files::kMasterTable;

// The indexes that the walks follow and name.
inline constexpr std::string_view kMessIndex = "MessIndex";    // MainHdr and AltHdr: CNUM, MNUM
inline constexpr std::string_view kPrimeIndex = "PrimeIndex";  // AltHdr, unique
inline constexpr std::string_view kUsedConf = "UsedConf";      // ConfHdr, unique

// A finding's line: what, the job that mends it ("run /REPAIR") or what to
// do instead, then the file.
std::string LineOf(const std::string& what, const std::string& advice, const std::string& dos_path);
std::string Plural(std::int64_t count, const char* one, const char* many);
// Where nothing of the database can be saved: what can be done instead.
std::string NothingToSaveAdvice();

// (CNUM, MNUM) of a header, in "MessIndex" order.
struct Key {
  std::int32_t conference = 0;
  std::int32_t message = 0;
  auto operator<=>(const Key&) const = default;
};
std::string KeyText(const Key& key);  // "CNUM 1, MNUM 5"

// What keeps the jobs that a finding may name from running on these files
// now, learnt before the finding: its line names what must come first.
struct JobsNeed {
  std::vector<std::string> unplaced;  // work files of Message file Dir that every job leaves
  bool text_missing = false;
  bool database_read_only = false;
  bool copies_full = false;      // the repair has no name left to keep a damaged file under
  bool nothing_to_save = false;  // the repair would find no record
  // The jobs cannot read the list of tables and indexes that the check
  // reads: every job but the repair stops on the file.
  bool jobs_stop_on_schema = false;
};

// The findings in the order the walks make them, and what a stopped job
// left, which comes before them all.
class Findings {
 public:
  Findings(const files::ReaderFiles& files, std::string database)
      : files_(files), database_(std::move(database)) {}

  // A finding about the database, of table `table` (empty for none).
  Finding At(FindingKind kind, std::string_view table, const char* job) const;
  void Damage(Finding finding, const std::string& what);
  void Note(Finding finding, const std::string& what);
  // What a stopped job left: `what`, the job that deals with it, the file.
  void Stopped(FindingKind kind, const std::string& what, const std::string& path,
               const char* job = "", bool damage = false);
  // What a finding's line says after what it found: its job, with what
  // must come first when the job would refuse now, or what to do instead.
  std::string Advice(const Finding& finding) const;

  std::size_t Mark() const { return found.size(); }
  // The findings since `mark`, taken out, for a walk made again.
  std::vector<Finding> TakeSince(std::size_t mark);

  JobsNeed need;
  std::vector<Finding> found;    // damage and notes
  std::vector<Finding> stopped;  // what a stopped job left

 private:
  const files::ReaderFiles& files_;
  const std::string database_;
};

// At a terminal, row 25 shows the share of the whole check with the time
// left: the header walk ("MainHdr"), the cross-reference walk ("AltHdr"),
// then what the integrity check takes beyond them. Unstarted, it draws
// nothing.
inline constexpr std::string_view kIntegrityPhase = "Integrity check";
class CheckProgress {
 public:
  // A table that is missing or cannot be counted weighs nothing.
  void Start(files::JobContext& job, const std::string& database);
  void Begin(std::string_view phase);
  void Advance(std::int64_t done, bool phase_done);
  // While `ready` waits in vain for the milliseconds it is given, the share
  // moves on as far as the walks' pace says the integrity check should have
  // come, short of its end. Unstarted, it does not wait.
  void WhileWaiting(const std::function<bool(std::int64_t)>& ready);
  void Finish();

 private:
  files::JobContext* job_ = nullptr;
  std::optional<files::JobProgress> progress_;
  std::int64_t header_units_ = 0;  // the headers counted before the walks
  double walks_weight_ = 0;        // of the two walks' phases
  double wait_against_walks_ = 1;  // the wait for the integrity check against the walks
  std::int64_t walks_started_ms_ = 0;
};

// The reading of a table: a record at a time, its values that do not fit
// their fields as findings, and damage that ends the pass as one.
class TableReads {
 public:
  TableReads(store::TableStore& store, Findings& findings) : store_(store), findings_(findings) {}
  // A file too damaged to read on ends the pass over `table` that met it,
  // whose tables (store::OpenTables) close as it ends; the passes after it
  // still run.
  void Guarded(std::string_view table, const std::function<void()>& pass);
  // The record buffer a pass reads into and the fields that name its
  // records in findings.
  void KeyedBy(const store::Record& record, std::initializer_list<int> fields);
  // Retrieves the current record, and its values that do not fit their
  // fields as damage named with the record's position and key. The rest of
  // the check, like the jobs, goes on with the store's reading of them.
  void Retrieve(int handle, store::Record& record, std::string_view table);
  bool RecordUnfit() const { return !unfit_.empty(); }  // of the record retrieved last
  std::int64_t records_read() const { return records_read_; }

  bool stopped = false;  // a pass met damage it could not read past

 private:
  std::string LastKey() const;
  void Unfit(const store::Record& record, std::string_view table, int handle);

  store::TableStore& store_;
  Findings& findings_;
  std::vector<store::UnfitValue> unfit_;
  std::int64_t records_read_ = 0;
  const store::Record* keyed_record_ = nullptr;  // the buffer of the pass under way
  std::vector<int> key_fields_;                  // the fields that name its records
};

// What every walk works with.
struct CheckContext {
  files::JobContext& job;
  const files::ReaderFiles& files;
  const std::string& database;
  Findings& findings;
  TableReads& reads;
  CheckProgress& progress;
  store::TableStore& store() const { return job.store; }
};

// The counters of a conference record, and what the rebuild writes.
struct Counters {
  std::int64_t new_count = 0;
  std::int64_t archived = 0;
  std::int64_t deleted = 0;
  std::int64_t total = 0;
  bool operator==(const Counters&) const = default;
};

// What the walks learn for those after them and for what the message file
// rebuild would tidy and free; learnt afresh when the walks are made again.
struct Walked {
  bool text_exists = false;
  std::int64_t text_length = 0;
  std::map<std::int32_t, Counters> counters;        // of the first record of each number
  std::map<std::int32_t, Counters> rebuild_counts;  // what the rebuild counts
  std::int64_t removed_headers = 0;
  std::int64_t orphans_missing = 0;  // cross-references whose message is missing
  std::int64_t orphans_removed = 0;  // and whose message the rebuild removes
  std::int64_t kept_bytes = 0;       // of the text file, covered by the kept headers' bodies
};

// Every header's key, kept by a walk that cannot stream them, sorted once
// the walk is done; the cross-reference walk looks its headers up in them.
struct HeaderKey {
  Key key;
  bool survives = false;  // still there after the message file rebuild
};
struct HeaderKeys {
  bool collected = false;
  std::vector<HeaderKey> keys;
};

// What the message file rebuild does with a header, by the same rules as
// the rebuild: passes it over (kept as it is, counted nowhere, its body
// moved with the others), removes it, or keeps and counts it.
struct HeaderFate {
  bool passed_over = false;
  bool removed = false;
};
HeaderFate FateOf(std::int32_t record_type, std::int32_t conference, std::int32_t message,
                  char status, std::int32_t expiry);
HeaderFate FateOfHeader(const store::Record& header);

// Keys that occur more than once in a unique index, one finding per key.
void RepeatFinding(Findings& findings, const char* records, std::string_view table,
                   std::string_view index, const std::string& key, std::int64_t times);
template <typename Item, typename Text>
void ReportRepeats(Findings& findings, std::vector<Item>& keys, const char* records,
                   std::string_view table, std::string_view index, Text text) {
  if (!std::is_sorted(keys.begin(), keys.end())) std::sort(keys.begin(), keys.end());
  for (auto run = keys.begin(); run != keys.end();) {
    const auto next = std::find_if(run, keys.end(), [&](const Item& k) { return k != *run; });
    if (next - run > 1) RepeatFinding(findings, records, table, index, text(*run), next - run);
    run = next;
  }
}

// The bodies of the headers, handed over by the header walk one by one:
// those outside the text file, the overlaps, and the bytes that the bodies
// of the headers the rebuild keeps cover (check_bodies.cpp).
class BodyCheck {
 public:
  BodyCheck(CheckContext& check, Walked& walked);
  ~BodyCheck();
  BodyCheck(const BodyCheck&) = delete;
  BodyCheck& operator=(const BodyCheck&) = delete;
  // Forgets every body, for a walk made again; `collect` keeps every body
  // in memory instead of following them in the order they come.
  void Restart(bool collect);
  void Add(const Key& key, std::int32_t position, std::int32_t length, bool kept);
  // After the walk: the overlaps, and the kept bytes into `walked`.
  void Finish();

 private:
  struct Bodies;
  CheckContext& check_;
  Walked& walked_;
  std::unique_ptr<Bodies> bodies_;
};

// What a stopped job left (check_stopped.cpp): the plan, the journal (read
// past from `private_copy`, rolled back elsewhere) and the work files.
void FindWhatStoppedJobsLeft(CheckContext& check,
                             std::optional<store::RolledBackCopy>& private_copy);

// The database as a whole (check_database.cpp). A message database of the
// current layout goes on to be checked (true); any other file is one
// finding. The list of tables and indexes as the jobs read it; whether the
// tables hold no record at all; "MasterRec", the text file, a table's
// layout and its indexes (true when its "MessIndex" is as defined, so that a
// walk can follow it).
bool RecogniseDatabase(CheckContext& check);
bool TablesEmpty(CheckContext& check);
bool NothingToSave(CheckContext& check);
void CheckMasterRecords(CheckContext& check);
void CheckTextFile(CheckContext& check, Walked& walked);
bool CheckTable(CheckContext& check, std::string_view table, const store::Layout& layout);
bool CheckIndexes(CheckContext& check, std::string_view table,
                  const std::vector<store::StoredIndex>& defined);

// The conferences (check_conferences.cpp): their counters and the keys of
// "UsedConf"; after every walk, what the message file rebuild tidies (the
// line that says it all at once is returned).
void ReadConferences(CheckContext& check, Walked& walked);
std::string NoteRebuild(CheckContext& check, const Walked& walked);

// The headers (check_headers.cpp), in key order when `in_key_order`: their
// keys and repeats, their bodies and what the rebuild does with each.
void WalkHeaders(CheckContext& check, bool in_key_order, Walked& walked, HeaderKeys& keys,
                 BodyCheck& bodies);

// The cross-references (check_cross_references.cpp), in key order when
// `in_key_order`: the keys of "PrimeIndex" and the headers they name.
void WalkCrossReferences(CheckContext& check, bool in_key_order, const HeaderKeys& keys,
                         Walked& walked);

// What the message file rebuild's compaction would free (check_bodies.cpp).
Compaction MeasureCompaction(CheckContext& check, const Walked& walked);

// SQLite's integrity check (check_integrity.cpp) as findings; true when
// none names an index, so that the walks may follow the indexes.
bool IntegrityFindings(CheckContext& check,
                       std::future<std::vector<store::IntegrityProblem>>& integrity);

// The report of the findings (check_report.cpp): what a stopped job left,
// the damage lines folded past a limit, one line per kind of note
// (`rebuild_line` for all that the rebuild tidies) and the counts; the
// findings move into it. At a terminal, the window that pages through its
// lines (check_window.cpp).
void Report(CheckReport& report, Findings& findings, const std::string& rebuild_line);
void PageThroughLines(screen::Ui& ui, const std::vector<std::string>& lines);

}  // namespace qwk::filmaint::check
