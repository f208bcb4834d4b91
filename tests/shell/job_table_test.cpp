// The table of jobs and what follows from it: the menu's list, the keys, the
// jobs that the check's findings name, and the job lists of the manual page,
// the user guide and the README, which are written by hand and must say what
// the table does.
#include "shell/job_table.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "filmaint/check.h"

namespace qwk::shell {
namespace {

using Options = std::vector<std::string>;

TEST(JobTableTest, TheMenuListsItsJobsAsEver) {
  EXPECT_EQ(MenuItems(false),
            "Configure,Exit2,Dos Shell,Rebuild Headerfile9,Rebuild Messagefile9,Special");
  EXPECT_EQ(MenuItems(true),
            "Configure,Exit2,Dos Shell,Rebuild Headerfile9,Rebuild Messagefile9,Special,"
            "Build DB,Re-Index Files");
}

// A key or an option given twice would leave a job that nothing runs.
TEST(JobTableTest, EachKeyAndOptionRunsOneJob) {
  std::set<char> keys = {'c', 'd', 'x'};  // the menu's own commands
  std::set<std::string_view> options;
  for (const JobEntry& entry : Jobs()) {
    EXPECT_TRUE(options.insert(entry.option).second) << entry.option;
    if (entry.menu_key == 0) {
      EXPECT_EQ(entry.listed, Listed::kNo) << entry.option;
      continue;
    }
    EXPECT_TRUE(keys.insert(entry.menu_key).second) << entry.option;
    EXPECT_EQ(JobForKey(std::string(1, entry.menu_key)), &entry);
    EXPECT_EQ(JobForKey(std::string(1, static_cast<char>(std::toupper(entry.menu_key)))), nullptr)
        << "keys are looked up in lower case";
    EXPECT_EQ(JobWithOption(entry.option), &entry);
  }
  EXPECT_EQ(JobForKey(std::string(1, '\0')), nullptr);  // a key of no job
  EXPECT_EQ(JobForKey(""), nullptr);
}

TEST(JobTableTest, EveryJobThatAFindingNamesIsAJobOfTheTable) {
  for (const char* job :
       {filmaint::kRebuildMessageJob, filmaint::kRebuildHeaderJob, filmaint::kReindexJob,
        filmaint::kSpecialJob, filmaint::kRepairJob, filmaint::kNewDatabaseJob}) {
    EXPECT_NE(JobWithOption(job), nullptr) << job;
  }
}

// The hand-written documents, from the checkout this test was built from.
std::string Document(const std::string& relative) {
  const auto top = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
  std::ifstream file(top / relative);
  EXPECT_TRUE(file) << (top / relative);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The text from `from` up to `to`, both required.
std::string Between(const std::string& text, const std::string& from, const std::string& to) {
  const auto start = text.find(from);
  EXPECT_NE(start, std::string::npos) << "no \"" << from << "\"";
  if (start == std::string::npos) return {};
  const auto end = text.find(to, start + from.size());
  EXPECT_NE(end, std::string::npos) << "no \"" << to << "\" after \"" << from << "\"";
  return text.substr(start + from.size(),
                     end == std::string::npos ? std::string::npos : end - start - from.size());
}

// The options of jobs that `text` names, in order.
Options JobOptionsIn(const std::string& text) {
  Options found;
  const std::regex option("/[A-Z]+");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), option);
       it != std::sregex_iterator(); ++it) {
    if (JobWithOption(it->str()) != nullptr) found.push_back(it->str());
  }
  return found;
}

Options TableOrder() {
  Options order;
  for (const JobEntry& entry : Jobs()) order.emplace_back(entry.option);
  return order;
}

// The entries of a troff section: the line after each ".TP" and what
// follows it up to the next.
struct Entry {
  std::string head;
  std::string body;
};
std::vector<Entry> Entries(const std::string& section) {
  std::vector<Entry> entries;
  std::size_t at = section.find(".TP\n");
  while (at != std::string::npos) {
    const std::size_t head_end = section.find('\n', at + 4);
    const std::size_t next = section.find(".TP\n", head_end);
    entries.push_back(
        {section.substr(at + 4, head_end - at - 4),
         section.substr(head_end + 1,
                        next == std::string::npos ? std::string::npos : next - head_end - 1)});
    at = next;
  }
  return entries;
}

TEST(JobTableTest, TheManualPageListsTheJobsOfTheTable) {
  const std::string page = Document("docs/qwkmaint.1");
  EXPECT_EQ(JobOptionsIn(Between(page, "The jobs always run in the order", "whatever the order")),
            TableOrder());
  EXPECT_EQ(JobOptionsIn(Between(page, ".SH SYNOPSIS", ".SH DESCRIPTION")), TableOrder());

  Options described;
  for (const Entry& entry : Entries(Between(page, ".SH OPTIONS", ".SH MENU COMMANDS"))) {
    const JobEntry* job =
        entry.head.starts_with(".B /") ? JobWithOption(entry.head.substr(3)) : nullptr;
    if (job == nullptr) continue;
    described.emplace_back(job->option);
    if (job->listed != Listed::kNo) {
      EXPECT_TRUE(entry.body.starts_with(std::string(job->name) + ":")) << entry.body;
    }
  }
  EXPECT_EQ(described, TableOrder());

  const auto menu = Entries(Between(page, ".SH MENU COMMANDS", ".SH CONFIGURATION FORM"));
  for (const JobEntry& job : Jobs()) {
    if (job.menu_key == 0) continue;
    const std::string head = std::string(".B ") + job.menu_key;
    const auto entry =
        std::find_if(menu.begin(), menu.end(), [&](const Entry& e) { return e.head == head; });
    ASSERT_NE(entry, menu.end()) << "no menu command " << job.menu_key;
    EXPECT_EQ(JobOptionsIn(entry->body), Options{std::string(job.option)}) << entry->body;
    EXPECT_EQ(entry->body.starts_with(std::string(job.name) + ", as"), job.listed != Listed::kNo)
        << entry->body;
    EXPECT_EQ(entry->body.find("Listed only with") != std::string::npos,
              job.listed == Listed::kWithLll)
        << entry->body;
    EXPECT_EQ(entry->body.starts_with("Not listed"), job.listed == Listed::kNo) << entry->body;
  }
  for (const Entry& entry : menu) {
    for (const std::string& option : JobOptionsIn(entry.body)) {
      EXPECT_EQ(entry.head, std::string(".B ") + JobWithOption(option)->menu_key) << entry.body;
    }
  }
}

TEST(JobTableTest, TheUserGuideAndTheReadmeListTheJobsOfTheTable) {
  std::string guide = Document("docs/user-guide.md");
  std::string joined = std::regex_replace(guide, std::regex("\\s+"), " ");
  EXPECT_EQ(JobOptionsIn(Between(joined, "always in the order", "whatever order")), TableOrder());

  // "- **Rebuild Headerfile** (`h`, `/REBUILDHDR`)", "- **Check** (`/CHECK`,
  // no menu key)": one for each job.
  const std::string jobs = Between(guide, "## The jobs", "\n## ");
  const std::regex bullet(R"(\n- \*\*([^*]+)\*\* \(([^)]*)\))");
  std::set<std::string> named;
  for (auto it = std::sregex_iterator(jobs.begin(), jobs.end(), bullet);
       it != std::sregex_iterator(); ++it) {
    named.insert((*it)[1].str());
    const auto job = std::find_if(Jobs().begin(), Jobs().end(),
                                  [&](const JobEntry& e) { return e.name == (*it)[1].str(); });
    ASSERT_NE(job, Jobs().end()) << "no job " << (*it)[1].str();
    const std::string option = "`" + std::string(job->option) + "`";
    EXPECT_EQ((*it)[2].str(), job->menu_key == 0
                                  ? option + ", no menu key"
                                  : "`" + std::string(1, job->menu_key) + "`, " + option);
  }
  EXPECT_EQ(named.size(), Jobs().size());

  // The rows of the option tables, whose order the README says the jobs
  // run in.
  for (const std::string& document : {guide, Document("README.md")}) {
    std::string rows;
    std::istringstream lines(document);
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("| `/")) rows += line.substr(0, line.find('`', 3)) + "\n";
    }
    EXPECT_EQ(JobOptionsIn(rows), TableOrder());
  }
}

}  // namespace
}  // namespace qwk::shell
