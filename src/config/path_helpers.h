// Keeps directory settings in one canonical shape: in memory an absolute DOS
// directory ending in a backslash (C:\MAIL\), in the configuration file a
// compact stored form (CMAIL). Also quiet directory creation and option bits.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "dos/dos.h"

namespace qwk::config {

std::string ExpandStoredDir(std::string_view stored);
std::string CompactDir(std::string_view directory);
// `current_directory` as DOS reports it (C:\QWK, or C:\ at a root).
std::string NormalizeDir(std::string_view typed, std::string_view current_directory);
// Creates the last component of `path`; every failure is passed over.
void MakeDirQuietly(dos::Dos& dos, std::string_view path);
int TestOptionBit(std::int16_t bit, std::int32_t flags);

}  // namespace qwk::config
