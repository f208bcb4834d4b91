// Database creation and the packet database update: a new, empty message
// database with its two conferences and master record and an empty message
// text file; a new, empty, indexed packet header database.
#pragma once

#include "files/job_context.h"

namespace qwk::files {

void BuildDatabase(JobContext& job);
void UpdatePacketDatabase(JobContext& job);

}  // namespace qwk::files
