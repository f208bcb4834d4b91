// What a stop left, as the files tell it: the state for each combination of
// a running job, its plan and its database's journal, and the line for each.
#include "shell/stop_report.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "support/test_support.h"

namespace qwk::shell {
namespace {

// One row of the case table: what is known about the job, which files lie on disk, and the state
// expected from them. GoogleTest builds the test's name from name, so it must be unique here and
// made of letters, digits and underscores.
struct StopCase {
  const char* name;
  bool running;
  bool finished;
  bool plan;
  bool journal;
  StopState state;
};

// The case's name in the test list and in a failure, not its bytes.
void PrintTo(const StopCase& c, std::ostream* out) {
  *out << c.name;
}

class StateAfterStopTest : public testing::TestWithParam<StopCase> {};

TEST_P(StateAfterStopTest, FollowsTheJobAndItsFiles) {
  const StopCase& c = GetParam();
  qwk::test::TempDir tmp;
  if (c.plan) tmp.Write("MAILFILE.PLN", "plan");
  if (c.journal) tmp.Write("MAILFILE.HDR-journal", "journal");
  // Both paths are passed in every case, whether or not the file was written, so the answer has to
  // come from what is on disk. PlanWritten and PlanBeforeTheCommit share their flags and their
  // plan; the journal alone turns kPlanDue into kOldGeneration.
  const std::string plan = (tmp.path() / "MAILFILE.PLN").string();
  const std::string journal = (tmp.path() / "MAILFILE.HDR-journal").string();
  EXPECT_EQ(StateAfterStop(c.running, c.finished, plan.c_str(), journal.c_str()), c.state);
}

// With running false neither row has a file, and finished alone separates kNothingChanged from
// kNewGeneration.
INSTANTIATE_TEST_SUITE_P(
    Cases, StateAfterStopTest,
    testing::Values(StopCase{"NoJobYet", false, false, false, false, StopState::kNothingChanged},
                    StopCase{"JobDone", false, true, false, false, StopState::kNewGeneration},
                    StopCase{"BeforeThePlan", true, false, false, false, StopState::kOldGeneration},
                    StopCase{"PlanWritten", true, false, true, false, StopState::kPlanDue},
                    // The message file rebuild's plan waits for its database's commit.
                    StopCase{"PlanBeforeTheCommit", true, false, true, true,
                             StopState::kOldGeneration},
                    StopCase{"JournalOnly", true, false, false, true, StopState::kOldGeneration}),
    [](const testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

TEST(StopLineTest, NamesTheStateAndTheCommandThatFinishesIt) {
  const std::string command = "qwkmaint /REBUILDMSG /QUILL";
  EXPECT_EQ(StopLine(StopState::kPlanDue, "Rebuild Messagefile", command),
            "qwkmaint: Rebuild Messagefile was stopped after its commit point: the next job "
            "finishes it; before the mail reader, run: qwkmaint /REBUILDMSG /QUILL\n");
  EXPECT_EQ(StopLine(StopState::kOldGeneration, "Rebuild Messagefile", command),
            "qwkmaint: stopped before Rebuild Messagefile took effect: the message database and "
            "its text file are the old generation; to run it again: qwkmaint /REBUILDMSG /QUILL\n");
  // Takes the same command as the lines above but prints none of it, since a finished job needs no
  // further run.
  EXPECT_EQ(StopLine(StopState::kNewGeneration, "Rebuild Messagefile", command),
            "qwkmaint: stopped after Rebuild Messagefile had finished: the message database and "
            "its text file are the new generation\n");
  // With no job there is no title or command to name, so both are empty and the wording leaves no
  // gap for them.
  EXPECT_EQ(StopLine(StopState::kNothingChanged, "", ""),
            "qwkmaint: stopped; no job had changed the message database or its text file\n");
}

}  // namespace
}  // namespace qwk::shell
