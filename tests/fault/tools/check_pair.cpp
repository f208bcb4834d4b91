// The independent checker from the command line, for the kill harness: the
// reader's pair under a drive C: folder (QWK\MAILFILE.HDR and .FIL).
//
//   check_pair describe ROOT            the description of the pair, to a file
//   check_pair judge ROOT OLD NEW       "old", "new" or "neither: ..." (status 1)
//   check_pair leftovers ROOT           work files left (status 1 when any)
//   check_pair sound ROOT               problems of a sound pair (status 1 when any)
//   check_pair counters ROOT            counters that differ from a recount (status 1)
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "support/pair_checker.h"

namespace {

namespace fs = std::filesystem;
using qwk::test::PairPaths;

PairPaths PairUnder(const fs::path& root) {
  return {root / "QWK" / "MAILFILE.HDR", root / "QWK" / "MAILFILE.FIL"};
}

std::vector<std::string> ReadLines(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

int Print(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) std::cout << line << "\n";
  return lines.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  try {
    if (args.size() == 2 && args[0] == "describe") {
      Print(qwk::test::DescribePair(PairUnder(args[1])));
      return 0;
    }
    if (args.size() == 4 && args[0] == "judge") {
      const fs::path root = args[1];
      const PairPaths pair =
          qwk::test::AsThePlanLeavesIt(root / "QWK" / "MAILFILE.PLN", PairUnder(root));
      const auto verdict = qwk::test::JudgePair(pair, ReadLines(args[2]), ReadLines(args[3]));
      std::cout << qwk::test::GenerationName(verdict.generation);
      if (!verdict.detail.empty()) std::cout << ": " << verdict.detail;
      std::cout << "\n";
      return verdict.generation == qwk::test::Generation::kNeither ? 1 : 0;
    }
    if (args.size() == 2 && args[0] == "leftovers") {
      return Print(qwk::test::Leftovers({fs::path(args[1]) / "QWK"}));
    }
    if (args.size() == 2 && args[0] == "sound") {
      return Print(qwk::test::SoundnessProblems(PairUnder(args[1])));
    }
    if (args.size() == 2 && args[0] == "counters") {
      return Print(qwk::test::CounterProblems(PairUnder(args[1])));
    }
  } catch (const std::exception& error) {
    std::cerr << "check_pair: " << error.what() << "\n";
    return 2;
  }
  std::cerr << "usage: check_pair describe|judge|leftovers|sound|counters ROOT [OLD NEW]\n";
  return 2;
}
