// The option of each job, as the command line names it: the one spelling
// that the shell's table of jobs, each job's opening and the plan it names
// after itself, and the check's advice share.
#pragma once

namespace qwk::files {

inline constexpr const char* kNewDatabaseOption = "/NEWDB";
inline constexpr const char* kPacketDatabaseOption = "/QWKDB";
inline constexpr const char* kCheckOption = "/CHECK";
inline constexpr const char* kRepairOption = "/REPAIR";
inline constexpr const char* kSpecialOption = "/SPECIAL";
inline constexpr const char* kRebuildMessageOption = "/REBUILDMSG";
inline constexpr const char* kRebuildHeaderOption = "/REBUILDHDR";
inline constexpr const char* kReindexOption = "/REINDEX";

}  // namespace qwk::files
