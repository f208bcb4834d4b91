// The check's report: its text lines, with the findings of one kind and
// table folded past a limit and each kind of note in one line so that the
// verdict stays on the first screen, and its JSON lines, one object per
// finding, unfolded.
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <map>
#include <tuple>

#include "filmaint/check_walks.h"

namespace qwk::filmaint {

namespace {

using check::LineOf;
using check::Plural;

// Past this many lines of one kind of finding on one table, one more line
// counts the rest.
constexpr std::size_t kLinesPerKind = 20;

// The lines of one list of findings, grouped by kind, table and mending job
// in the order the groups first occur, each group folded past the limit.
// `advice` gives what a finding's line says after what it found.
std::vector<std::string> FoldedLines(const std::vector<const Finding*>& findings,
                                     const std::function<std::string(const Finding&)>& advice) {
  struct Group {
    std::vector<std::string> lines;
    std::int64_t more = 0;
    const Finding* last = nullptr;
  };
  using GroupKey = std::tuple<FindingKind, std::string, std::string>;
  std::map<GroupKey, Group> groups;
  std::vector<GroupKey> order;
  for (const Finding* finding : findings) {
    const GroupKey key{finding->kind, finding->table, finding->mending_job};
    Group& group = groups[key];
    if (group.lines.empty()) order.push_back(key);
    if (group.lines.size() < kLinesPerKind) {
      group.lines.push_back(finding->line);
    } else {
      ++group.more;
      group.last = finding;
    }
  }
  std::vector<std::string> lines;
  for (const auto& key : order) {
    const Group& group = groups.at(key);
    lines.insert(lines.end(), group.lines.begin(), group.lines.end());
    if (group.more > 0) {
      lines.push_back(
          LineOf(Plural(group.more, "more finding", "more findings") + " like the one above",
                 advice(*group.last), group.last->file));
    }
  }
  return lines;
}

// One line per kind of note, in the order the kinds first occur: the note
// itself when it is the only one, else a line that counts them all (what
// the message file rebuild tidies is one line however many conferences it
// recounts).
std::vector<std::string> NoteLines(const std::vector<const Finding*>& notes,
                                   const std::string& rebuild_line,
                                   const std::function<std::string(const Finding&)>& advice) {
  std::vector<std::string> lines;
  std::vector<FindingKind> kinds;
  for (const Finding* note : notes) {
    if (std::find(kinds.begin(), kinds.end(), note->kind) == kinds.end()) {
      kinds.push_back(note->kind);
    }
  }
  for (const FindingKind kind : kinds) {
    std::vector<const Finding*> of_kind;
    std::copy_if(notes.begin(), notes.end(), std::back_inserter(of_kind),
                 [&](const Finding* note) { return note->kind == kind; });
    if (of_kind.size() == 1) {
      lines.push_back(of_kind.front()->line);
    } else if (kind == FindingKind::kRebuildTidies && !rebuild_line.empty()) {
      lines.push_back(rebuild_line);
    } else {
      const auto folded = FoldedLines(of_kind, advice);
      lines.insert(lines.end(), folded.begin(), folded.end());
    }
  }
  return lines;
}

void CountNote(CheckReport& report, FindingKind kind) {
  auto& counts = report.notes_by_kind;
  const auto found = std::find_if(counts.begin(), counts.end(),
                                  [&](const auto& count) { return count.first == kind; });
  if (found == counts.end()) {
    counts.emplace_back(kind, 1);
  } else {
    ++found->second;
  }
}

std::string Json(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (byte < 0x20 || byte >= 0x7F) {
      // Bytes of code page 437 and control characters go as escapes of
      // their byte value, so that every line is plain ASCII.
      static const char* digits = "0123456789abcdef";
      quoted += "\\u00";
      quoted += digits[byte >> 4];
      quoted += digits[byte & 15];
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

std::string JsonOrNull(std::string_view text) {
  return text.empty() ? "null" : Json(text);
}

std::string JsonNumberOrNull(std::int64_t number) {
  return number == 0 ? "null" : std::to_string(number);
}

std::string JsonObject(const Finding& finding) {
  std::string bytes;
  if (finding.last_byte != 0) {
    bytes = std::to_string(finding.first_byte) + "-" + std::to_string(finding.last_byte);
  }
  return std::string("{\"kind\":") + Json(KindName(finding.kind)) +
         ",\"damage\":" + (finding.damage ? "true" : "false") +
         ",\"table\":" + JsonOrNull(finding.table) + ",\"key\":" + JsonOrNull(finding.key) +
         ",\"record\":" + JsonNumberOrNull(finding.record) +
         ",\"page\":" + JsonNumberOrNull(finding.page) + ",\"file\":" + JsonOrNull(finding.file) +
         ",\"bytes\":" + JsonOrNull(bytes) + ",\"message\":" + Json(finding.line) +
         ",\"mending_job\":" + JsonOrNull(finding.mending_job) +
         ",\"instead\":" + JsonOrNull(finding.instead) + "}";
}

std::string JsonObject(const Compaction& compaction, const std::string& text_file) {
  const auto number = [&](std::int64_t value) {
    return compaction.known ? std::to_string(value) : std::string("null");
  };
  std::string percent = "null";
  if (compaction.known) {
    char text[16];
    std::snprintf(text, sizeof text, "%.1f",
                  compaction.text_bytes > 0 ? 100.0 * static_cast<double>(compaction.free_bytes) /
                                                  static_cast<double>(compaction.text_bytes)
                                            : 0.0);
    percent = text;
  }
  return "{\"kind\":\"compaction\",\"file\":" + Json(text_file) +
         ",\"text_bytes\":" + number(compaction.text_bytes) +
         ",\"free_bytes\":" + number(compaction.free_bytes) + ",\"free_percent\":" + percent +
         ",\"message\":" + JsonOrNull(compaction.line) + "}";
}

// What a quiet check still says: damage, and what a stopped job left.
bool SaidWhenQuiet(const Finding& finding) {
  return finding.damage || finding.kind == FindingKind::kStoppedJob ||
         finding.kind == FindingKind::kWorkFile;
}

}  // namespace

namespace check {

void Report(CheckReport& report, Findings& findings, const std::string& rebuild_line) {
  std::vector<const Finding*> damage;
  std::vector<const Finding*> notes;
  for (const Finding& finding : findings.found)
    (finding.damage ? damage : notes).push_back(&finding);
  const auto stopped_damage = std::count_if(findings.stopped.begin(), findings.stopped.end(),
                                            [](const Finding& finding) { return finding.damage; });
  report.damaged = static_cast<std::int64_t>(damage.size()) + stopped_damage;
  report.noted = static_cast<std::int64_t>(notes.size() + findings.stopped.size()) - stopped_damage;
  for (const Finding& finding : findings.stopped) {
    report.stopped.push_back(finding.line);
    if (!finding.damage) CountNote(report, finding.kind);
  }
  for (const Finding* finding : notes) CountNote(report, finding->kind);
  const auto advice = [&findings](const Finding& finding) { return findings.Advice(finding); };
  report.damage = FoldedLines(damage, advice);
  report.notes = NoteLines(notes, rebuild_line, advice);
  report.findings = std::move(findings.stopped);
  for (const Finding* finding : damage) report.findings.push_back(*finding);
  for (const Finding* finding : notes) report.findings.push_back(*finding);
  findings.found.clear();
}

}  // namespace check

const char* KindName(FindingKind kind) {
  switch (kind) {
    case FindingKind::kStoppedJob:
      return "stopped-job";
    case FindingKind::kWorkFile:
      return "work-file";
    case FindingKind::kDatabase:
      return "database";
    case FindingKind::kEarlierLayout:
      return "earlier-layout";
    case FindingKind::kIntegrity:
      return "integrity";
    case FindingKind::kTable:
      return "table";
    case FindingKind::kIndex:
      return "index";
    case FindingKind::kValue:
      return "value";
    case FindingKind::kRepeatedKey:
      return "repeated-key";
    case FindingKind::kTextFile:
      return "text-file";
    case FindingKind::kBodyOutside:
      return "body-outside";
    case FindingKind::kBodyOverlap:
      return "body-overlap";
    case FindingKind::kRebuildTidies:
      return "rebuild-tidies";
  }
  return "";
}

std::string CheckReport::Summary() const {
  std::string line = "Check: " + database + ": ";
  line += damaged == 0 ? "sound" : files::Thousands(damaged) + " damaged";
  line += ", " + Plural(noted, "note", "notes");
  if (notes_by_kind.empty()) return line;
  for (std::size_t i = 0; i < notes_by_kind.size(); ++i) {
    line += (i == 0 ? " (" : ", ") + files::Thousands(notes_by_kind[i].second) + " " +
            KindName(notes_by_kind[i].first);
  }
  return line + ")";
}

std::vector<std::string> CheckReport::Lines(bool quiet) const {
  std::vector<std::string> lines = stopped;
  lines.insert(lines.end(), damage.begin(), damage.end());
  if (quiet) {
    // A crontab line mails only when there is something to act on.
    if (lines.empty()) return lines;
  } else {
    lines.insert(lines.end(), notes.begin(), notes.end());
    if (!compaction.line.empty()) lines.push_back(compaction.line);
  }
  lines.push_back(Summary());
  return lines;
}

std::vector<std::string> CheckReport::JsonLines(bool quiet) const {
  std::vector<std::string> lines;
  lines.reserve(findings.size() + 2);
  for (const Finding& finding : findings) {
    if (!quiet || SaidWhenQuiet(finding)) lines.push_back(JsonObject(finding));
  }
  lines.push_back(JsonObject(compaction, text_file));
  std::string by_kind = "{";
  for (std::size_t i = 0; i < notes_by_kind.size(); ++i) {
    by_kind += (i == 0 ? "" : ",") + Json(KindName(notes_by_kind[i].first)) + ":" +
               std::to_string(notes_by_kind[i].second);
  }
  by_kind += "}";
  lines.push_back(
      "{\"kind\":\"summary\",\"database\":" + Json(database) +
      ",\"sound\":" + (Sound() ? "true" : "false") + ",\"damaged\":" + std::to_string(damaged) +
      ",\"notes\":" + std::to_string(noted) + ",\"notes_by_kind\":" + by_kind +
      ",\"status\":" + std::to_string(ExitStatus()) + ",\"message\":" + Json(Summary()) + "}");
  return lines;
}

std::string UncheckedJsonLine(const std::string& message, const std::string& dos_path) {
  return "{\"kind\":\"unchecked\",\"database\":" + Json(dos_path) +
         ",\"status\":1,\"message\":" + Json(message) + "}";
}

}  // namespace qwk::filmaint
