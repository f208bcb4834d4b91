// Tells a message database from any other file before a job touches it: a
// job on the reader's database never creates tables in a file that is not
// one, nor a database where there is none.
#pragma once

#include <string>

#include "files/job_context.h"

namespace qwk::files {

enum class RecordLayouts { kCurrent, kEarlier };

// Refuses what is not a message database with `layouts`: "Message database
// not found" when there is no file, "Not a message database" when the file
// is no database or lacks "MasterRec" or "MainHdr" in their layouts, or holds
// "AltHdr" or "ConfHdr" in another layout. Changes nothing, creates nothing.
void RequireMessageDatabase(JobContext& job, const std::string& path, RecordLayouts layouts);

}  // namespace qwk::files
