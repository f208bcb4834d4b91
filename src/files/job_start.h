// The opening that every job on the reader's files shares: its notice, its
// handles closed, the lock taken and a stopped job recovered, and a stopped
// run of the same job that the recovery completed told as done.
#pragma once

#include <functional>
#include <string>

#include "files/generation.h"
#include "files/job_context.h"

namespace qwk::files {

struct JobOpening {
  // The progress notice: "   Re-Building Header File ...."; none when empty.
  std::string notice;
  std::string option;  // the job's option, which its plan is named after: "/REBUILDHDR"
  // The summary when the recovery completed a stopped run of this job.
  std::string completed;
};

// Shows the notice, and takes the lock and recovers what a stopped job
// left (ReaderJob); no handle is open then, since every step of every job
// closes its tables (store::OpenTables). When that
// recovery carried out a committed plan of this same job, the job is done:
// its summary is `opening.completed` and `body` is not run. Otherwise runs
// `body` with the job's ReaderJob. Returns whether `body` ran.
bool RunReaderJob(JobContext& job, const ReaderFiles& files, const JobOpening& opening,
                  const std::function<void(ReaderJob& run)>& body);

}  // namespace qwk::files
