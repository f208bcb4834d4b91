// How far a long job has come, on one row of the screen: the share of the
// whole job done, what it is doing now and, once there is enough to go on,
// the time left, as in "41 %  MainHdr 412,000 of 1,000,000  about 6 s left".
// A job names its phases up front with what each costs; the share moves
// forward only, across all of them, is drawn a few times a second at most
// (time from the job's clock, so tests drive it) and is 100 % at Finish().
// The time left is what the current phase still takes at its own pace, once
// it has shown one, and the phases after it at the pace of the job so far:
// a phase that costs more or less than its weight says misleads the
// estimate only until it has run for a while.
//
//   files::JobProgress progress(job, {{"MainHdr", headers, 3.0}, {"AltHdr", refs, 1.0}});
//   progress.Begin("MainHdr");   // every phase before it counts as done
//   progress.Advance(done);      // units of that phase done; drawn when due
//   progress.Finish();           // 100 %, drawn at once
//
// While it lives, job.progress points at it, so that the steps the jobs
// share (filmaint's CopyTable) report into it. Drawing never fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/job_context.h"

namespace qwk::files {

// One phase of a job: its name as the line shows it, how many units (records)
// it goes through, and what one unit costs against the job's other units
// (its weight is units × cost). A phase that is not `counted` (or has 0
// units) is drawn without counts: its units only weigh it.
struct ProgressPhase {
  std::string name;
  std::int64_t units = 0;
  double cost_per_unit = 1.0;
  bool counted = true;
};

// Where the line goes and what it holds.
struct ProgressPlacement {
  int row = 25;
  int column = 2;
  int width = 78;          // blanks fill it, so a shorter line leaves nothing behind
  bool show_phase = true;  // without: "41 %  about 6 s left"
};

class JobProgress {
 public:
  static constexpr std::int64_t kDrawEveryMs = 250;
  // The time left is shown once this much of the job is done and this long
  // has passed: an estimate from less is mostly noise.
  static constexpr double kEstimateFromShare = 0.02;
  static constexpr std::int64_t kEstimateAfterMs = 1000;
  // A phase's own pace counts once this much of it is done and this long
  // has passed in it.
  static constexpr double kPhasePaceFromShare = 0.05;
  static constexpr std::int64_t kPhasePaceAfterMs = 500;

  JobProgress(JobContext& job, std::vector<ProgressPhase> phases, ProgressPlacement placement = {});
  ~JobProgress();
  JobProgress(const JobProgress&) = delete;
  JobProgress& operator=(const JobProgress&) = delete;

  // Makes the named phase current, at 0 of its units, and draws the line; an
  // unknown name changes nothing. Going back to an earlier phase never
  // lowers the share.
  void Begin(std::string_view phase);
  // `done` units of the current phase are done, of `total` when the phase
  // has learnt its count (a negative `total` keeps the declared one). Drawn
  // when kDrawEveryMs have passed since the last drawing, and when the
  // phase's last unit is done. True when the line was drawn now: a caller
  // with lines of its own draws them at the same moments.
  bool Advance(std::int64_t done, std::int64_t total = -1);
  // The whole job is done: the line says 100 % and is drawn at once.
  void Finish();

  // The share of the whole job done, 0 to 1; below 1 until Finish().
  double Share() const { return shown_share_; }
  // The line as it is drawn now, without the blanks that fill its width.
  std::string Line() const;
  // The time the job still takes, as the line tells it; none while there
  // is too little to go on.
  std::optional<std::int64_t> TimeLeftMs() const;
  const std::string& current_phase() const;
  // The units of the current phase, as declared or learnt.
  std::int64_t current_units() const { return phases_[current_].units; }

 private:
  double ComputeShare() const;
  double Weight(std::size_t phase) const;
  void Draw();

  JobContext& job_;
  JobProgress* previous_;  // the one job.progress pointed at before
  std::vector<ProgressPhase> phases_;
  ProgressPlacement placement_;
  double total_weight_ = 0;
  std::size_t current_ = 0;
  std::int64_t done_ = 0;
  std::int64_t drawn_done_ = -1;  // done_ as last drawn in this phase
  std::int64_t start_ms_ = 0;
  std::int64_t phase_start_ms_ = 0;  // when the current phase began
  std::int64_t next_draw_ms_ = 0;
  double shown_share_ = 0;
  bool finished_ = false;
};

// "about 6 s left", "about 3 min left", "about 1 h 5 min left".
std::string TimeLeftText(std::int64_t left_ms);
// A count with thousands separators: 1,000,000.
std::string Thousands(std::int64_t count);

}  // namespace qwk::files
