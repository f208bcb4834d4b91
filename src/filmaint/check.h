// The check of the message database and its text file: reads both, opened
// for reading only, changes and creates nothing, and reports what is damaged
// (what a job would trip over or the reader would show wrongly, each finding
// with what a person needs to act and the job that mends it, or what to do
// where no job can), what the message file rebuild tidies as a matter of
// course and what its compaction would free. Beside a journal that a writer
// stopped before its commit left, it reads the database as the next program
// will find it, from a private copy rolled back elsewhere. A database that
// cannot be checked (missing, in use, unreadable) is raised as a DosError.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "files/job_options.h"
namespace qwk::filmaint {

// The jobs a finding names as its mending.
inline constexpr const char* kRebuildMessageJob = files::kRebuildMessageOption;
inline constexpr const char* kRebuildHeaderJob = files::kRebuildHeaderOption;
inline constexpr const char* kReindexJob = files::kReindexOption;
inline constexpr const char* kSpecialJob = files::kSpecialOption;
inline constexpr const char* kRepairJob = files::kRepairOption;
// Not a mending: where nothing can be saved, the job that makes a new pair.
inline constexpr const char* kNewDatabaseJob = files::kNewDatabaseOption;

// How the check gives its report where there is no terminal: text lines,
// or one JSON object per line.
enum class CheckOutput { kText, kJson };

enum class FindingKind {
  kStoppedJob,     // a plan or journal that a stopped job left
  kWorkFile,       // a work file that a stopped job left (or another database's)
  kDatabase,       // the file is not a database at all
  kEarlierLayout,  // a database of the earlier record layout
  kIntegrity,      // SQLite's integrity check, or a read that met damage
  kTable,          // a table missing, of another layout, empty or repeated
  kIndex,          // an index missing or not as defined
  kValue,          // a value that does not fit its field
  kRepeatedKey,    // records that repeat the key of a unique index
  kTextFile,       // the text file is missing
  kBodyOutside,    // a body that lies outside the text file
  kBodyOverlap,    // a body that overlaps another
  kRebuildTidies,  // what the message file rebuild removes or recounts
};

// "stopped-job", "work-file", "database", … as the JSON lines name them.
const char* KindName(FindingKind kind);

struct Finding {
  FindingKind kind = FindingKind::kDatabase;
  bool damage = true;           // else a note
  std::string table;            // "MainHdr"; empty when it names none
  std::string key;              // "CNUM 2, MNUM 7"; empty when it names none
  std::int64_t record = 0;      // the record's stored position (rowid), 0 when none
  std::int64_t page = 0;        // the page of the database file, 0 when none
  std::string file;             // the DOS path of the file it speaks of
  std::int64_t first_byte = 0;  // a body's bytes in the text file, counted
  std::int64_t last_byte = 0;   // from 1; 0 when none
  std::string mending_job;      // one of the jobs above; empty for a note no job needs
  // Where no job can mend it: what can be done instead ("restore it from a
  // backup, or run /NEWDB …"); the mending job is empty then.
  std::string instead;
  std::string line;  // the text line: what, the job or what instead, then the file
};

// What the message file rebuild's compaction would free: the bytes of the
// text file that no body of a header it keeps covers, each byte counted once
// however many bodies cover it. Known only from a whole reading of the
// headers beside a text file.
struct Compaction {
  bool known = false;
  std::int64_t text_bytes = 0;
  std::int64_t free_bytes = 0;
  std::string line;  // "The message file rebuild would free …"; empty when not known
};

struct CheckReport {
  std::string database;              // the DOS path the report speaks of
  std::string text_file;             // and of the text file
  std::vector<Finding> findings;     // every finding: stopped jobs first, then damage, then notes
  std::vector<std::string> stopped;  // the lines of what a stopped job left, never folded
  std::vector<std::string> damage;   // one line per finding, or per kind and table past a limit
  std::vector<std::string> notes;    // one line per kind of note (with its count)
  Compaction compaction;
  std::int64_t damaged = 0;  // findings of damage, also those past the limit
  std::int64_t noted = 0;    // notes, also those past the limit
  // How many notes of each kind, in the order the kinds first occur.
  std::vector<std::pair<FindingKind, std::int64_t>> notes_by_kind;

  bool Sound() const { return damaged == 0; }
  // The exit status of "/CHECK": 0 sound (notes allowed), 4 damage found.
  int ExitStatus() const { return Sound() ? 0 : 4; }
  // "Check: C:\MAIL\MAILFILE.HDR: sound, 0 notes", "…: sound, 3 notes (3
  // rebuild-tidies)" or "…: 2 damaged, 1 note (1 work-file)".
  std::string Summary() const;
  // What a stopped job left, the damage lines, the notes, what the
  // compaction would free and the summary. Quiet: only what a stopped job
  // left and the damage, then the summary, and nothing at all for sound
  // files that no stopped job left anything beside.
  std::vector<std::string> Lines(bool quiet = false) const;
  // One JSON object per finding, unfolded, then one for the compaction and
  // one for the summary. Quiet: without the notes but what a stopped job left.
  std::vector<std::string> JsonLines(bool quiet = false) const;
};

// The JSON line of a check that could not be made: kind "unchecked".
std::string UncheckedJsonLine(const std::string& message, const std::string& dos_path);

}  // namespace qwk::filmaint
