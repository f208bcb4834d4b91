// The check of the message database and its text file: reads both, changes
// nothing, and reports what is damaged (what a job would trip over or the
// reader would show wrongly) and what the message file rebuild tidies as a
// matter of course. Failures other than a missing or foreign database, such
// as "File is in use", are raised as the store's or the file system's DosError.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qwk::filmaint {

struct CheckReport {
  std::string database;             // the DOS path the report speaks of
  std::vector<std::string> damage;  // one line per finding, or per kind past a limit
  std::vector<std::string> notes;   // the same for what the rebuild tidies
  std::int64_t damaged = 0;         // findings of damage, also those past the limit
  std::int64_t noted = 0;           // findings noted, also those past the limit

  bool Sound() const { return damaged == 0; }
  // "Check: C:\MAIL\MAILFILE.HDR: sound, 3 notes" or "…: 2 damaged, 3 notes".
  std::string Summary() const;
  // The damage lines, the notes and the summary, in that order.
  std::vector<std::string> Lines() const;
};

}  // namespace qwk::filmaint
