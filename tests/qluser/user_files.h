// User files for qluser's tests, and the texts the tool prints.
#pragma once

#include <cstddef>
#include <map>
#include <string>

namespace ql::user::testing {

// An old user file of `records` records, each different, followed by
// `extra_bytes` bytes of a record that was never finished.
std::string OldUsersFile(size_t records, size_t extra_bytes);
// The new user file that `old_file` converts to.
std::string NewUsersFile(const std::string& old_file);
// The board that a run makes of USERS.DAT `old_file`: the new file, the
// old one kept as USERS.OLD and the mark of the upgrade, its time as
// ReadTree reads it (tests/support/tool_run.h).
std::map<std::string, std::string> ConvertedBoard(const std::string& old_file);

inline constexpr char kNotDataDirectory[] =
    "Must be executed in your DATA directory.\r\n";
inline constexpr char kFinishedEarlierRun[] =
    "Completed the conversion of USERS.DAT that an earlier run had left unfinished.\r\n";

}  // namespace ql::user::testing
