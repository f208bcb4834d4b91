// The check opens the database for reading only and holds one read of it
// from start to end, so that no job changes it meanwhile. SQLite's
// integrity check runs on a connection of its own, beside the reading of
// the conferences, every header once (in "MessIndex" order when that index
// is sound, else in stored order) and every cross-reference once. Memory
// does not grow with the number of headers: followed in "MessIndex" order
// the keys come sorted, so a repeated key is the one before it again; the
// bodies are checked for overlaps in the same walk when they come in file
// order, else in a second reading in stored order or, failing that, one
// that SQLite's sorter orders, and the bytes that the bodies of the headers
// the rebuild keeps cover are counted from the same ordered bodies, which
// says what the compaction would free; a cross-reference's header is looked
// up in "MessIndex". Only a walk in stored order, or one that meets values that
// do not fit or damage, keeps every key and body in memory and sorts them,
// never comparing pairs. A read that meets damage ends that pass with a
// finding; every other pass still runs.
#include <algorithm>
#include <array>
#include <chrono>
#include <compare>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <future>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "dos/dos_error.h"
#include "dos/text.h"
#include "files/generation.h"
#include "files/job_progress.h"
#include "files/message_database.h"
#include "files/schema.h"
#include "filmaint/job_steps.h"
#include "filmaint/maintenance.h"
#include "screen/keyboard.h"
#include "screen/toolkit.h"
#include "store/page_salvage.h"
#include "store/rolled_back_copy.h"
#include "store/store_paths.h"
#include "store/table_store.h"

namespace qwk::filmaint {

namespace {

using dos::DosError;
using dos::ErrorKind;
using files::kConferenceHandle;
using files::kCrossRefHandle;
using files::kHeaderHandle;
using files::kMasterHandle;

// Past this many lines of one kind of finding on one table, one more line
// counts the rest.
constexpr std::size_t kLinesPerKind = 20;
// Records read between two looks at the clock for the progress line.
constexpr std::int64_t kProgressStep = 1024;
// What a record costs in each phase, against a header read in the header
// walk (measured at 100,000 messages): the walks run beside the integrity
// check, and what it takes beyond them is the wait at the end.
constexpr double kHeaderCost = 1.0;
constexpr double kCrossRefCost = 2.0;
constexpr double kIntegrityWaitCost = 4.5;  // of a header

// A finding reads as the system's errors do: what, the job that mends it
// ("run /REPAIR") or what to do instead, then the file. Every line ends with
// a path, never with a digit, which a message sink would take for a hot
// letter.
std::string LineOf(const std::string& what, const std::string& advice,
                   const std::string& dos_path) {
  return DosError(advice.empty() ? what : what + "; " + advice, dos_path).what();
}

// Where nothing of the database can be saved, the repair refuses: what can
// be done instead.
std::string NothingToSaveAdvice() {
  return "nothing can be saved from it: restore it from a backup, or run " +
         std::string(kNewDatabaseJob) +
         " for a new, empty database (which empties the text file too)";
}

std::string Plural(std::int64_t count, const char* one, const char* many) {
  return Thousands(count) + " " + (count == 1 ? one : many);
}

// "12.5 %" of `whole`, to a tenth; a share above 0 never reads as 0.
std::string Percent(std::int64_t part, std::int64_t whole) {
  if (whole <= 0) return "0 %";
  const double share = 100.0 * static_cast<double>(part) / static_cast<double>(whole);
  char text[16];
  std::snprintf(text, sizeof text, "%.1f %%", part > 0 ? std::max(share, 0.1) : 0.0);
  return text;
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
  bool kept = false;  // its header stays after the message file rebuild
};

// The bytes of the text file that bodies cover, each byte once, from bodies
// handed over in the order of their first bytes: one number, whatever the
// number of bodies.
class Coverage {
 public:
  Coverage() = default;
  explicit Coverage(std::int64_t file_bytes) : file_bytes_(file_bytes) {}
  void Add(std::int64_t start, std::int64_t end) {
    start = std::max(start, reach_);
    end = std::min(end, file_bytes_);
    if (end > start) covered_ += end - start;
    reach_ = std::max(reach_, end);
  }
  std::int64_t covered() const { return covered_; }

 private:
  std::int64_t file_bytes_ = 0;
  std::int64_t reach_ = 0;  // the furthest end so far
  std::int64_t covered_ = 0;
};

// What the message file rebuild does with a header, by the same rules as
// the rebuild: passes it over (kept as it is, counted nowhere, its body
// moved with the others), removes it, or keeps and counts it.
struct HeaderFate {
  bool passed_over = false;
  bool removed = false;
};
HeaderFate FateOf(std::int32_t record_type, std::int32_t conference, std::int32_t message,
                  char status, std::int32_t expiry) {
  const bool passed_over = record_type == 2 || conference < 0 || (conference == 0 && message < 0);
  return {passed_over, !passed_over && (status == 'D' || status == 'C' || expiry == -1)};
}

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

bool SameColumns(const std::vector<std::string>& defined, const std::vector<std::string>& stored) {
  if (defined.size() != stored.size()) return false;
  for (std::size_t i = 0; i < defined.size(); ++i) {
    if (CompareNoCase(defined[i], stored[i]) != 0) return false;
  }
  return true;
}

std::string Json(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (byte < 0x20 || byte >= 0x7F) {
      // Bytes of code page 437 and control characters go as escapes of
      // their byte value, so that every line is plain ASCII.
      static const char* digits = "0123456789abcdef";
      quoted += "\\u00";
      quoted += digits[byte >> 4];
      quoted += digits[byte & 15];
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

std::string JsonOrNull(std::string_view text) {
  return text.empty() ? "null" : Json(text);
}

std::string JsonNumberOrNull(std::int64_t number) {
  return number == 0 ? "null" : std::to_string(number);
}

// The lines of one list of findings, grouped by kind, table and mending job
// in the order the groups first occur, each group folded past the limit.
// `advice` gives what a finding's line says after what it found.
std::vector<std::string> FoldedLines(const std::vector<const Finding*>& findings,
                                     const std::function<std::string(const Finding&)>& advice) {
  struct Group {
    std::vector<std::string> lines;
    std::int64_t more = 0;
    const Finding* last = nullptr;
  };
  using GroupKey = std::tuple<FindingKind, std::string, std::string>;
  std::map<GroupKey, Group> groups;
  std::vector<GroupKey> order;
  for (const Finding* finding : findings) {
    const GroupKey key{finding->kind, finding->table, finding->mending_job};
    Group& group = groups[key];
    if (group.lines.empty()) order.push_back(key);
    if (group.lines.size() < kLinesPerKind) {
      group.lines.push_back(finding->line);
    } else {
      ++group.more;
      group.last = finding;
    }
  }
  std::vector<std::string> lines;
  for (const auto& key : order) {
    const Group& group = groups.at(key);
    lines.insert(lines.end(), group.lines.begin(), group.lines.end());
    if (group.more > 0) {
      lines.push_back(
          LineOf(Plural(group.more, "more finding", "more findings") + " like the one above",
                 advice(*group.last), group.last->file));
    }
  }
  return lines;
}

// The window at a terminal that shows the report's lines a page at a time:
// Up, Down, PgUp, PgDn, Home and End move, Esc or Enter closes it.
void PageThroughLines(screen::Ui& ui, const std::vector<std::string>& lines) {
  constexpr int kTop = 2, kBottom = 23, kLeft = 1, kWidth = 80;
  constexpr int kShown = kBottom - kTop - 1;      // rows inside the frame
  constexpr std::size_t kTextWidth = kWidth - 6;  // a blank either side inside the frame
  constexpr std::string_view kIndent = "  ";      // of a line's second and later rows
  constexpr char kPageUp = 73, kPageDown = 81;
  // Long lines wrap at a blank where there is one, so that nothing a
  // finding names is cut off.
  std::vector<std::string> rows;
  for (const std::string& line : lines) {
    std::string rest = line;
    std::string indent;
    for (;;) {
      const std::size_t room = kTextWidth - indent.size();
      if (rest.size() <= room) {
        rows.push_back(indent + rest);
        break;
      }
      std::size_t cut = rest.rfind(' ', room);
      if (cut == std::string::npos || cut == 0) cut = room;
      rows.push_back(indent + rest.substr(0, cut));
      rest.erase(0, rest[cut] == ' ' ? cut + 1 : cut);
      indent = kIndent;
    }
  }
  const int last_first = std::max(0, static_cast<int>(rows.size()) - kShown);
  int first = 0;
  screen::VirtualScreen& screen = ui.screen;
  // Over the progress notice, on the screen the menu is drawn on.
  screen.SetViewport(1, 25);
  screen.SetColor(15, 1);
  screen.Clear();
  screen.SetCursorVisible(false);
  for (;;) {
    screen::Panel(screen, kTop, kBottom - kTop, kLeft, kWidth, 1, 0, 15, 0);
    screen.SetColor(15, 1);
    for (int row = 0; row < kShown && first + row < static_cast<int>(rows.size()); ++row) {
      screen.Locate(kTop + 1 + row, kLeft + 3);
      screen.Print(rows[static_cast<std::size_t>(first + row)]);
    }
    const std::string place = " Lines " + std::to_string(first + 1) + "-" +
                              std::to_string(std::min<int>(first + kShown, rows.size())) + " of " +
                              std::to_string(rows.size()) + "  Up Down PgUp PgDn Home End  Esc ";
    screen.SetColor(14, 1);
    screen.Locate(kBottom, kLeft + (kWidth - static_cast<int>(place.size())) / 2);
    screen.Print(place);
    const std::string key = ui.keyboard.WaitKey();
    if (key == "\x1b" || key == "\r") break;
    if (key == screen::ExtendedKey(screen::scan::kUp)) first = std::max(0, first - 1);
    if (key == screen::ExtendedKey(screen::scan::kDown)) first = std::min(last_first, first + 1);
    if (key == screen::ExtendedKey(kPageUp)) first = std::max(0, first - kShown);
    if (key == screen::ExtendedKey(kPageDown) || key == " ") {
      first = std::min(last_first, first + kShown);
    }
    if (key == screen::ExtendedKey(screen::scan::kHome)) first = 0;
    if (key == screen::ExtendedKey(screen::scan::kEnd)) first = last_first;
  }
}

class FileCheck {
 public:
  FileCheck(files::JobContext& job, CheckOutput output)
      : job_(job),
        store_(job.store),
        files_(job.config),
        database_(files_.database),
        output_(output),
        at_terminal_(job.ui.message_sink == nullptr) {
    report_.database = database_;
    report_.text_file = files_.text;
  }

  CheckReport Run() {
    CloseTables();
    // Nothing of the check writes, creates or rolls back a file of the
    // user's, whatever it meets; a private copy goes with the check.
    struct ReadOnlyWhileChecking {
      FileCheck& check;
      explicit ReadOnlyWhileChecking(FileCheck& c) : check(c) { check.store_.SetReadOnly(true); }
      ~ReadOnlyWhileChecking() {
        check.CloseTables();  // never fails: the files are read only
        check.store_.ReadInstead(check.database_, {});
        check.private_copy_.reset();
        check.store_.SetReadOnly(false);
      }
    } read_only{*this};

    if (job_.dos.LockHeld(files_.lock)) throw DosError(ErrorKind::kFileInUse, database_);
    StoppedJobFindings();
    if (at_terminal_) files::ShowProgressNotice(job_, "Check," + database_);
    LearnWhatJobsNeed();
    if (RecogniseDatabase()) {
      HoldRead();
      nothing_to_save_ = TablesEmpty() && NothingToSave();
      StartProgress();
      // SQLite's integrity check, by far the longest question, runs on a
      // connection of its own beside the walks, which meanwhile take the
      // indexes for sound. Its findings come first; should one of them name
      // an index, the walks are made again without following any index.
      store::TableStore apart(job_.dos);
      apart.SetReadOnly(true);
      if (private_copy_) apart.ReadInstead(database_, private_copy_->host_path());
      auto integrity = std::async(std::launch::async,
                                  [&apart, this] { return apart.IntegrityFindings(database_); });
      const std::size_t integrity_at = found_.size();
      const bool stopped_before = pass_stopped_;
      GuardedWalks(true);
      std::vector<Finding> walked(std::make_move_iterator(found_.begin() + integrity_at),
                                  std::make_move_iterator(found_.end()));
      found_.resize(integrity_at);
      if (CheckIntegrity(integrity)) {
        found_.insert(found_.end(), std::make_move_iterator(walked.begin()),
                      std::make_move_iterator(walked.end()));
      } else {
        ForgetWalks();
        pass_stopped_ = stopped_before;
        GuardedWalks(false);
      }
      // What the rebuild would tidy and free is known only from a whole
      // reading.
      if (!pass_stopped_) {
        NoteRebuild();
        MeasureCompaction();
      }
    }
    if (progress_) progress_->Finish();
    return Finish();
  }

 private:
  // Every question after the integrity check; `indexes_sound` says whether
  // the walks may follow an index that is there as defined.
  void Walks(bool indexes_sound) {
    CheckMasterRecords();
    CheckTextFile();
    const bool has_conferences = CheckTable("ConfHdr", files::ConferenceLayout());
    const bool has_cross_references = CheckTable("AltHdr", files::CrossRefLayout());
    if (has_conferences) {
      CheckIndexes("ConfHdr", files::ConferenceIndexPair());
      Guarded("ConfHdr", kConferenceHandle, [&] { ReadConferences(); });
    }
    const bool in_key_order = CheckIndexes("MainHdr", files::HeaderIndexSet()) && indexes_sound;
    HeaderPass(in_key_order);
    FindRepeatedHeaderKeys();
    FindOverlappingBodies();
    if (has_cross_references) {
      const bool cross_references_in_order =
          CheckIndexes("AltHdr", files::CrossRefIndexSet()) && indexes_sound;
      CrossReferencePass(cross_references_in_order);
    }
  }

  // Damage met where no pass guards against it ends the walks with a
  // finding, never the check.
  void GuardedWalks(bool indexes_sound) {
    try {
      Walks(indexes_sound);
    } catch (const DosError& error) {
      if (error.kind() != ErrorKind::kDatabaseDamaged) throw;
      CloseTables();
      HoldRead();
      pass_stopped_ = true;
      Damage(At(FindingKind::kIntegrity, "", kRepairJob),
             "Reading the database stopped: " + error.message());
    }
  }

  // What the walks learnt, before they are made again.
  void ForgetWalks() {
    text_exists_ = false;
    text_length_ = 0;
    counters_.clear();
    rebuild_counts_.clear();
    stream_ = {};
    collected_ = false;
    keys_.clear();
    bodies_.clear();
    cross_keys_out_of_order_ = false;
    removed_headers_ = 0;
    orphans_missing_ = 0;
    orphans_removed_ = 0;
    kept_bytes_ = 0;
  }
  void CloseTables() {
    store_.Close({kMasterHandle, kConferenceHandle, kHeaderHandle, kCrossRefHandle, kHoldHandle});
  }

  // One read of the database, held from the first question to the last, sees
  // it as it stands and keeps every job from changing it meanwhile.
  void HoldRead() {
    Guarded("MasterRec", kHoldHandle, [&] {
      store_.Open(kHoldHandle, database_, "MasterRec", files::MasterLayout(),
                  store::Access::kExisting);
      store_.MoveFirst(kHoldHandle);
    });
  }

  // What a stopped job left comes before anything else, and is never folded.
  void StoppedJobFindings() {
    // A state that a reader must not meet (new headers with the old text, a
    // damaged plan, a file of neither generation) comes first of all, as
    // damage: the line itself says what to do.
    if (const auto stopped = files::DescribeStoppedJob(job_, files_)) {
      Finding finding;
      finding.kind = FindingKind::kStoppedJob;
      finding.damage = true;
      finding.file = files_.plan;
      finding.line = *stopped;  // it names its file itself
      stopped_.push_back(std::move(finding));
    }
    // What the next job does with the plan and the work files, as its
    // recovery judges them.
    const files::StoppedPlan plan = files::JudgeStoppedPlan(job_, files_);
    const bool jobs_stop = plan == files::StoppedPlan::kStopsEveryJob;
    if (plan == files::StoppedPlan::kDue) {
      Stopped(FindingKind::kStoppedJob,
              "A stopped job left its plan, past its commit point; the next job finishes it",
              files_.plan);
    } else if (plan == files::StoppedPlan::kNotDue) {
      Stopped(FindingKind::kStoppedJob,
              "A stopped job left its plan before its commit point; the next job undoes it",
              files_.plan);
    }
    dos::Dos& dos = job_.dos;
    if (dos.FileExists(store::JournalPath(database_))) JournalFinding();
    unplaced_ = files::UnplacedWorkFiles(job_, files_);
    std::vector<std::string> work_files = files_.WorkFiles();
    work_files.push_back(files_.new_database);
    work_files.push_back(files_.new_previous);
    for (const std::string& path : work_files) {
      if (!dos.FileExists(path)) continue;
      if (std::find(unplaced_.begin(), unplaced_.end(), path) != unplaced_.end()) {
        // The words every job's start says as it leaves the file.
        Stopped(FindingKind::kWorkFile,
                "Every job leaves this work file as it is: " + files::UnplacedReason(files_, path),
                path);
      } else if (jobs_stop) {
        Stopped(FindingKind::kWorkFile,
                "A stopped job left a work file, which no job removes while its plan stops "
                "them; keep it",
                path);
      } else {
        Stopped(FindingKind::kWorkFile,
                "A stopped job left a work file; the next job finishes or undoes it", path);
      }
    }
  }

  void Stopped(FindingKind kind, const std::string& what, const std::string& path,
               const char* job = "", bool damage = false) {
    Finding finding;
    finding.kind = kind;
    finding.damage = damage;
    finding.file = path;
    finding.mending_job = job;
    finding.line = LineOf(what, *job == '\0' ? "" : std::string("run ") + job, path);
    stopped_.push_back(std::move(finding));
  }

  // A journal beside the database. One that holds the changes of a writer
  // stopped before its commit (a job killed, another program that crashed)
  // keeps SQLite from reading the file for reading only: the next program
  // to open it for writing rolls them back. The check then reads the
  // database as that program will find it, from a copy of the pair rolled
  // back in a private folder, and leaves both files as they are.
  void JournalFinding() {
    const std::string journal = store::JournalPath(database_);
    if (!store_.JournalIsHot(database_)) {
      Stopped(FindingKind::kStoppedJob,
              "A journal of changes to the database is there with nothing to roll back (a program "
              "is writing to the database, or one stopped before it changed the file); the next "
              "job removes it, and the check reads the database as it stands",
              journal);
      return;
    }
    private_copy_.emplace(job_.dos, database_);
    store_.ReadInstead(database_, private_copy_->host_path());
    const std::string stopped =
        "A job or another program stopped before its commit and left the journal of its changes "
        "to the database";
    if (private_copy_->rolled_back()) {
      // Any job opens the database for writing, and the lightest changes
      // nothing else that the reader sees.
      Stopped(FindingKind::kStoppedJob,
              stopped +
                  "; the next job rolls them back, and the check reads the database as it will "
                  "be then",
              journal, kReindexJob);
    } else {
      Stopped(FindingKind::kStoppedJob,
              stopped + ", which cannot be rolled back (" + private_copy_->failure() +
                  "); the check reads the database as the program left it",
              journal, kRepairJob, true);
    }
  }

  // What keeps the jobs that a finding may name from running on these
  // files now, learnt before the first finding: each finding then names its
  // job with what must come first, or what to do instead.
  void LearnWhatJobsNeed() {
    text_missing_ = !job_.dos.FileExists(files_.text);
    database_read_only_ = job_.dos.FileExists(database_) && job_.dos.IsReadOnly(database_);
    copies_full_ = std::all_of(files_.damaged_copies.begin(), files_.damaged_copies.end(),
                               [&](const std::string& name) { return job_.dos.FileExists(name); });
  }

  // What a finding's line says after what it found: its job, with what must
  // come first when the job would refuse now, or what to do instead.
  std::string Advice(const Finding& finding) const {
    if (!finding.instead.empty()) return finding.instead;
    const std::string& job = finding.mending_job;
    if (job.empty()) return {};
    std::vector<std::string> first;
    if ((job == kRepairJob || job == kRebuildMessageJob) && text_missing_) {
      first.push_back("the text file is back");
    }
    // The message file rebuild writes ".FL~" and keeps the old text file
    // as ".FB~": it refuses while another database's are there.
    if (job == kRebuildMessageJob && !unplaced_.empty()) {
      std::string names;
      for (std::size_t i = 0; i < unplaced_.size(); ++i) {
        names += (i == 0 ? "" : " and ") + unplaced_[i];
      }
      first.push_back(names + (unplaced_.size() == 1 ? " is" : " are") + " gone");
    }
    // DOS's read-only attribute: every job refuses the database.
    if (database_read_only_) first.push_back("the database is no longer read-only");
    if (jobs_stop_on_schema_ && job != kRepairJob) {
      first.push_back(std::string(kRepairJob) + " has mended the database");
    }
    if (job == kRepairJob && copies_full_) {
      first.push_back("the ten damaged databases it kept (" + files_.damaged_copies.front() +
                      " and the others) are moved away");
    }
    std::string advice = "run " + job;
    for (std::size_t i = 0; i < first.size(); ++i)
      advice += (i == 0 ? " once " : " and ") + first[i];
    return advice;
  }

  // True when the repair would find nothing to save: it reads the file page
  // by page, as this does, and refuses when not one record comes, or when
  // they are of the earlier layout.
  bool NothingToSave() { return !files::PagesHoldMessageRecords(job_, database_); }

  // The tables of a database that is recognised hold no record at all: the
  // first count that is not 0 answers, so a sound file costs one count of
  // its one master record.
  bool TablesEmpty() {
    for (const std::string_view table : {files::kMasterTable, files::kConferenceTable,
                                         files::kHeaderTable, files::kCrossRefTable}) {
      try {
        if (store_.HasTable(database_, table) && store_.CountRecords(database_, table) > 0) {
          return false;
        }
      } catch (const DosError& error) {
        if (error.kind() == ErrorKind::kFileInUse) throw;
        return false;  // the walks say what kept it from being counted
      }
    }
    return true;
  }

  // Damage of the database as a whole, that the repair mends unless it
  // would find nothing to save.
  void DatabaseDamage(Finding finding, const std::string& what) {
    if (NothingToSave()) {
      finding.mending_job.clear();
      finding.instead = NothingToSaveAdvice();
    }
    Damage(std::move(finding), what);
  }

  // A message database of the current layout goes on to be checked; one of
  // the earlier layout, a file that is no database and a database that is
  // no message database are each one finding. A missing one is raised.
  bool RecogniseDatabase() {
    try {
      files::RequireMessageDatabase(job_, database_, files::RecordLayouts::kCurrent);
      if (const auto refusal = SchemaRefusal()) {
        // Read as far as it goes, the rest is still checked, and every
        // finding names the one job that can open the file.
        jobs_stop_on_schema_ = true;
        Finding finding = At(FindingKind::kDatabase, std::string(store::kSchemaTree), kRepairJob);
        finding.page = 1;
        DatabaseDamage(
            std::move(finding),
            SchemaDamageText("The list of tables and indexes of the database", *refusal));
      }
      return true;
    } catch (const DosError& error) {
      if (error.kind() == ErrorKind::kDatabaseDamaged) {
        // The list of tables and indexes, whose tree starts in page 1,
        // cannot be read; the repair reads the pages without it.
        Finding finding = At(FindingKind::kDatabase, std::string(store::kSchemaTree), kRepairJob);
        finding.page = 1;
        DatabaseDamage(std::move(finding),
                       "The list of tables and indexes of the database, from page 1 on, cannot be "
                       "read (" +
                           error.message() + ")");
        return false;
      }
      if (error.kind() != ErrorKind::kNotAMessageDatabase) throw;
      if (job_.dos.FileSize(database_) == 0) {
        Finding finding = At(FindingKind::kDatabase, "", "");
        finding.instead = NothingToSaveAdvice();
        Damage(std::move(finding), "The message database is an empty file (0 bytes)");
        return false;
      }
      if (store_.Probe(database_) == store::FileState::kNotADatabase) {
        // The first page says what the file is: damaged, or never one.
        Finding finding = At(FindingKind::kDatabase, "", kRepairJob);
        finding.page = 1;
        DatabaseDamage(std::move(finding), error.message() + ", or its first page is damaged");
        return false;
      }
      try {
        files::RequireMessageDatabase(job_, database_, files::RecordLayouts::kEarlier);
      } catch (const DosError& earlier) {
        if (earlier.kind() != ErrorKind::kNotAMessageDatabase) throw;
        DatabaseDamage(At(FindingKind::kTable, "", kRepairJob), error.message());
        return false;
      }
      if (const auto refusal = SchemaRefusal()) {
        // Special stops on it, and the repair reads only the current layout.
        Finding finding = At(FindingKind::kEarlierLayout, std::string(store::kSchemaTree), "");
        finding.page = 1;
        finding.instead =
            "restore it from a backup: Special, which converts the earlier record "
            "layout, stops on it, and the repair reads only the current one";
        Damage(std::move(finding),
               SchemaDamageText("The message database has the earlier record layout, and its list "
                                "of tables and indexes",
                                *refusal));
        return false;
      }
      Damage(At(FindingKind::kEarlierLayout, "", kSpecialJob),
             "The message database has the earlier record layout, which Special converts");
      return false;
    }
  }

  // What the jobs meet where the check reads the list of tables and indexes
  // as far as it goes: a list that names pages past the end of the file, or
  // that does not parse, stops every job that opens the file as SQLite does.
  std::optional<std::string> SchemaRefusal() {
    try {
      store_.RequireSchemaAsJobsReadIt(database_);
    } catch (const DosError& error) {
      if (error.kind() == ErrorKind::kDatabaseDamaged ||
          error.kind() == ErrorKind::kNotADatabaseFile) {
        return error.message();
      }
      if (error.kind() == ErrorKind::kFileInUse) throw;
    }
    return std::nullopt;
  }
  static std::string SchemaDamageText(const std::string& list, const std::string& refusal) {
    return list +
           ", from page 1 on, is damaged: the check reads it as far as it goes, and every job "
           "but the repair stops on it (" +
           refusal + ")";
  }

  CheckReport Finish() {
    std::vector<const Finding*> damage;
    std::vector<const Finding*> notes;
    for (const Finding& finding : found_) (finding.damage ? damage : notes).push_back(&finding);
    const auto stopped_damage = std::count_if(
        stopped_.begin(), stopped_.end(), [](const Finding& finding) { return finding.damage; });
    report_.damaged = static_cast<std::int64_t>(damage.size()) + stopped_damage;
    report_.noted = static_cast<std::int64_t>(notes.size() + stopped_.size()) - stopped_damage;
    for (const Finding& finding : stopped_) {
      report_.stopped.push_back(finding.line);
      if (!finding.damage) CountNote(finding.kind);
    }
    for (const Finding* finding : notes) CountNote(finding->kind);
    const auto advice = [this](const Finding& finding) { return Advice(finding); };
    report_.damage = FoldedLines(damage, advice);
    report_.notes = NoteLines(notes);
    report_.findings = std::move(stopped_);
    for (const Finding* finding : damage) report_.findings.push_back(*finding);
    for (const Finding* finding : notes) report_.findings.push_back(*finding);
    found_.clear();
    if (job_.ui.message_sink != nullptr) {
      job_.ui.message_sink->ShowMessageLines(output_ == CheckOutput::kJson ? report_.JsonLines()
                                                                           : report_.Lines());
    } else {
      CloseTables();
      PageThroughLines(job_.ui, report_.Lines());
    }
    return std::move(report_);
  }

  // A finding about the database, of table `table`.
  Finding At(FindingKind kind, const std::string& table, const char* job) const {
    Finding finding;
    finding.kind = kind;
    finding.table = table;
    finding.file = database_;
    finding.mending_job = job;
    return finding;
  }

  void Damage(Finding finding, const std::string& what) {
    finding.damage = true;
    // Where every other job stops, the repair mends what they would: it
    // makes every index anew, and mends keys, bodies and counters.
    if (jobs_stop_on_schema_ && !finding.mending_job.empty()) finding.mending_job = kRepairJob;
    if (nothing_to_save_ && finding.mending_job == kRepairJob) {
      finding.mending_job.clear();
      finding.instead = NothingToSaveAdvice();
    }
    finding.line = LineOf(what, Advice(finding), finding.file);
    found_.push_back(std::move(finding));
  }
  void Note(Finding finding, const std::string& what) {
    finding.damage = false;
    finding.line = LineOf(what, Advice(finding), finding.file);
    found_.push_back(std::move(finding));
  }

  void CountNote(FindingKind kind) {
    auto& counts = report_.notes_by_kind;
    const auto found = std::find_if(counts.begin(), counts.end(),
                                    [&](const auto& count) { return count.first == kind; });
    if (found == counts.end()) {
      counts.emplace_back(kind, 1);
    } else {
      ++found->second;
    }
  }

  // One line per kind of note, in the order the kinds first occur: the
  // note itself when it is the only one, else a line that counts them all
  // (what the message file rebuild tidies is one line however many
  // conferences it recounts), so that the verdict stays on the first screen.
  std::vector<std::string> NoteLines(const std::vector<const Finding*>& notes) const {
    std::vector<std::string> lines;
    std::vector<FindingKind> kinds;
    for (const Finding* note : notes) {
      if (std::find(kinds.begin(), kinds.end(), note->kind) == kinds.end()) {
        kinds.push_back(note->kind);
      }
    }
    for (const FindingKind kind : kinds) {
      std::vector<const Finding*> of_kind;
      std::copy_if(notes.begin(), notes.end(), std::back_inserter(of_kind),
                   [&](const Finding* note) { return note->kind == kind; });
      if (of_kind.size() == 1) {
        lines.push_back(of_kind.front()->line);
      } else if (kind == FindingKind::kRebuildTidies && !rebuild_line_.empty()) {
        lines.push_back(rebuild_line_);
      } else {
        const auto folded =
            FoldedLines(of_kind, [this](const Finding& finding) { return Advice(finding); });
        lines.insert(lines.end(), folded.begin(), folded.end());
      }
    }
    return lines;
  }

  // At a terminal, row 25 shows the share of the whole check with the time
  // left: the header walk, the cross-reference walk, then what the
  // integrity check takes beyond them. A table that is missing or cannot
  // be counted weighs nothing.
  void StartProgress() {
    if (!at_terminal_) return;
    const auto count = [&](const char* table) -> std::int64_t {
      try {
        return store_.CountRecords(database_, table);
      } catch (const DosError& error) {
        // The walks meet whatever kept it from being counted.
        if (error.kind() == ErrorKind::kFileInUse) throw;
        return 0;
      }
    };
    const std::int64_t headers = count("MainHdr");
    header_units_ = headers;
    const std::int64_t cross_references = count("AltHdr");
    walks_weight_ = static_cast<double>(headers) * kHeaderCost +
                    static_cast<double>(cross_references) * kCrossRefCost;
    progress_.emplace(job_, std::vector<files::ProgressPhase>{
                                {"MainHdr", headers, kHeaderCost},
                                {"AltHdr", cross_references, kCrossRefCost},
                                {"Integrity check", headers, kIntegrityWaitCost, false}});
    walks_started_ms_ = job_.clock.SteadyMs();
  }
  void BeginPhase(const char* phase) {
    if (progress_) progress_->Begin(phase);
  }
  void AdvancePhase(std::int64_t done, bool phase_done) {
    if (progress_ && (phase_done || done % kProgressStep == 0)) progress_->Advance(done);
  }

  // A file too damaged to read on ends the pass over `table` that met it;
  // the handle closes, and the passes after it still run.
  void Guarded(const char* table, int handle, const std::function<void()>& pass) {
    records_read_ = 0;
    keyed_record_ = nullptr;
    try {
      pass();
    } catch (const DosError& error) {
      if (error.kind() != ErrorKind::kDatabaseDamaged) throw;
      store_.Close({handle});
      pass_stopped_ = true;
      Finding finding = At(FindingKind::kIntegrity, table, kRepairJob);
      finding.key = LastKey();
      std::string what = "Reading table " + std::string(table) + " stopped after " +
                         Plural(records_read_, "record", "records");
      if (!finding.key.empty()) what += ", the last " + finding.key;
      Damage(std::move(finding), what + ": " + error.message());
    }
  }

  // The record buffer a pass reads into and the fields that name its
  // records in findings.
  void KeyedBy(const store::Record& record, std::initializer_list<int> fields) {
    keyed_record_ = &record;
    key_fields_.assign(fields.begin(), fields.end());
  }

  // "CNUM 1, MNUM 5" of the record read last, as read; empty before one.
  std::string LastKey() const {
    if (keyed_record_ == nullptr || records_read_ == 0) return {};
    std::string key;
    for (const int field : key_fields_) {
      if (!key.empty()) key += ", ";
      key += keyed_record_->layout().field(field).name + " " +
             FieldText(*keyed_record_, unfit_, field);
    }
    return key;
  }

  // Retrieves the current record, and its values that do not fit their
  // fields as damage named with the record's position and key. The rest of
  // the check, like the jobs, goes on with the store's reading of them.
  void Retrieve(int handle, store::Record& record, const char* table) {
    ++records_read_;
    unfit_.clear();
    store_.RetrieveAsFound(handle, record, unfit_);
    if (!unfit_.empty()) Unfit(record, unfit_, table, handle);
  }

  void Unfit(const store::Record& record, const std::vector<store::UnfitValue>& unfit,
             const char* table, int handle) {
    Finding finding = At(FindingKind::kValue, table, kRepairJob);
    finding.record = store_.Position(handle);
    finding.key = LastKey();
    const std::string& key = finding.key;
    std::string what = "Record " + std::to_string(finding.record) + " of table " + table;
    if (!key.empty()) what += " (" + key + ")";
    what += ":";
    for (std::size_t i = 0; i < unfit.size(); ++i) {
      const store::Field& field = record.layout().field(unfit[i].field);
      what += std::string(i == 0 ? " " : ", ") + "field " + field.name + " " +
              store::Layout::DeclaredType(field) + " holds " + unfit[i].found;
    }
    Damage(std::move(finding), what);
  }

  // A number field as read, or what it holds when that does not fit.
  static std::string FieldText(const store::Record& record,
                               const std::vector<store::UnfitValue>& unfit, int field) {
    for (const store::UnfitValue& value : unfit) {
      if (value.field != field) continue;
      constexpr std::string_view kInteger = "the integer ";
      return value.found.rfind(kInteger, 0) == 0 ? value.found.substr(kInteger.size())
                                                 : value.found;
    }
    return std::to_string(record.Int(field));
  }

  // True when no finding names an index; each names its page where SQLite
  // gives one.
  bool CheckIntegrity(std::future<std::vector<store::IntegrityProblem>>& integrity) {
    bool indexes_sound = true;
    try {
      // At a terminal the wait for it moves the share on as far as the
      // walks' pace says it should have come, short of its end.
      BeginPhase("Integrity check");
      const std::int64_t waiting_since_ms = job_.clock.SteadyMs();
      const double expected_wait_ms =
          walks_weight_ > 0
              ? static_cast<double>(waiting_since_ms - walks_started_ms_) *
                    static_cast<double>(header_units_) * kIntegrityWaitCost / walks_weight_
              : 0;
      while (progress_ && integrity.wait_for(std::chrono::milliseconds(
                              files::JobProgress::kDrawEveryMs)) != std::future_status::ready) {
        const double waited_ms = static_cast<double>(job_.clock.SteadyMs() - waiting_since_ms);
        const double share =
            expected_wait_ms > 0 ? std::min(waited_ms / expected_wait_ms, 0.95) : 0.95;
        progress_->Advance(static_cast<std::int64_t>(share * static_cast<double>(header_units_)));
      }
      for (const store::IntegrityProblem& problem : integrity.get()) {
        // A repeated key stays repeated however the index is made again.
        const bool index_only =
            problem.in_index && problem.text.find("non-unique") == std::string::npos;
        if (problem.in_index || problem.object.empty()) indexes_sound = false;
        Finding finding =
            At(FindingKind::kIntegrity, problem.table, index_only ? kRebuildHeaderJob : kRepairJob);
        finding.page = problem.page;
        finding.record = problem.row;
        std::string what = "Integrity check";
        if (!problem.object.empty()) {
          what += std::string(problem.in_index ? ", index " : ", table ") + problem.object;
        }
        if (problem.page != 0) what += ", page " + std::to_string(problem.page);
        Damage(std::move(finding), what + ": " + problem.text);
      }
    } catch (const DosError& error) {
      if (error.kind() != ErrorKind::kDatabaseDamaged) throw;
      indexes_sound = false;
      Damage(At(FindingKind::kIntegrity, "", kRepairJob),
             "Integrity check stopped: " + error.message());
    }
    return indexes_sound;
  }

  // "MasterRec" holds exactly one record, of values that fit.
  void CheckMasterRecords() {
    Guarded("MasterRec", kMasterHandle, [&] {
      store::Record& master = job_.buffers.master;
      store_.Open(kMasterHandle, database_, "MasterRec", files::MasterLayout(),
                  store::Access::kExisting);
      std::int64_t records = 0;
      for (store_.MoveFirst(kMasterHandle); !store_.AtEnd(kMasterHandle);
           store_.MoveNext(kMasterHandle)) {
        ++records;
        Retrieve(kMasterHandle, master, "MasterRec");
      }
      store_.Close({kMasterHandle});
      if (records == 0) {
        Damage(At(FindingKind::kTable, "MasterRec", kRepairJob), "Table MasterRec holds no record");
      } else if (records > 1) {
        Damage(At(FindingKind::kTable, "MasterRec", kRepairJob),
               "Table MasterRec holds " + Thousands(records) + " records instead of one");
      }
    });
  }

  // True when the table is there in its layout.
  bool CheckTable(const char* table, const store::Layout& layout) {
    switch (store_.TableLayout(database_, table, layout)) {
      case store::TableState::kMissing:
        Damage(At(FindingKind::kTable, table, kRepairJob),
               "Table " + std::string(table) + " is missing");
        return false;
      case store::TableState::kOtherLayout:
        Damage(At(FindingKind::kTable, table, kRepairJob),
               "Table " + std::string(table) + " does not have the record layout asked for");
        return false;
      case store::TableState::kSameLayout:
        break;
    }
    return true;
  }

  // Every index of `defined` is there as defined. True when the table's
  // "MessIndex" is, so that a pass can follow it.
  bool CheckIndexes(const std::string& table, const std::vector<store::StoredIndex>& defined) {
    const std::vector<store::StoredIndex> stored = store_.IndexDefinitions(database_, table);
    bool key_order = false;
    for (const store::StoredIndex& definition : defined) {
      const std::string name = table + "." + std::string(definition.name);
      const auto found = std::find_if(stored.begin(), stored.end(), [&](const auto& index) {
        return CompareNoCase(index.name, definition.name) == 0;
      });
      if (found == stored.end()) {
        Damage(At(FindingKind::kIndex, table, kReindexJob), "Index " + name + " is missing");
        continue;
      }
      if (found->unique != definition.unique || !SameColumns(definition.columns, found->columns)) {
        Damage(At(FindingKind::kIndex, table, kReindexJob),
               "Index " + name + " is " + IndexText(found->unique, found->columns) +
                   " instead of " + IndexText(definition.unique, definition.columns));
        continue;
      }
      if (definition.name == "MessIndex") key_order = true;
    }
    return key_order;
  }

  // No job makes the text file again: the headers point into it. The
  // previous one that a message file rebuild kept is the nearest there is.
  void CheckTextFile() {
    text_exists_ = job_.dos.FileExists(files_.text);
    if (!text_exists_) {
      Finding finding = At(FindingKind::kTextFile, "", "");
      finding.file = files_.text;
      finding.instead = "restore it from a backup, or run " + std::string(kNewDatabaseJob) +
                        " for a new, empty database and text file";
      if (job_.dos.FileExists(files_.previous_text)) {
        finding.instead = "the previous one, " + files_.previous_text +
                          ", is still there: give it the name of the text file to use it, or " +
                          finding.instead;
      }
      Damage(std::move(finding), dos::MessageOf(ErrorKind::kTextFileNotFound));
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
    KeyedBy(conference, {CONFNO});
    store_.Open(kConferenceHandle, database_, "ConfHdr", files::ConferenceLayout(),
                store::Access::kExisting);
    std::vector<Key> used;  // (RECTYPE, CONFNO)
    std::int64_t records = 0;
    for (store_.MoveFirst(kConferenceHandle); !store_.AtEnd(kConferenceHandle);
         store_.MoveNext(kConferenceHandle)) {
      ++records;
      Retrieve(kConferenceHandle, conference, "ConfHdr");
      const std::int32_t number = conference.Int(CONFNO);
      used.push_back({conference.Int(RECTYPE), number});
      counters_.try_emplace(number, Counters{conference.Int(NEW), conference.Int(ARCHIVED),
                                             conference.Int(DELETED), conference.Int(TOTALMSGS)});
    }
    store_.Close({kConferenceHandle});
    if (records == 0) {
      // The rebuild starts from the first conference and stops without one.
      Damage(At(FindingKind::kTable, "ConfHdr", kRepairJob), "Table ConfHdr holds no conference");
    }
    ReportRepeats(used, "Conferences", "ConfHdr", "UsedConf", [](const Key& key) {
      return "RECTYPE " + std::to_string(key.conference) + ", CONFNO " +
             std::to_string(key.message);
    });
  }

  // The pass over the headers. A walk in key order keeps nothing per header
  // unless it meets what only the sorts in memory answer as before: keys out
  // of order, values that do not fit (the store's reading of them is not
  // what SQLite orders and finds) or damage. Then it is made again, keeping
  // every key and body, with the same findings.
  void HeaderPass(bool in_key_order) {
    const std::size_t found_before = found_.size();
    const auto counts_before = rebuild_counts_;
    const bool stopped_before = pass_stopped_;
    collected_ = !in_key_order;
    pass_stopped_ = false;
    Guarded("MainHdr", kHeaderHandle, [&] { ReadHeaders(in_key_order); });
    const bool stopped = pass_stopped_;
    pass_stopped_ = stopped_before || stopped;
    if (collected_ || !(stream_.keys_out_of_order || stream_.unfit || stopped)) return;
    found_.erase(found_.begin() + static_cast<std::ptrdiff_t>(found_before), found_.end());
    rebuild_counts_ = counts_before;
    pass_stopped_ = stopped_before;
    removed_headers_ = 0;
    stream_ = {};
    collected_ = true;
    Guarded("MainHdr", kHeaderHandle, [&] { ReadHeaders(in_key_order); });
  }

  static HeaderFate FateOfHeader(const store::Record& header) {
    using namespace files::hdr;
    return FateOf(header.Int(RECTYPE), header.Int(CNUM), header.Int(MNUM), header.Text(STATUS)[0],
                  header.Int(EXPDATE));
  }

  // One walk over the headers: their keys, their bodies, and what the
  // message file rebuild would do with each (the same rules as the rebuild).
  void ReadHeaders(bool in_key_order) {
    using namespace files::hdr;
    store::Record& header = job_.buffers.header;
    KeyedBy(header, {CNUM, MNUM});
    stream_.kept_coverage = Coverage(text_length_);
    BeginPhase("MainHdr");
    store_.Open(kHeaderHandle, database_, "MainHdr", files::HeaderLayout(),
                store::Access::kExisting);
    if (in_key_order) {
      store_.SetIndex(kHeaderHandle, "MessIndex");
    } else {
      store_.MoveFirst(kHeaderHandle);
    }
    for (; !store_.AtEnd(kHeaderHandle); store_.MoveNext(kHeaderHandle)) {
      AdvancePhase(records_read_, false);
      Retrieve(kHeaderHandle, header, "MainHdr");
      if (!unfit_.empty()) stream_.unfit = true;
      const Key key{header.Int(CNUM), header.Int(MNUM)};
      rebuild_counts_.try_emplace(key.conference);  // the rebuild recounts it
      const auto [passed_over, removed] = FateOfHeader(header);
      const std::int32_t expiry = header.Int(EXPDATE);
      if (collected_) {
        keys_.push_back({key, !removed});
      } else {
        StreamKey(key);
      }
      if (removed) {
        ++removed_headers_;
      } else if (!passed_over) {
        Counters& counts = rebuild_counts_[key.conference];
        if (expiry == 0) ++counts.archived;
        if (expiry == 1) ++counts.new_count;
        ++counts.total;
      }
      CheckBody(key, header.Int(MPTR), header.Int(MLEN), !removed);
    }
    AdvancePhase(records_read_, true);
    store_.Close({kHeaderHandle});
  }

  Finding BodyFinding(const Key& key, std::int64_t start, std::int64_t end) const {
    Finding finding = At(FindingKind::kBodyOutside, "MainHdr", kRebuildMessageJob);
    finding.key = KeyText(key);
    finding.file = files_.text;
    finding.first_byte = start + 1;
    finding.last_byte = end;
    return finding;
  }

  static std::string BytesText(std::int64_t start, std::int64_t end) {
    return "bytes " + std::to_string(start + 1) + " to " + std::to_string(end);
  }

  void CheckBody(const Key& key, std::int32_t position, std::int32_t length, bool kept) {
    const std::string where = "body of message " + KeyText(key) + " at MPTR " +
                              std::to_string(position) + ", MLEN " + std::to_string(length);
    const std::int64_t start = static_cast<std::int64_t>(position) - 1;
    if (length < 0) {
      Finding finding = BodyFinding(key, start, start);
      finding.first_byte = 0;
      finding.last_byte = 0;
      Damage(std::move(finding), "The " + where + " has a negative length");
      return;
    }
    if (length == 0) return;  // an empty body lies nowhere
    const std::int64_t end = start + length;
    if (position < 1 || (text_exists_ && end > text_length_)) {
      Damage(BodyFinding(key, start, end), "The " + where + " (" + BytesText(start, end) +
                                               ") lies outside the text file of " +
                                               Plural(text_length_, "byte", "bytes"));
    }
    if (position < 1) return;
    if (collected_) {
      bodies_.push_back({start, end, key, kept});
    } else if (!stream_.bodies_out_of_order) {
      const Body body{start, end, key, kept};
      if (stream_.last_body &&
          std::pair(start, end) < std::pair(stream_.last_body->start, stream_.last_body->end)) {
        stream_.bodies_out_of_order = true;
        stream_.overlaps.clear();
        return;
      }
      stream_.last_body = body;
      stream_.overlap_finder.Add(body, stream_.overlaps);
      if (kept) stream_.kept_coverage.Add(start, end);
    }
  }

  // A key of the walk in key order: the same key again makes a run, a
  // smaller one ends the streaming.
  void StreamKey(const Key& key) {
    if (stream_.keys_out_of_order) return;
    if (stream_.run_length > 0 && key < stream_.run_key) {
      stream_.keys_out_of_order = true;
      return;
    }
    if (stream_.run_length > 0 && key == stream_.run_key) {
      ++stream_.run_length;
      return;
    }
    EndKeyRun();
    stream_.run_key = key;
    stream_.run_length = 1;
  }

  void EndKeyRun() {
    if (stream_.run_length > 1) stream_.repeats.push_back({stream_.run_key, stream_.run_length});
    stream_.run_length = 0;
  }

  void RepeatFinding(const char* records, const char* table, const char* index,
                     const std::string& key, std::int64_t times) {
    Finding finding = At(FindingKind::kRepeatedKey, table, kRepairJob);
    finding.key = key;
    Damage(std::move(finding), std::string(records) + " repeat the key of unique index " + table +
                                   "." + index + ": " + key + " (" + Thousands(times) + " times)");
  }

  // Sorted by start, a body overlaps an earlier one exactly when it starts
  // before the furthest end seen so far.
  class OverlapFinder {
   public:
    void Add(const Body& body, std::vector<std::pair<Body, Body>>& overlaps) {
      if (furthest_ && body.start < furthest_->end) overlaps.emplace_back(body, *furthest_);
      if (!furthest_ || body.end > furthest_->end) furthest_ = body;
    }

   private:
    std::optional<Body> furthest_;
  };

  void OverlapFinding(const Body& body, const Body& furthest) {
    Finding finding = BodyFinding(body.key, body.start, body.end);
    finding.kind = FindingKind::kBodyOverlap;
    Damage(std::move(finding), "The body of message " + KeyText(body.key) + " at MPTR " +
                                   std::to_string(body.start + 1) + ", MLEN " +
                                   std::to_string(body.end - body.start) +
                                   " overlaps that of message " + KeyText(furthest.key) +
                                   " at MPTR " + std::to_string(furthest.start + 1) + ", MLEN " +
                                   std::to_string(furthest.end - furthest.start) + " in " +
                                   BytesText(body.start, std::min(body.end, furthest.end)));
  }

  // Every unique index of a header table holds CNUM and MNUM, so a header
  // that repeats the key of one of them repeats the key of "MessIndex".
  void FindRepeatedHeaderKeys() {
    if (!collected_) {
      EndKeyRun();
      for (const auto& [key, times] : stream_.repeats) {
        RepeatFinding("Headers", "MainHdr", "MessIndex", KeyText(key), times);
      }
      return;
    }
    std::vector<Key> keys;
    keys.reserve(keys_.size());
    for (const HeaderKey& header : keys_) keys.push_back(header.key);
    ReportRepeats(keys, "Headers", "MainHdr", "MessIndex", KeyText);
    // The survivors are looked up by key in the cross-reference pass.
    if (!std::is_sorted(keys_.begin(), keys_.end(), ByKey)) {
      std::sort(keys_.begin(), keys_.end(), ByKey);
    }
  }

  static bool ByKey(const HeaderKey& a, const HeaderKey& b) { return a.key < b.key; }

  // Keys that occur more than once in a unique index, one finding per key.
  template <typename Item, typename Text>
  void ReportRepeats(std::vector<Item>& keys, const char* records, const char* table,
                     const char* index, Text text) {
    if (!std::is_sorted(keys.begin(), keys.end())) std::sort(keys.begin(), keys.end());
    for (auto run = keys.begin(); run != keys.end();) {
      const auto next = std::find_if(run, keys.end(), [&](const Item& k) { return k != *run; });
      if (next - run > 1) RepeatFinding(records, table, index, text(*run), next - run);
      run = next;
    }
  }

  // Ties (bodies of the same bytes) go in the order of the walk, which in
  // key order is that of the second reading too. The bytes that the kept
  // headers' bodies cover are counted from the same bodies in the same order.
  void FindOverlappingBodies() {
    std::vector<std::pair<Body, Body>> overlaps;
    OverlapFinder finder;
    Coverage kept(text_length_);
    if (collected_) {
      std::stable_sort(bodies_.begin(), bodies_.end(), [](const Body& a, const Body& b) {
        return std::pair(a.start, a.end) < std::pair(b.start, b.end);
      });
      for (const Body& body : bodies_) {
        finder.Add(body, overlaps);
        if (body.kept) kept.Add(body.start, body.end);
      }
      bodies_.clear();
      bodies_.shrink_to_fit();
    } else if (!stream_.bodies_out_of_order) {
      overlaps = std::move(stream_.overlaps);
      kept = stream_.kept_coverage;
    } else {
      // The walk met no value that does not fit, so SQLite's values are the
      // store's reading of them. Bodies written back to back in the order
      // the headers were stored come in file order in stored order, which
      // needs no sort; else SQLite's sorter orders them, ties in key order.
      using namespace files::hdr;
      const store::Layout& layout = files::HeaderLayout();
      const std::array<std::string_view, 7> columns{
          layout.field(MPTR).name,   layout.field(MLEN).name,    layout.field(CNUM).name,
          layout.field(MNUM).name,   layout.field(RECTYPE).name, layout.field(STATUS).name,
          layout.field(EXPDATE).name};
      const std::span<const std::string_view> order(columns.data(), 4);
      bool in_file_order = true;
      std::optional<std::pair<std::int64_t, std::int64_t>> last;
      const auto add = [&](std::span<const std::int64_t> row, bool check_order) {
        const std::int64_t position = row[0], length = row[1];
        if (!in_file_order || position < 1 || length <= 0) return;
        const Key key{static_cast<std::int32_t>(row[2]), static_cast<std::int32_t>(row[3])};
        const bool removed = FateOf(static_cast<std::int32_t>(row[4]), key.conference, key.message,
                                    static_cast<char>(row[5]), static_cast<std::int32_t>(row[6]))
                                 .removed;
        const Body body{position - 1, position - 1 + length, key, !removed};
        // Strictly: ties would come in stored order, not in key order.
        if (check_order && last && std::pair(body.start, body.end) <= *last) {
          in_file_order = false;
          return;
        }
        last = std::pair(body.start, body.end);
        finder.Add(body, overlaps);
        if (body.kept) kept.Add(body.start, body.end);
      };
      const std::string table(files::kHeaderTable);
      store_.ForEachInOrder(database_, table, columns, std::span<const std::string_view>(),
                            [&](std::span<const std::int64_t> row) { add(row, true); });
      if (!in_file_order) {
        overlaps.clear();
        finder = {};
        kept = Coverage(text_length_);
        in_file_order = true;
        store_.ForEachInOrder(database_, table, columns, order,
                              [&](std::span<const std::int64_t> row) { add(row, false); });
      }
    }
    kept_bytes_ = kept.covered();
    for (const auto& [body, furthest] : overlaps) OverlapFinding(body, furthest);
  }

  // The pass over the cross-references. Like the header pass, a walk in key
  // order keeps only the cross-references of one key; should the keys come
  // out of order, it is made again keeping every one.
  void CrossReferencePass(bool in_key_order) {
    const std::size_t found_before = found_.size();
    const auto counts_before = rebuild_counts_;
    const std::int64_t missing_before = orphans_missing_, removed_before = orphans_removed_;
    const bool stopped_before = pass_stopped_;
    cross_keys_out_of_order_ = false;
    Guarded("AltHdr", kCrossRefHandle, [&] { ReadCrossReferences(in_key_order, !in_key_order); });
    store_.Close({kHeaderHandle});
    if (!in_key_order || !cross_keys_out_of_order_) return;
    found_.erase(found_.begin() + static_cast<std::ptrdiff_t>(found_before), found_.end());
    rebuild_counts_ = counts_before;
    orphans_missing_ = missing_before;
    orphans_removed_ = removed_before;
    pass_stopped_ = stopped_before;
    Guarded("AltHdr", kCrossRefHandle, [&] { ReadCrossReferences(in_key_order, true); });
    store_.Close({kHeaderHandle});
  }

  enum class HeaderLookup { kMissing, kRemoved, kKept };

  // Whether the header a cross-reference names is there, and whether any
  // header of that key stays after the message file rebuild: from the keys
  // in memory, else from "MessIndex", which the header pass found sound.
  HeaderLookup LookUpHeader(const Key& key) {
    if (collected_) {
      const auto [first, last] =
          std::equal_range(keys_.begin(), keys_.end(), HeaderKey{key, false}, ByKey);
      if (first == last) return HeaderLookup::kMissing;
      return std::any_of(first, last, [](const HeaderKey& h) { return h.survives; })
                 ? HeaderLookup::kKept
                 : HeaderLookup::kRemoved;
    }
    using namespace files::hdr;
    store::Record& header = job_.buffers.header;
    if (!store_.IsOpen(kHeaderHandle)) {
      store_.Open(kHeaderHandle, database_, "MainHdr", files::HeaderLayout(),
                  store::Access::kExisting);
      store_.SetIndex(kHeaderHandle, "MessIndex");
    }
    HeaderLookup found = HeaderLookup::kMissing;
    for (store_.SeekEqual(kHeaderHandle, {key.conference, key.message});
         !store_.AtEnd(kHeaderHandle); store_.MoveNext(kHeaderHandle)) {
      lookup_unfit_.clear();
      store_.RetrieveAsFound(kHeaderHandle, header, lookup_unfit_);
      if (Key{header.Int(CNUM), header.Int(MNUM)} != key) break;
      if (!FateOfHeader(header).removed) return HeaderLookup::kKept;
      found = HeaderLookup::kRemoved;
    }
    return found;
  }

  // The keys of "PrimeIndex", and what the rebuild does with each
  // cross-reference into a conference that has a record: one whose message
  // is gone, or goes with the rebuild, is removed; the others count.
  void ReadCrossReferences(bool in_key_order, bool keep_all) {
    using namespace files::xref;
    store::Record& cross_reference = job_.buffers.cross_reference;
    KeyedBy(cross_reference, {CNUM, MNUM, CONFNO});
    BeginPhase("AltHdr");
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
    const auto prime_text = [](const PrimeKey& k) {
      return KeyText(k.message) + ", CONFNO " + std::to_string(k.listed_in);
    };
    std::vector<PrimeKey> prime;  // every one, when kept
    // Walking in key order: the conferences of the current key, and the
    // repeated keys found so far with their counts.
    Key run_key;
    std::vector<std::int32_t> run_listed_in;
    std::vector<std::pair<PrimeKey, std::int64_t>> repeats;
    const auto end_run = [&] {
      std::sort(run_listed_in.begin(), run_listed_in.end());
      for (auto run = run_listed_in.begin(); run != run_listed_in.end();) {
        const auto next = std::find_if(run, run_listed_in.end(), [&](auto n) { return n != *run; });
        if (next - run > 1) repeats.push_back({{run_key, *run}, next - run});
        run = next;
      }
      run_listed_in.clear();
    };
    for (; !store_.AtEnd(kCrossRefHandle); store_.MoveNext(kCrossRefHandle)) {
      AdvancePhase(records_read_, false);
      Retrieve(kCrossRefHandle, cross_reference, "AltHdr");
      const Key key{cross_reference.Int(CNUM), cross_reference.Int(MNUM)};
      const std::int32_t listed_in = cross_reference.Int(CONFNO);
      if (keep_all) {
        prime.push_back({key, listed_in});
      } else {
        if (!run_listed_in.empty() && key < run_key) {
          cross_keys_out_of_order_ = true;
          store_.Close({kCrossRefHandle});
          return;
        }
        if (run_listed_in.empty() || key != run_key) {
          end_run();
          run_key = key;
        }
        run_listed_in.push_back(listed_in);
      }
      rebuild_counts_.try_emplace(listed_in);
      if (counters_.count(listed_in) == 0) continue;  // kept, counted nowhere
      switch (LookUpHeader(key)) {
        case HeaderLookup::kMissing:
          ++orphans_missing_;
          break;
        case HeaderLookup::kRemoved:
          ++orphans_removed_;
          break;
        case HeaderLookup::kKept:
          ++rebuild_counts_[listed_in].total;
          break;
      }
    }
    AdvancePhase(records_read_, true);
    store_.Close({kCrossRefHandle});
    if (keep_all) {
      ReportRepeats(prime, "Cross-references", "AltHdr", "PrimeIndex", prime_text);
      return;
    }
    end_run();
    for (const auto& [key, times] : repeats) {
      RepeatFinding("Cross-references", "AltHdr", "PrimeIndex", prime_text(key), times);
    }
  }

  // What the message file rebuild tidies: the headers it removes, the
  // cross-references it removes, and the conferences whose counters it
  // writes with other values (each that had a header or a cross-reference
  // and has a record, as the rebuild recounts them). Each is a note of its
  // own in the JSON lines; the text lines give them all in one (NoteLines).
  void NoteRebuild() {
    const std::string tidies = "The message file rebuild removes ";
    const auto note = [&](std::string_view table, const std::string& what) {
      Note(At(FindingKind::kRebuildTidies, std::string(table), kRebuildMessageJob), what);
    };
    const std::string headers =
        Plural(removed_headers_, "header", "headers") + " of STATUS \"D\" or \"C\" or EXPDATE -1";
    const std::string missing = Plural(orphans_missing_, "cross-reference", "cross-references") +
                                " whose message is missing";
    const std::string removed = Plural(orphans_removed_, "cross-reference", "cross-references") +
                                " whose message it removes";
    if (removed_headers_ > 0) note(files::kHeaderTable, tidies + headers);
    if (orphans_missing_ > 0) note(files::kCrossRefTable, tidies + missing);
    if (orphans_removed_ > 0) note(files::kCrossRefTable, tidies + removed);
    std::vector<std::int32_t> recounted;
    for (const auto& [number, counted] : rebuild_counts_) {
      const auto found = counters_.find(number);
      if (found == counters_.end()) continue;
      const Counters written{Clamp(counted.new_count), Clamp(counted.archived), 0,
                             Clamp(counted.total)};
      if (found->second == written) continue;
      recounted.push_back(number);
      note(files::kConferenceTable,
           "The message file rebuild recounts conference " + std::to_string(number) + " from " +
               CountersText(found->second) + " to " + CountersText(written));
    }

    std::vector<std::string> removes;
    if (removed_headers_ > 0) removes.push_back(headers);
    if (orphans_missing_ > 0 && orphans_removed_ > 0) {
      removes.push_back(
          Plural(orphans_missing_ + orphans_removed_, "cross-reference", "cross-references") +
          " (" + Thousands(orphans_missing_) + " whose message is missing, " +
          Thousands(orphans_removed_) + " whose message it removes)");
    } else if (orphans_missing_ > 0) {
      removes.push_back(missing);
    } else if (orphans_removed_ > 0) {
      removes.push_back(removed);
    }
    std::string what = "The message file rebuild";
    if (!removes.empty()) {
      what += " removes " + removes.front();
      if (removes.size() > 1) what += " and " + removes.back();
    }
    if (!recounted.empty()) {
      constexpr std::size_t kNumbersShown = 5;
      std::string numbers;
      const std::size_t shown = std::min(recounted.size(), kNumbersShown);
      for (std::size_t i = 0; i < shown; ++i) {
        const bool last = i + 1 == shown && shown == recounted.size() && shown > 1;
        numbers += (i == 0 ? "" : last ? " and " : ", ") + std::to_string(recounted[i]);
      }
      if (recounted.size() > shown) {
        numbers +=
            " and " + Thousands(static_cast<std::int64_t>(recounted.size() - shown)) + " more";
      }
      what += std::string(removes.empty() ? "" : ", and") + " recounts " +
              Plural(static_cast<std::int64_t>(recounted.size()), "conference", "conferences") +
              " (" + numbers + ")";
    }
    Finding any = At(FindingKind::kRebuildTidies, "", kRebuildMessageJob);
    rebuild_line_ = LineOf(what, Advice(any), database_);
  }

  // What the compaction would free, and its share of the text file.
  void MeasureCompaction() {
    if (!text_exists_) return;
    Compaction& compaction = report_.compaction;
    compaction.known = true;
    compaction.text_bytes = text_length_;
    compaction.free_bytes = text_length_ - kept_bytes_;
    Finding any = At(FindingKind::kRebuildTidies, "", kRebuildMessageJob);
    if (compaction.free_bytes == 0) {
      compaction.line = LineOf("The message file rebuild would free nothing of the text file's " +
                                   Plural(text_length_, "byte", "bytes"),
                               "", files_.text);
      return;
    }
    compaction.line = LineOf(
        "The message file rebuild would free " + Plural(compaction.free_bytes, "byte", "bytes") +
            ", " + Percent(compaction.free_bytes, text_length_) + " of the text file's " +
            Thousands(text_length_) + " (the bodies no kept header points at)",
        Advice(any), files_.text);
  }

  files::JobContext& job_;
  store::TableStore& store_;
  const files::ReaderFiles files_;
  const std::string database_;
  const CheckOutput output_;
  const bool at_terminal_;
  CheckReport report_;
  std::vector<Finding> stopped_;
  std::vector<Finding> found_;
  std::vector<store::UnfitValue> unfit_;
  std::int64_t records_read_ = 0;
  std::optional<files::JobProgress> progress_;  // at a terminal, once the database is recognised
  std::int64_t header_units_ = 0;               // the headers counted before the walks
  double walks_weight_ = 0;                     // of the two walks' phases
  std::int64_t walks_started_ms_ = 0;
  const store::Record* keyed_record_ = nullptr;  // the buffer of the pass under way
  std::vector<int> key_fields_;                  // the fields that name its records
  bool pass_stopped_ = false;                    // a pass met damage it could not read past

  bool text_exists_ = false;
  std::int64_t text_length_ = 0;
  std::map<std::int32_t, Counters> counters_;        // of the first record of each number
  std::map<std::int32_t, Counters> rebuild_counts_;  // what the rebuild counts
  // What the walks in key order keep: the key and body read last, and what
  // they found of repeats and overlaps.
  struct Streamed {
    bool unfit = false;  // a value that does not fit
    bool keys_out_of_order = false;
    Key run_key;
    std::int64_t run_length = 0;  // headers of run_key so far
    std::vector<std::pair<Key, std::int64_t>> repeats;
    bool bodies_out_of_order = false;
    std::optional<Body> last_body;
    OverlapFinder overlap_finder;
    std::vector<std::pair<Body, Body>> overlaps;
    Coverage kept_coverage;  // of the kept headers' bodies, while they come in file order
  } stream_;
  bool collected_ = false;  // every header key and body is kept in keys_ and bodies_
  std::vector<HeaderKey> keys_;
  std::vector<Body> bodies_;
  bool cross_keys_out_of_order_ = false;
  std::vector<store::UnfitValue> lookup_unfit_;
  std::int64_t removed_headers_ = 0;
  std::int64_t orphans_missing_ = 0;
  std::int64_t orphans_removed_ = 0;
  std::int64_t kept_bytes_ = 0;  // of the text file, covered by the kept headers' bodies
  std::string rebuild_line_;     // all that the message file rebuild tidies, in one line

  // What keeps a job from running now (LearnWhatJobsNeed).
  std::vector<std::string> unplaced_;  // work files of Message file Dir that every job leaves
  bool text_missing_ = false;
  bool database_read_only_ = false;
  bool copies_full_ = false;      // the repair has no name left to keep a damaged file under
  bool nothing_to_save_ = false;  // the repair would find no record
  // The jobs cannot read the list of tables and indexes that the check
  // reads: every job but the repair stops on the file.
  bool jobs_stop_on_schema_ = false;
  // The database and its journal rolled back, read in the database's place.
  std::optional<store::RolledBackCopy> private_copy_;
};

std::string JsonObject(const Finding& finding) {
  std::string bytes;
  if (finding.last_byte != 0) {
    bytes = std::to_string(finding.first_byte) + "-" + std::to_string(finding.last_byte);
  }
  return std::string("{\"kind\":") + Json(KindName(finding.kind)) +
         ",\"damage\":" + (finding.damage ? "true" : "false") +
         ",\"table\":" + JsonOrNull(finding.table) + ",\"key\":" + JsonOrNull(finding.key) +
         ",\"record\":" + JsonNumberOrNull(finding.record) +
         ",\"page\":" + JsonNumberOrNull(finding.page) + ",\"file\":" + JsonOrNull(finding.file) +
         ",\"bytes\":" + JsonOrNull(bytes) + ",\"message\":" + Json(finding.line) +
         ",\"mending_job\":" + JsonOrNull(finding.mending_job) +
         ",\"instead\":" + JsonOrNull(finding.instead) + "}";
}

std::string JsonObject(const Compaction& compaction, const std::string& text_file) {
  const auto number = [&](std::int64_t value) {
    return compaction.known ? std::to_string(value) : std::string("null");
  };
  std::string percent = "null";
  if (compaction.known) {
    char text[16];
    std::snprintf(text, sizeof text, "%.1f",
                  compaction.text_bytes > 0 ? 100.0 * static_cast<double>(compaction.free_bytes) /
                                                  static_cast<double>(compaction.text_bytes)
                                            : 0.0);
    percent = text;
  }
  return "{\"kind\":\"compaction\",\"file\":" + Json(text_file) +
         ",\"text_bytes\":" + number(compaction.text_bytes) +
         ",\"free_bytes\":" + number(compaction.free_bytes) + ",\"free_percent\":" + percent +
         ",\"message\":" + JsonOrNull(compaction.line) + "}";
}

// What a quiet check still says: damage, and what a stopped job left.
bool SaidWhenQuiet(const Finding& finding) {
  return finding.damage || finding.kind == FindingKind::kStoppedJob ||
         finding.kind == FindingKind::kWorkFile;
}

}  // namespace

const char* KindName(FindingKind kind) {
  switch (kind) {
    case FindingKind::kStoppedJob:
      return "stopped-job";
    case FindingKind::kWorkFile:
      return "work-file";
    case FindingKind::kDatabase:
      return "database";
    case FindingKind::kEarlierLayout:
      return "earlier-layout";
    case FindingKind::kIntegrity:
      return "integrity";
    case FindingKind::kTable:
      return "table";
    case FindingKind::kIndex:
      return "index";
    case FindingKind::kValue:
      return "value";
    case FindingKind::kRepeatedKey:
      return "repeated-key";
    case FindingKind::kTextFile:
      return "text-file";
    case FindingKind::kBodyOutside:
      return "body-outside";
    case FindingKind::kBodyOverlap:
      return "body-overlap";
    case FindingKind::kRebuildTidies:
      return "rebuild-tidies";
  }
  return "";
}

std::string CheckReport::Summary() const {
  std::string line = "Check: " + database + ": ";
  line += damaged == 0 ? "sound" : Thousands(damaged) + " damaged";
  line += ", " + Plural(noted, "note", "notes");
  if (notes_by_kind.empty()) return line;
  for (std::size_t i = 0; i < notes_by_kind.size(); ++i) {
    line += (i == 0 ? " (" : ", ") + Thousands(notes_by_kind[i].second) + " " +
            KindName(notes_by_kind[i].first);
  }
  return line + ")";
}

std::vector<std::string> CheckReport::Lines(bool quiet) const {
  std::vector<std::string> lines = stopped;
  lines.insert(lines.end(), damage.begin(), damage.end());
  if (quiet) {
    // A crontab line mails only when there is something to act on.
    if (lines.empty()) return lines;
  } else {
    lines.insert(lines.end(), notes.begin(), notes.end());
    if (!compaction.line.empty()) lines.push_back(compaction.line);
  }
  lines.push_back(Summary());
  return lines;
}

std::vector<std::string> CheckReport::JsonLines(bool quiet) const {
  std::vector<std::string> lines;
  lines.reserve(findings.size() + 2);
  for (const Finding& finding : findings) {
    if (!quiet || SaidWhenQuiet(finding)) lines.push_back(JsonObject(finding));
  }
  lines.push_back(JsonObject(compaction, text_file));
  std::string by_kind = "{";
  for (std::size_t i = 0; i < notes_by_kind.size(); ++i) {
    by_kind += (i == 0 ? "" : ",") + Json(KindName(notes_by_kind[i].first)) + ":" +
               std::to_string(notes_by_kind[i].second);
  }
  by_kind += "}";
  lines.push_back(
      "{\"kind\":\"summary\",\"database\":" + Json(database) +
      ",\"sound\":" + (Sound() ? "true" : "false") + ",\"damaged\":" + std::to_string(damaged) +
      ",\"notes\":" + std::to_string(noted) + ",\"notes_by_kind\":" + by_kind +
      ",\"status\":" + std::to_string(ExitStatus()) + ",\"message\":" + Json(Summary()) + "}");
  return lines;
}

std::string UncheckedJsonLine(const std::string& message, const std::string& dos_path) {
  return "{\"kind\":\"unchecked\",\"database\":" + Json(dos_path) +
         ",\"status\":1,\"message\":" + Json(message) + "}";
}

CheckReport CheckFiles(files::JobContext& job, CheckOutput output) {
  return FileCheck(job, output).Run();
}

}  // namespace qwk::filmaint
