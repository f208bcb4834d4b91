// The command line as the user sees it: the options the program knows (the
// jobs' own from the table of jobs, job_table.h), the usage text and the
// version that "/?", "-h", "--help" and "--version" print before anything
// else runs, and the words that look like options but name none, which are
// reported and otherwise passed over.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qwk::shell {

// One option of the command line.
struct OptionDef {
  std::string_view text;      // as matched: "/NEWDB", "--help"
  std::string_view argument;  // what follows it in the usage text: "file" after "/F:"
  // Found only as a whole argument, exactly as written; otherwise found as a
  // piece of the upper-cased option text, anywhere on the command line.
  bool whole_argument;
  std::string_view meaning;  // its line in the usage text
};

// Every option, in the order of the usage text: the jobs' in the order they
// run, each followed by the options only it reads.
std::span<const OptionDef> KnownOptions();

// What the command line asks for before start-up: help wins over version.
enum class EarlyRequest { kNone, kHelp, kVersion };
EarlyRequest FindEarlyRequest(std::span<const std::string> arguments);

std::string UsageText();
// "qwkmaint 1.0.0" and a line break.
std::string VersionText();

// The words of the command line (its arguments split at blanks) that begin
// with "/" or "-" and hold none of the options, as typed, in order.
std::vector<std::string> UnknownOptions(std::span<const std::string> arguments);
// The lines for standard error: "qwkmaint: Unknown option <word>" for each
// word, then the list of options.
std::string UnknownOptionReport(std::span<const std::string> words);

}  // namespace qwk::shell
