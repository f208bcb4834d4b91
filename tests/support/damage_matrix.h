// One table of the ways the reader's pair gets damaged, shared by the tests of
// the check, the repair and the rebuilds: each case damages a copy of a small
// sound pair (written here with plain SQLite, never through the store) and says
// what the check must report about it and which job mends it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "support/pair_checker.h"

namespace qwk::test {

// What the sound pair holds: conferences 1 to 3 with the counters the message
// file rebuild writes, 300 headers (100 per conference, bodies back to back in
// the text file, none deleted), 30 cross-references, one master record, every
// index of the documented format and generation 5.
struct SampleCounts {
  std::int64_t conferences = 3;
  std::int64_t headers = 300;
  std::int64_t cross_references = 30;
};
inline constexpr SampleCounts kSampleCounts{};

// Writes the sound pair at `pair` (the database and the text file, replacing
// what is there).
void WriteSamplePair(const PairPaths& pair);

// The exit statuses of "/CHECK".
inline constexpr int kCheckSound = 0;
inline constexpr int kCheckDamage = 4;
inline constexpr int kCheckCouldNotCheck = 1;

struct DamageCase {
  std::string name;  // stable and readable, fit for a test name: "index_page_bits"
  std::function<void(const PairPaths&)> damage;
  // What the check says: its exit status, the kind of its first damage
  // finding (its "kind" in the JSON lines; empty for a sound pair), the table
  // that finding names (empty when it names none) and the job it names.
  int check_status = kCheckDamage;
  std::string kind;
  std::string table;
  std::string mending_job;  // "/REBUILDMSG", "/REBUILDHDR", "/REINDEX", "/SPECIAL" or "/REPAIR"
  // Run on a file system that refuses every change: the runner makes every
  // creation, write, rename and deletion fail (as root, permissions do not
  // stop writes, so a gate must).
  bool read_only_file_system = false;
  // The damage leaves every record's bytes as they were (it changes pointers
  // or counts only): all that plain SQLite reads in the undamaged pair can
  // be saved, even where it cannot read the damaged one.
  bool records_intact = false;
  // A line of the repair's summary that names what its page walk passed
  // over or read twice (an ECMAScript regular expression); empty for none.
  std::string repair_line = {};
  // Where no job mends it (the mending job is empty): a part of what the
  // finding says to do instead ("/NEWDB").
  std::string instead{};
  // A part of the message with which the repair refuses the case and
  // changes nothing: where no job mends it, and where another job must
  // ("Special (/SPECIAL)"); empty where the repair mends it.
  std::string repair_refusal{};
  // The page of the database file that the finding names, and every finding
  // that names a page, worked out on the sound pair before the damage;
  // unset where any page of the file will do.
  std::function<std::int64_t(const PairPaths&)> page{};
  // Headers whose cells the damage overwrites though SQLite still counts
  // them by rowid: no reader can read them, and the repair saves the others.
  std::int64_t headers_destroyed = 0;
  // Bodies that the repair leaves other than they were: cut to what the
  // text file holds, or standing under the new number of a header whose key
  // was repeated or missing. Every other body stays as it was.
  std::int64_t repair_changed_bodies = 0;
};

// Every case, in a fixed order.
const std::vector<DamageCase>& DamageMatrix();

// For parameterised tests: the case's name.
inline void PrintTo(const DamageCase& damage_case, std::ostream* out) {
  *out << damage_case.name;
}

// The byte offset of a page (counting from 1) of the database file.
std::int64_t PageOffset(const std::filesystem::path& database, std::int64_t page);
// The page size of the database file and the root page of a table or index.
std::int64_t PageSize(const std::filesystem::path& database);
std::int64_t RootPage(const std::filesystem::path& database, const std::string& name);

}  // namespace qwk::test
