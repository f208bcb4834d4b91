// The overall progress line: weighed across phases, forward only, drawn a few
// times a second at most by the job's clock, the time left once there is
// enough to go on, and 100 % only at the end.
#include "files/job_progress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "dos/text.h"
#include "files/job_test_support.h"

namespace qwk::files {
namespace {

using test::JobSetup;

std::string Row25(JobSetup& setup) {
  return std::string(TrimRight(setup.screen.RowText(25)));
}

TEST(JobProgressTest, WeighsThePhasesAndMovesForwardOnlyToAnExactEnd) {
  JobSetup setup;
  // MainHdr weighs 1,000 × 3 = 3,000, AltHdr 1,000 × 1: three quarters and one.
  JobProgress progress(setup.job, {{"MainHdr", 1000, 3.0}, {"AltHdr", 1000, 1.0}});
  EXPECT_EQ(setup.job.progress, &progress);
  EXPECT_EQ(Row25(setup), " 0 %  MainHdr 0 of 1,000");

  setup.clock.Advance(JobProgress::kDrawEveryMs);
  EXPECT_TRUE(progress.Advance(500));
  EXPECT_DOUBLE_EQ(progress.Share(), 0.375);
  EXPECT_EQ(Row25(setup), " 37 %  MainHdr 500 of 1,000");

  // Too soon after the last drawing: counted, not drawn; but the phase's
  // last unit is drawn at once, since what follows it may be long.
  EXPECT_FALSE(progress.Advance(900));
  EXPECT_EQ(Row25(setup), " 37 %  MainHdr 500 of 1,000");
  EXPECT_TRUE(progress.Advance(1000));
  EXPECT_EQ(Row25(setup), " 75 %  MainHdr 1,000 of 1,000");
  EXPECT_FALSE(progress.Advance(1000));

  setup.clock.Advance(JobProgress::kDrawEveryMs);
  progress.Begin("AltHdr");
  EXPECT_DOUBLE_EQ(progress.Share(), 0.75);
  // Going back to an earlier phase never lowers the share.
  setup.clock.Advance(JobProgress::kDrawEveryMs);
  progress.Begin("MainHdr");
  EXPECT_DOUBLE_EQ(progress.Share(), 0.75);
  EXPECT_EQ(Row25(setup).substr(0, 5), " 75 %");

  // All units of the last phase done is still short of the end.
  progress.Begin("AltHdr");
  setup.clock.Advance(JobProgress::kDrawEveryMs);
  EXPECT_TRUE(progress.Advance(1000));
  EXPECT_LT(progress.Share(), 1.0);
  EXPECT_EQ(Row25(setup).substr(0, 5), " 99 %");

  progress.Finish();
  EXPECT_DOUBLE_EQ(progress.Share(), 1.0);
  EXPECT_EQ(Row25(setup), " 100 %  AltHdr 1,000 of 1,000");
}

TEST(JobProgressTest, TellsTheTimeLeftOnceThereIsEnoughToGoOn) {
  JobSetup setup;
  JobProgress progress(setup.job, {{"MainHdr", 1000, 1.0}});
  setup.clock.Advance(500);
  progress.Advance(250);
  // A quarter done, but half a second is too little to go on.
  EXPECT_EQ(Row25(setup), " 25 %  MainHdr 250 of 1,000");
  setup.clock.Advance(1500);
  progress.Advance(250);
  // A quarter in 2 s: three quarters take 6 s more.
  EXPECT_EQ(Row25(setup), " 25 %  MainHdr 250 of 1,000  about 6 s left");
  progress.Finish();
  EXPECT_EQ(Row25(setup), " 100 %  MainHdr 1,000 of 1,000");
}

// The estimate through phases of unequal cost, the clock driven by the
// test: a phase's real cost per unit, against the weights it was declared
// with. Every estimate between a tenth and nine tenths of the job is checked
// against the time really left.
struct TimedPhase {
  const char* name;
  std::int64_t units;
  double cost_per_unit;      // declared
  std::int64_t ms_per_unit;  // real
  bool reports = true;       // false: the job says nothing until the phase ends
};

// The largest error of the estimates told in [from, to] of the job, as a
// share of what the goal allows (within 2 s or 35 % of the time left).
double WorstEstimate(const std::vector<TimedPhase>& timed, double from, double to) {
  std::vector<ProgressPhase> phases;
  std::int64_t total_ms = 0;
  for (const TimedPhase& phase : timed) {
    phases.push_back({phase.name, phase.units, phase.cost_per_unit});
    total_ms += phase.units * phase.ms_per_unit;
  }
  JobSetup setup;
  JobProgress progress(setup.job, phases);
  std::int64_t now_ms = 0;
  double worst = 0;
  for (const TimedPhase& phase : timed) {
    progress.Begin(phase.name);
    for (std::int64_t done = 1; done <= phase.units; ++done) {
      setup.clock.Advance(phase.ms_per_unit);
      now_ms += phase.ms_per_unit;
      if (phase.reports) progress.Advance(done);
      if (now_ms < from * static_cast<double>(total_ms) ||
          now_ms > to * static_cast<double>(total_ms)) {
        continue;
      }
      const auto left_ms = progress.TimeLeftMs();
      if (!left_ms) return 99;  // nothing told where the goal wants an estimate
      const auto real_ms = static_cast<double>(total_ms - now_ms);
      const double allowed_ms = std::max(2000.0, 0.35 * real_ms);
      worst = std::max(worst, std::abs(static_cast<double>(*left_ms) - real_ms) / allowed_ms);
    }
  }
  return worst;
}

TEST(JobProgressTest, TheTimeLeftStaysTrueThroughPhasesOfUnequalCost) {
  // As a rebuild at a million headers: a few conferences, the headers and
  // their indexes, the cross-references, the copy of the pages, each at its
  // own cost per unit and weighed by it; the headers' phase in truth a
  // third dearer than its weight says.
  EXPECT_LE(WorstEstimate({{"ConfHdr", 200, 1.0, 1},
                           {"MainHdr", 1000, 1.0, 40},
                           {"AltHdr", 200, 0.3, 9},
                           {"Copy", 100, 0.7, 20}},
                          0.1, 0.9),
            1.0);
  // A last phase that costs five times what it weighs, as one whose work was
  // fixed at another size: once it has run a while its own pace tells its
  // time, where from the weights alone the line would say a second or two
  // for all of it.
  EXPECT_LE(WorstEstimate({{"MainHdr", 1000, 1.0, 10}, {"Indexes", 100, 0.4, 200}}, 0.6, 0.95),
            1.0);
  // Phases that report nothing until they end, as indexes made again and a
  // commit: the time they run is not taken for slowness of what came before.
  EXPECT_LE(WorstEstimate({{"MainHdr", 1000, 1.0, 10},
                           {"Places", 200, 1.0, 12},
                           {"Indexes", 500, 1.0, 11, false},
                           {"Commit", 50, 1.0, 10, false}},
                          0.1, 0.9),
            1.0);
}

TEST(JobProgressTest, DrawsWhereThePlacementSaysAndKeepsTheJobsColoursAndCursor) {
  JobSetup setup;
  setup.screen.SetColor(15, 4);
  setup.screen.Locate(10, 5);
  {
    JobProgress progress(setup.job, {{"MainHdr", 10, 1.0}},
                         {.row = 24, .column = 3, .width = 10, .show_phase = false});
    progress.Finish();
  }
  EXPECT_EQ(setup.screen.RowText(24, 1, 14), "  100 %       ");
  EXPECT_EQ(setup.screen.At(24, 3).attribute, (screen::Attribute{14, 1}));
  EXPECT_EQ(setup.screen.color(), (screen::Attribute{15, 4}));
  EXPECT_EQ(setup.screen.cursor_row(), 10);
  EXPECT_EQ(setup.screen.cursor_column(), 5);
  // Once it is gone, the job has no progress line.
  EXPECT_EQ(setup.job.progress, nullptr);
}

TEST(JobProgressTest, TimeLeftIsInSecondsMinutesOrHours) {
  EXPECT_EQ(TimeLeftText(0), "about 1 s left");
  EXPECT_EQ(TimeLeftText(5'200), "about 6 s left");
  EXPECT_EQ(TimeLeftText(89'000), "about 89 s left");
  EXPECT_EQ(TimeLeftText(90'000), "about 2 min left");
  EXPECT_EQ(TimeLeftText(89 * 60'000), "about 89 min left");
  EXPECT_EQ(TimeLeftText(100 * 60'000), "about 1 h 40 min left");
}

}  // namespace
}  // namespace qwk::files
