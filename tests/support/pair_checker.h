// An independent checker of the reader's pair (the message database and its
// text file) that reads the files with plain SQLite and plain file reads,
// never through the store: a canonical description of everything the pair
// holds, a judgement of which generation a pair is, the problems a sound
// pair never has, and the work files a job left behind.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace qwk::test {

struct PairPaths {
  std::filesystem::path database;
  std::filesystem::path text;  // empty for a database without a text file
};

// Every table of the database with its declaration and its rows in stored
// order (rowids left out), every index with its declaration, each header's
// body (hash and length of the bytes it addresses) and the text file's length
// and hash, one item a line. The generation number, the program's own count
// of its commits, is left out.
std::vector<std::string> DescribePair(const PairPaths& pair);

enum class Generation { kOld, kNew, kNeither };
struct Verdict {
  Generation generation;
  std::string detail;  // for kNeither: the first line that matches neither
};
Verdict JudgePair(const PairPaths& pair, const std::vector<std::string>& old_pair,
                  const std::vector<std::string>& new_pair);
const char* GenerationName(Generation generation);

// A job that has passed its commit point may still be putting its files in
// place: between the renames of its plan (and, for the message file rebuild,
// between its database commit and the rename of its text file) some of the
// new files still have their work-file names. This is the pair as the plan
// at `plan` leaves it, which the next job carries out before anything else;
// only a plan that is due counts: one committed by itself, or one whose
// generation the database holds. DOS paths in the plan are on drive C: at
// `drive_c`.
PairPaths AsThePlanLeavesIt(const std::filesystem::path& drive_c, const std::filesystem::path& plan,
                            PairPaths pair);

// What a sound pair never has: a failed integrity check, a missing table or
// index of the documented format, a body outside the text file, a journal
// beside the database.
std::vector<std::string> SoundnessProblems(const PairPaths& pair);

// Each header's body compared with the body of the header of the same
// conference and number in `before` (a description taken before a job):
// the lines of the bodies that changed.
std::vector<std::string> ChangedBodies(const std::vector<std::string>& before,
                                       const std::vector<std::string>& after);

// Conferences whose counters differ from a recount of the headers and
// cross-references that name them, counted as the message file rebuild does.
std::vector<std::string> CounterProblems(const PairPaths& pair);

// The work files of a job in the folders: lock, plan, files built aside and
// journals.
std::vector<std::string> Leftovers(const std::vector<std::filesystem::path>& folders);

}  // namespace qwk::test
