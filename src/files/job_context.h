// What a maintenance job works with: the DOS services, the screen toolkit, the
// table store, the loaded configuration, the shared record buffers and the
// clock. The shell owns all of them for the whole run; a running job's
// overall progress line (job_progress.h) is reachable from here while it lives.
#pragma once

#include "config/configuration.h"
#include "dos/clock.h"
#include "dos/dos.h"
#include "files/schema.h"
#include "screen/ui.h"
#include "store/table_store.h"

namespace qwk::files {

class JobProgress;

struct JobContext {
  dos::Dos& dos;
  screen::Ui& ui;
  store::TableStore& store;
  const config::Configuration& config;
  RecordBuffers& buffers;
  const dos::Clock& clock;
  JobProgress* progress = nullptr;  // set by a JobProgress for its lifetime
};

// Clears the screen in white on blue and puts up a job's progress notice: a
// blank line, the title lines of `title` (comma-separated), "PLEASE Wait ..."
// and a blank line, yellow on red; then leaves the colours yellow on blue.
void ShowProgressNotice(JobContext& job, const std::string& title);
// Shows a job's summary line where there is no terminal to show the job.
void Summarize(JobContext& job, const std::string& line);

}  // namespace qwk::files
