// Tells a message database from any other file before a job touches it: a
// job on the reader's database never creates tables in a file that is not
// one, nor a database where there is none. A message database too damaged
// for SQLite to open is told from a file that never was one by its pages.
#pragma once

#include <string>

#include "files/job_context.h"

namespace qwk::files {

enum class RecordLayouts { kCurrent, kEarlier };

// Refuses what is not a message database with `layouts`: "Message database
// not found" when there is no file, "Not a message database" when the file
// is no database or lacks "MasterRec" or "MainHdr" in their layouts, or holds
// "AltHdr" or "ConfHdr" in another layout. A file that SQLite cannot open
// whose pages still hold the pair's records (PagesHoldMessageRecords) is
// "Database file is damaged" instead, the repair's. Changes nothing, creates
// nothing.
void RequireMessageDatabase(JobContext& job, const std::string& path, RecordLayouts layouts);

// True when a reading of the file's pages without SQLite, as the repair
// reads them, finds a record of the pair's tables in the current layout: the
// repair saves from it. A file of the earlier layout (most of its conference
// records have that layout's fields, as the repair tells it) is not the
// repair's. Reads only.
bool PagesHoldMessageRecords(JobContext& job, const std::string& path);

}  // namespace qwk::files
