#include "files/job_start.h"

#include "files/schema.h"

namespace qwk::files {

bool RunReaderJob(JobContext& job, const ReaderFiles& files, const JobOpening& opening,
                  const std::function<void(ReaderJob& run)>& body) {
  ShowProgressNotice(job, opening.notice);
  // Recovery may replace the files, which no handle may hold open then.
  job.store.Close({kMasterHandle, kSourceHandle, kConferenceHandle, kHeaderHandle, kCrossRefHandle,
                   kHoldHandle});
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
