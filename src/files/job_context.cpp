#include "files/job_context.h"

#include "screen/toolkit.h"

namespace qwk::files {

void ShowProgressNotice(JobContext& job, const std::string& title) {
  screen::VirtualScreen& screen = job.ui.screen;
  screen.SetColor(15, 1);
  screen.SetViewport(1, 25);
  screen.Clear();
  job.ui.message_text = std::string(" ,") + title + "," + "PLEASE Wait " + "..." + ", ";
  // Yellow text on red, bright white frame, transparent shadow, no backdrop.
  screen::MessageWindow(job.ui, 14, 4, 0, 15, 15, 0);
  screen.SetColor(14, 1);
}

void Summarize(JobContext& job, const std::string& line) {
  if (job.ui.message_sink != nullptr) job.ui.message_sink->ShowMessageLines({line});
}

}  // namespace qwk::files
