#include "files/job_start.h"

#include <cassert>

#include "files/schema.h"

namespace qwk::files {

bool RunReaderJob(JobContext& job, const ReaderFiles& files, const JobOpening& opening,
                  const std::function<void(ReaderJob& run)>& body) {
  if (!opening.notice.empty()) ShowProgressNotice(job, opening.notice);
  // Recovery may replace the files, which no handle may hold open then.
  assert(!job.store.AnyOpen());
  ReaderJob run(job, files);
  if (run.Completed(opening.option)) {
    run.Done();
    Summarize(job, opening.completed);
    return false;
  }
  body(run);
  return true;
}

}  // namespace qwk::files
