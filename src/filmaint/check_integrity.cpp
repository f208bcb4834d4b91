// SQLite's integrity check as findings: it runs on a connection of its own
// beside the walks (check.cpp), and each of its findings names the table or
// index and the page the store placed it on, and the job that mends it.
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "dos/dos_error.h"
#include "filmaint/check_walks.h"
#include "store/integrity_findings.h"

namespace qwk::filmaint::check {

namespace {

// A finding of the integrity check: one about an index alone is mended by
// making the indexes again; a key that a unique index holds twice stays
// repeated however the index is made, and the rest needs the repair.
void ProblemFinding(Findings& findings, const store::IntegrityProblem& problem) {
  const bool index_only = problem.in_index && !store::RepeatsAKey(problem);
  Finding finding = findings.At(FindingKind::kIntegrity, problem.table,
                                index_only ? kRebuildHeaderJob : kRepairJob);
  finding.page = problem.page;
  finding.record = problem.row;
  std::string what = "Integrity check";
  if (!problem.object.empty()) {
    what += std::string(problem.in_index ? ", index " : ", table ") + problem.object;
  }
  if (problem.page != 0) what += ", page " + std::to_string(problem.page);
  findings.Damage(std::move(finding), what + ": " + problem.text);
}

}  // namespace

// True when no finding names an index, or is of no table or index at all.
bool IntegrityFindings(CheckContext& check,
                       std::future<std::vector<store::IntegrityProblem>>& integrity) {
  bool indexes_sound = true;
  try {
    check.progress.Begin(kIntegrityPhase);
    check.progress.WhileWaiting([&](std::int64_t wait_ms) {
      return integrity.wait_for(std::chrono::milliseconds(wait_ms)) == std::future_status::ready;
    });
    for (const store::IntegrityProblem& problem : integrity.get()) {
      if (problem.in_index || problem.object.empty()) indexes_sound = false;
      ProblemFinding(check.findings, problem);
    }
  } catch (const dos::DosError& error) {
    if (error.kind() != dos::ErrorKind::kDatabaseDamaged) throw;
    indexes_sound = false;
    check.findings.Damage(check.findings.At(FindingKind::kIntegrity, "", kRepairJob),
                          "Integrity check stopped: " + error.message());
  }
  return indexes_sound;
}

}  // namespace qwk::filmaint::check
