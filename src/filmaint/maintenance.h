// The maintenance jobs on the message database: re-indexing, the header file
// rebuild, the message file rebuild, the special conversion of the
// alternative record layout, the repair of a damaged database and the check
// that changes nothing.
#pragma once

#include <string>
#include <vector>

#include "files/job_context.h"
#include "filmaint/check.h"

namespace qwk::filmaint {

// Deletes and re-creates every index of the message database, passing over
// an index that is not there to delete. Returns the names
// ("MainHdr.FromIndex") of the indexes that should exist afterwards and do
// not. Records that repeat a key of a unique index are refused with the
// keys named and "/REPAIR" suggested; that and any other failure leave the
// database as it was and are raised.
std::vector<std::string> ReindexFiles(files::JobContext& job);
// The same from the menu, which shows nothing of how it went.
void ReindexFilesSilently(files::JobContext& job);
void RebuildHeaderFile(files::JobContext& job);
void RebuildMessageFile(files::JobContext& job);
void SpecialConversion(files::JobContext& job);
// Builds a new message database from every record of the old one that can
// still be read, also from damaged pages, mends repeated keys, bodies outside
// the text file, orphan cross-references and the conference counters, and
// keeps the damaged file under a second name that the summary gives.
// "Nothing of the database could be read" when there is no record at all.
// Returns the summary's lines, which are shown where there is no terminal.
std::vector<std::string> RepairDatabase(files::JobContext& job);
// Checks the message database and its text file without changing either;
// shows the report's lines (or JSON lines) where there is no terminal, and at
// a terminal a notice while it reads, then the lines in a window to page
// through. "File is in use" and a missing database are raised.
CheckReport CheckFiles(files::JobContext& job, CheckOutput output = CheckOutput::kText);

}  // namespace qwk::filmaint
