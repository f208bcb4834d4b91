/*
 * Describes the command line: the fixed options and those of the job table are merged into one
 * list, from which come the option lines of the usage text, the search for unknown words and the
 * report on them. The list is built at the first call of KnownOptions() and then kept.
 * FindEarlyRequest() does not use it and tests the spellings for help and version itself. An
 * option counts as a piece of a word in any letter case, unless its row asks for a whole argument.
 */
#include "shell/options.h"

#include <algorithm>
#include <array>

#include "dos/text.h"
#include "shell/job_table.h"
#include "shell/version.h"

namespace qwk::shell {

namespace {

// The options around the jobs' own, which the table of jobs gives
// (job_table.h).
constexpr std::array<OptionDef, 2> kOptionsBeforeJobs{{
    {"/F:", "file", false, "use this configuration file; the name ends at a blank or \"/\""},
    {"/CONFIG", "", false, "show the configuration form before the configuration is loaded"},
}};
// The third field marks options that must be a whole argument, in exactly this letter case. As
// pieces, "-h" or "--help" would also be found inside file names and other words.
constexpr std::array<OptionDef, 7> kOptionsAfterJobs{{
    {"/QUILL", "", false, "end after the jobs instead of showing the menu"},
    {"/QUIET", "", false, "without a terminal: only what /CHECK finds damaged or stopped"},
    {"/LLL", "", false, "also list \"Build DB\" and \"Re-Index Files\" in the menu"},
    {"/?", "", false, "print this text and end"},
    {"-h", "", true, "the same as /?"},
    {"--help", "", true, "the same as /?"},
    {"--version", "", true, "print the version and end"},
}};

// A job's own options come right after the job, so "/JSON" stands below the check in the usage
// text. The entries hold views of text in the static tables, so copying them into the vector is
// cheap and leaves nothing dangling.
std::vector<OptionDef> AllOptions() {
  std::vector<OptionDef> options(kOptionsBeforeJobs.begin(), kOptionsBeforeJobs.end());
  for (const JobEntry& job : Jobs()) {
    options.push_back({job.option, "", false, job.meaning});
    options.insert(options.end(), job.own_options.begin(), job.own_options.end());
  }
  options.insert(options.end(), kOptionsAfterJobs.begin(), kOptionsAfterJobs.end());
  return options;
}

// Width of the option column in the usage text, the two leading blanks included.
constexpr std::size_t kMeaningColumn = 15;
constexpr std::size_t kLineWidth = 79;
// The paragraph of the job order is filled to the width it always had.
constexpr std::size_t kParagraphWidth = 76;

// Ends with a single line feed because the option lines follow directly.
constexpr std::string_view kUsageHead =
    "Usage: qwkmaint [option ...]\n"
    "\n"
    "The configuration and maintenance utility of an offline QWK mail reader: it\n"
    "edits the reader's configuration file and keeps its message database and\n"
    "message text file in order. Without /QUILL it shows a full-screen menu in a\n"
    "terminal of at least 80x25; without a terminal only the jobs run.\n"
    "\n"
    "Options may stand anywhere, in any letter case; each is found as a piece of\n"
    "the command line, so /CONFIGURE counts as /CONFIG and /F:MY.CFG/QUILL holds\n"
    "two. -h, --help and --version count only as whole arguments.\n";

// The line break inside this text does not survive: Filled() takes it for a blank and breaks the
// lines anew.
constexpr std::string_view kUnknownWords =
    "A word that begins with \"/\" or \"-\" and holds no option is reported on\n"
    "standard error and passed over.";

// Begins with an empty line to set it off from the paragraph before, which ends with just one line
// feed.
constexpr std::string_view kUsageTail =
    "\n"
    "Without a terminal each job prints its notice and one line of what it did on\n"
    "standard output; with /QUIET only what /CHECK finds damaged or a stopped job\n"
    "left goes there, with its summary (nothing for sound files). Errors and\n"
    "warnings go to standard error, and the exit status is the same, either way.\n"
    "\n"
    "Configuration file: Mailfile.CFG in the current directory, or the file that\n"
    "/F: names. When it is missing, or with /CONFIG, the configuration form comes\n"
    "first. It names MainDir, MessageDir, ScratchDir and the base name of the\n"
    "database files (MAILFILE unless changed).\n"
    "\n"
    "Drives: every path is a DOS path. Drive letter L is the host folder named by\n"
    "the environment variable QWKMAINT_DRIVE_<L>, for example\n"
    "QWKMAINT_DRIVE_C=/home/me/dos/c; without QWKMAINT_DRIVE_C, drive C: is the\n"
    "host root. The current directory must lie on a drive.\n"
    "\n"
    "Files read and written (name is the base name of the database files):\n"
    "  MainDir\\name.HDR         the message database (an SQLite file)\n"
    "  MessageDir\\name.FIL      the message text file\n"
    "  MainDir\\name.HDB         previous database, left by the header rebuild\n"
    "                           and by Special\n"
    "  MessageDir\\name.FIB      previous text file, left by the message rebuild\n"
    "  MainDir\\name.DEL         deleted by the message rebuild\n"
    "  MainDir\\name.DMG         a damaged database, kept by /REPAIR (.DM1 ... .DM9\n"
    "                           when that name is taken)\n"
    "  ScratchDir\\Messages.HDR  the packet header database\n"
    "  MainDir\\name.LCK, .HR~, .HB~, .PL~, .PLN, .WK~ and MessageDir\\name.FL~,\n"
    "  .FB~                     work files of a job (.WK~ claims the job's .FL~);\n"
    "                           never delete a .PLN by hand\n"
    "\n"
    "Exit status: 0 when the program ends normally; 1 after a failure (its message\n"
    "and DOS path go to standard error), when /REINDEX could not create every\n"
    "index, or when a key is needed but standard input or output is not a\n"
    "terminal. /CHECK ends with 0 when the files are sound (notes allowed), 4 when\n"
    "it found damage, and 1 when it could not check (database not found, in use\n"
    "or unreadable). Each finding names the job that mends it: /REBUILDMSG,\n"
    "/REBUILDHDR, /REINDEX, /SPECIAL or /REPAIR; where no job can, what to do\n"
    "instead (restore the file from a backup, or /NEWDB for a new, empty pair).\n"
    "\n"
    "More: man qwkmaint\n";

std::string Spelled(const OptionDef& option) {
  return std::string(option.text) + std::string(option.argument);
}

// The words of the argument text: the pieces between blanks.
std::vector<std::string> Words(std::span<const std::string> arguments) {
  std::vector<std::string> words;
  for (const std::string& argument : arguments) {
    std::size_t start = 0;
    while (start < argument.size()) {
      // Without a further blank, find() gives npos, and min() turns that into the end of the
      // argument. The next start then lies past the end and the loop stops.
      const std::size_t end = std::min(argument.find(' ', start), argument.size());
      // Blanks in a row, or at the start, give empty pieces, which are dropped. UnknownOptions()
      // relies on this when it looks at the first character of a word.
      if (end > start) words.push_back(argument.substr(start, end - start));
      start = end + 1;
    }
  }
  return words;
}

// The words of `text` filled into lines of at most kParagraphWidth.
std::string Filled(std::string_view text) {
  std::string filled;
  std::string line;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find_first_of(" \n", start), text.size());
    const std::string_view word = text.substr(start, end - start);
    start = end + 1;
    if (word.empty()) continue;
    // The 1 is the blank before the word. A word longer than the width is not split; it gets a
    // line of its own.
    if (!line.empty() && line.size() + 1 + word.size() > kParagraphWidth) {
      filled += line + "\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + std::string(word);
  }
  // The last line is still waiting here, since the loop writes a line out only when the next word
  // does not fit.
  return filled + line + "\n";
}

// The order of the jobs, from their table, and what becomes of a word that
// names no option.
std::string JobOrderParagraph() {
  std::string text = "The jobs run in this order, whatever the order typed:";
  for (const JobEntry& job : Jobs()) text += " " + std::string(job.option);
  return Filled(text + ". " + std::string(kUnknownWords));
}

bool IsWholeArgument(std::span<const std::string> arguments, std::string_view text) {
  return std::find(arguments.begin(), arguments.end(), text) != arguments.end();
}

// Tells whether a word contains a known option, wherever in the word it stands: "/CONFIGURE" holds
// "/CONFIG" and is accepted.
bool HoldsAnOption(const std::string& word) {
  // The word is raised to upper case but the option text is not, so an option found as a piece
  // must be spelled in capitals in its table. Whole-argument options are compared with the word as
  // typed, so "-H" does not count as "-h".
  const std::string upper = ToUpper(word);
  for (const OptionDef& option : KnownOptions()) {
    const bool found =
        option.whole_argument ? word == option.text : upper.find(option.text) != std::string::npos;
    if (found) return true;
  }
  return false;
}

}  // namespace

std::span<const OptionDef> KnownOptions() {
  // A static local, so the returned span stays valid after the call, and the job table is read at
  // first use and not during start-up.
  static const std::vector<OptionDef> options = AllOptions();
  return options;
}

EarlyRequest FindEarlyRequest(std::span<const std::string> arguments) {
  std::string option_text;
  // The blank after each argument keeps "/" and "?" typed as two arguments from joining into "/?".
  for (const std::string& argument : arguments) option_text += ToUpper(argument) + " ";
  // Help is tested first and so wins when the version is asked for as well. "/?" may be part of a
  // longer argument, as in "/QUILL/?".
  if (option_text.find("/?") != std::string::npos || IsWholeArgument(arguments, "-h") ||
      IsWholeArgument(arguments, "--help")) {
    return EarlyRequest::kHelp;
  }
  if (IsWholeArgument(arguments, "--version")) return EarlyRequest::kVersion;
  return EarlyRequest::kNone;
}

std::string UsageText() {
  std::string text(kUsageHead);
  for (const OptionDef& option : KnownOptions()) {
    std::string line = "  " + Spelled(option);
    // Pads to the column, but leaves at least two blanks after a long option. "  /F:file" has 9
    // characters and is filled to 15; "  /REBUILDHDR" has 13 and just reaches 15 with its two
    // blanks.
    line.resize(std::max(kMeaningColumn, line.size() + 2), ' ');
    text += line + std::string(option.meaning) + "\n";
  }
  text += JobOrderParagraph();
  text += kUsageTail;
  return text;
}

std::string VersionText() {
  return std::string("qwkmaint ") + kVersion + "\n";
}

// Collects words that look like options but hold none, in the order typed and with repeats kept. A
// word that starts with neither "/" nor "-" is passed over silently.
std::vector<std::string> UnknownOptions(std::span<const std::string> arguments) {
  std::vector<std::string> unknown;
  for (const std::string& word : Words(arguments)) {
    if ((word.front() == '/' || word.front() == '-') && !HoldsAnOption(word)) {
      unknown.push_back(word);
    }
  }
  return unknown;
}

std::string UnknownOptionReport(std::span<const std::string> words) {
  std::string report;
  for (const std::string& word : words) report += "qwkmaint: Unknown option " + word + "\n";
  // The list wraps under its first entry.
  const std::string lead = "Options:";
  std::string line = lead;
  for (const OptionDef& option : KnownOptions()) {
    const std::string entry = Spelled(option);
    // The entry is counted with the blank before it, so a line may be exactly kLineWidth long but
    // no longer.
    if (line.size() + 1 + entry.size() > kLineWidth) {
      report += line + "\n";
      // As many blanks as "Options:" has characters, eight, so the entries of the following lines
      // start below the first one.
      line = std::string(lead.size(), ' ');
    }
    line += " " + entry;
  }
  // Writes out the line still being filled, which the loop leaves behind.
  report += line + "\n";
  return report;
}

}  // namespace qwk::shell
