#include "files/job_progress.h"

#include <algorithm>
#include <cmath>

namespace qwk::files {

JobProgress::JobProgress(JobContext& job, std::vector<ProgressPhase> phases,
                         ProgressPlacement placement)
    : job_(job), previous_(job.progress), phases_(std::move(phases)), placement_(placement) {
  if (phases_.empty()) phases_.push_back({});
  for (const ProgressPhase& phase : phases_) {
    total_weight_ += static_cast<double>(std::max<std::int64_t>(phase.units, 0)) *
                     std::max(phase.cost_per_unit, 0.0);
  }
  job_.progress = this;
  start_ms_ = job_.clock.SteadyMs();
  phase_start_ms_ = start_ms_;
  next_draw_ms_ = start_ms_;
  Draw();
}

JobProgress::~JobProgress() {
  // Progress objects may nest, but the inner one must be destroyed first, or job.progress would
  // end up pointing at an object that is gone.
  job_.progress = previous_;
}

void JobProgress::Begin(std::string_view phase) {
  const auto found = std::find_if(phases_.begin(), phases_.end(),
                                  [&](const ProgressPhase& entry) { return entry.name == phase; });
  if (found == phases_.end()) return;
  current_ = static_cast<std::size_t>(found - phases_.begin());
  done_ = 0;
  phase_start_ms_ = job_.clock.SteadyMs();
  // A job has a few phases: each is drawn as it begins.
  Draw();
}

bool JobProgress::Advance(std::int64_t done, std::int64_t total) {
  if (finished_) return false;
  ProgressPhase& phase = phases_[current_];
  // A count learnt on the way changes the label, not the phase's weight.
  if (total >= 0) phase.units = total;
  done_ = std::clamp<std::int64_t>(done, 0, std::max<std::int64_t>(phase.units, 0));
  // A phase's last unit is drawn at once: what follows it may be long and
  // silent (an index built, a commit).
  const bool phase_done = done_ > 0 && done_ == phase.units && drawn_done_ != done_;
  // Comparing with drawn_done_ keeps repeated calls with the same final count from drawing again
  // before the interval is over.
  if (job_.clock.SteadyMs() < next_draw_ms_ && !phase_done) return false;
  Draw();
  return true;
}

void JobProgress::Finish() {
  if (finished_) return;
  done_ = std::max<std::int64_t>(phases_[current_].units, 0);
  finished_ = true;
  shown_share_ = 1.0;
  Draw();
}

const std::string& JobProgress::current_phase() const {
  return phases_[current_].name;
}

double JobProgress::Weight(std::size_t phase) const {
  return static_cast<double>(std::max<std::int64_t>(phases_[phase].units, 0)) *
         std::max(phases_[phase].cost_per_unit, 0.0);
}

double JobProgress::ComputeShare() const {
  if (finished_) return 1.0;
  double share = 0;
  if (total_weight_ > 0) {
    double done = 0;
    for (std::size_t i = 0; i < current_; ++i) done += Weight(i);
    const ProgressPhase& phase = phases_[current_];
    if (phase.units > 0) {
      done += Weight(current_) * static_cast<double>(done_) / static_cast<double>(phase.units);
    }
    share = done / total_weight_;
  } else {
    // Nothing to weigh: each phase counts alike.
    share = static_cast<double>(current_) / static_cast<double>(phases_.size());
  }
  // 100 % is for the end alone.
  return std::clamp(share, 0.0, 0.999);
}

std::string JobProgress::Line() const {
  const int percent = static_cast<int>(std::floor(shown_share_ * 100.0));
  std::string line = std::to_string(percent) + " %";
  const ProgressPhase& phase = phases_[current_];
  if (placement_.show_phase && !phase.name.empty()) {
    line += "  " + phase.name;
    if (phase.counted && phase.units > 0)
      line += " " + Thousands(done_) + " of " + Thousands(phase.units);
  }
  if (const auto left_ms = TimeLeftMs()) line += "  " + TimeLeftText(*left_ms);
  return line;
}

std::optional<std::int64_t> JobProgress::TimeLeftMs() const {
  const std::int64_t now_ms = job_.clock.SteadyMs();
  const std::int64_t elapsed_ms = now_ms - start_ms_;
  if (finished_ || shown_share_ < kEstimateFromShare || elapsed_ms < kEstimateAfterMs ||
      total_weight_ <= 0) {
    return std::nullopt;
  }
  const ProgressPhase& phase = phases_[current_];
  const double phase_share =
      phase.units > 0 ? static_cast<double>(done_) / static_cast<double>(phase.units) : 0.0;
  const std::int64_t phase_ms = now_ms - phase_start_ms_;
  const bool own_pace = phase_share >= kPhasePaceFromShare && phase_ms >= kPhasePaceAfterMs;
  // The pace of the job so far, in milliseconds a unit of weight. Until the
  // current phase shows a pace of its own, the pace up to its start: the
  // time a phase spends before it reports (an index built, a commit) would
  // otherwise count against what was done before it, and the estimate
  // would grow the longer the phase runs.
  double pace = static_cast<double>(elapsed_ms) / (shown_share_ * total_weight_);
  double done_before = 0;
  for (std::size_t i = 0; i < current_; ++i) done_before += Weight(i);
  const std::int64_t before_ms = phase_start_ms_ - start_ms_;
  if (!own_pace && done_before > 0 && before_ms >= kEstimateAfterMs) {
    pace = static_cast<double>(before_ms) / done_before;
  }
  double left_ms = 0;
  for (std::size_t i = current_ + 1; i < phases_.size(); ++i) left_ms += Weight(i) * pace;
  if (own_pace) {
    left_ms += static_cast<double>(phase_ms) * (1.0 - phase_share) / phase_share;
  } else if (done_ > 0) {
    left_ms += Weight(current_) * (1.0 - phase_share) * pace;
  } else {
    // Nothing reported yet: what the phase weighs, less the time it has run.
    left_ms += std::max(Weight(current_) * pace - static_cast<double>(phase_ms), 0.0);
  }
  return static_cast<std::int64_t>(left_ms);
}

void JobProgress::Draw() {
  drawn_done_ = done_;
  // The larger value wins, so the percentage stands still until the computed share catches up.
  shown_share_ = std::max(shown_share_, ComputeShare());
  next_draw_ms_ = job_.clock.SteadyMs() + kDrawEveryMs;
  std::string line = Line();
  const auto width = static_cast<std::size_t>(std::max(placement_.width, 0));
  if (line.size() < width) line.append(width - line.size(), ' ');
  line.resize(width);
  screen::VirtualScreen& screen = job_.ui.screen;
  // In the notices' yellow on blue, whatever the job drew last; the cursor
  // never reaches the next row, so the screen does not scroll.
  const screen::Attribute colour = screen.color();
  const int row = screen.cursor_row();
  const int column = screen.cursor_column();
  screen.SetColor(14, 1);
  screen.Locate(placement_.row, placement_.column);
  screen.Print(line);
  // SetColor takes blinking as 16 added to the foreground, so the saved attribute is put back in
  // that form.
  screen.SetColor(colour.foreground + (colour.blink ? 16 : 0), colour.background);
  screen.Locate(row, column);
}

std::string TimeLeftText(std::int64_t left_ms) {
  // Rounds up and shows at least 1 s; 89,001 ms becomes 90 s, which the next step turns into 2
  // min.
  const std::int64_t seconds = std::max<std::int64_t>((left_ms + 999) / 1000, 1);
  if (seconds < 90) return "about " + std::to_string(seconds) + " s left";
  const std::int64_t minutes = (seconds + 59) / 60;
  if (minutes < 90) return "about " + std::to_string(minutes) + " min left";
  return "about " + std::to_string(minutes / 60) + " h " + std::to_string(minutes % 60) +
         " min left";
}

std::string Thousands(std::int64_t count) {
  const std::string digits = std::to_string(count < 0 ? -count : count);
  std::string text;
  if (count < 0) text.push_back('-');
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits still to come are a multiple of three: for 1000000, before
    // the second and the fifth digit.
    if (i > 0 && (digits.size() - i) % 3 == 0) text.push_back(',');
    text.push_back(digits[i]);
  }
  return text;
}

}  // namespace qwk::files
