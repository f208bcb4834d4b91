// The maintenance jobs on the message database: re-indexing, the header file
// rebuild, the message file rebuild and the special conversion of the
// alternative record layout.
#pragma once

#include <string>
#include <vector>

#include "files/job_context.h"

namespace qwk::filmaint {

// Deletes and re-creates every index of the message database, passing over
// every failure. Returns the names ("MainHdr.FromIndex") of the indexes that
// should exist afterwards and could not be created.
std::vector<std::string> ReindexFiles(files::JobContext& job);
void RebuildHeaderFile(files::JobContext& job);
void RebuildMessageFile(files::JobContext& job);
void SpecialConversion(files::JobContext& job);

}  // namespace qwk::filmaint
