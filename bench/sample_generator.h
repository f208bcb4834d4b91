// The sample generator: a realistic message database and its text file in
// the documented store format, for the demo folder, the tests and the
// benchmarks. The output depends on the options alone: its own seeded random
// numbers, no standard distributions and no clock.
#pragma once

#include <cstdint>
#include <filesystem>

namespace qwk::sample {

struct Options {
  long messages = 3000;   // header records
  int conferences = 200;  // ordinary conferences, besides 9001 and 9002
  std::uint64_t seed = 1;
  // The earlier record layout, which the special conversion reads: a KILLED
  // counter in each conference, a 32-bit EXPDATE and record types 9 higher.
  bool earlier_layout = false;

  // Shapes of the files other programs write; the defaults give the sample
  // as it always was.
  // Packets of this many messages, drawn evenly from the range, each sorted
  // by conference; 0 keeps N/100 packets, at most 60.
  long packet_min = 0, packet_max = 0;
  // The indexes' SQL as other programs spell it: the same indexes, other
  // blanks, quotes and letter case.
  bool other_index_spelling = false;
  // Of the kept headers (current layout), the share whose STATUS the message
  // file rebuild changes; below 0 it falls out of the statuses drawn (about 3 %).
  double status_changes = -1;
  // Of the headers other than record type 2, the share that the message file
  // rebuild removes.
  double removed = 0.10;
};

// What was written.
struct Summary {
  long headers = 0;
  long removable = 0;  // headers that the message file rebuild removes
  long cross_references = 0;
  long orphan_cross_references = 0;  // naming no header
  int conferences = 0;               // 9001 and 9002 included
  std::int64_t text_bytes = 0;
};

// Writes the message database at `database` and its message text file at
// `text`, replacing files of those names. A database of N headers has:
// - the conferences 9001 "Personal Mail" and 9002 "Replies" and about 200
//   ordinary ones whose sizes fall off steeply (less steeply, and with more
//   conferences, where a 16-bit counter would overflow), each with its own
//   pool of posters and threads of subjects;
// - headers in arrival order: packets of messages sorted by conference and
//   message number, their bodies back to back in the text file in the same
//   order, log-normal sizes around 1.5 KB capped at 64 KB;
// - about 10% of headers (`removed`) to be removed ("D", "C" or EXPDATE -1), 1% of
//   RECTYPE 2, new, read and archived messages with expiry values to match;
// - N/5 cross-references: messages to the user listed in 9001, the user's
//   own in 9002, cross-posts, and a few that name no header;
// - conference counters as the jobs count them: in the current layout NEW,
//   ARCHIVED and TOTALMSGS as the message file rebuild counts them (so it
//   leaves them as they are) and DELETED the headers it removes; in the
//   earlier layout as the special conversion recounts them;
// - one master record; every index of the layout, created after the rows.
// Throws std::runtime_error naming the file when a file cannot be written.
Summary Generate(const Options& options, const std::filesystem::path& database,
                 const std::filesystem::path& text);

}  // namespace qwk::sample
