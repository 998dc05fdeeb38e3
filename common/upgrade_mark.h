// The mark of an upgrade: a small text file that a tool leaves in the DATA
// directory once the board's files are in the new layout, for the life of
// the board. Its being there, whatever it holds and whatever the data files
// hold, is what tells a later run that the board was upgraded: the data
// files themselves carry no version mark. It is written, and on the disk,
// before the commit changes the first byte of the board (qlmemo: just after
// its commit record; qluser: just before the converted file takes the name
// USERS.DAT), so that whenever the process or the power stops, either the
// run that finishes the commit finds it, or it is there. The way back
// (--undo) removes it, last.
#pragma once

#include <cstdint>
#include <string>

#include "common/env.h"
#include "common/status.h"

namespace ql {

struct UpgradeMark {
  const char* name;  // its DOS name in the DATA directory
  const char* tool;  // the tool that writes it
  const char* what;  // what the tool upgraded, for the operator
};

inline constexpr UpgradeMark kQlmemoMark = {
    "qlmemo.upg", "qlmemo", "the descriptions of extended.dat, kept as extended.bak"};
inline constexpr UpgradeMark kQluserMark = {
    "QLUSER.UPG", "qluser", "the user records of USERS.DAT, kept as USERS.OLD"};

// The line of the mark that says when it was written.
inline constexpr const char* kMarkTimeLabel = "Upgraded at: ";

// The mark's text for an upgrade at `unix_time` (seconds since 1970, UTC) of
// `records` (a count for the operator: "3 bases, 899 entries, 805
// descriptions").
std::string UpgradeMarkText(const UpgradeMark& mark, int64_t unix_time,
                            const std::string& records);

// Writes the mark, dated now, and makes it durable, its name included.
Status WriteUpgradeMark(Env& env, const UpgradeMark& mark, const std::string& records);

// Whether the mark is there; when it is, `*when` is its time line as it
// stands ("" when the mark is torn or was edited), for the operator.
Status FindUpgradeMark(Env& env, const UpgradeMark& mark, bool* found, std::string* when);

// Removes the mark, durably; a mark that is not there is no error. The way
// back calls it once the old files are in place again.
Status RemoveUpgradeMark(Env& env, const UpgradeMark& mark);

// The sentence of a refusal by the mark, for a board whose files are not
// known to be in the middle of an upgrade.
std::string RefusedByMark(const UpgradeMark& mark, const std::string& when);

}  // namespace ql
