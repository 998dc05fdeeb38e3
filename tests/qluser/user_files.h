// User files for qluser's tests, and the texts the tool prints.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace ql::user::testing {

// An old user file of `records` records, each different, followed by
// `extra_bytes` bytes of a record that was never finished.
std::string OldUsersFile(size_t records, size_t extra_bytes);
// The new user file that `old_file` converts to.
std::string NewUsersFile(const std::string& old_file);
// A converted file of `converted` users and `edited` more that the new
// board wrote its own way, each differing from a converted record in one
// detail: a byte set among those the conversion leaves zero (136 to 156),
// or the third date zero.
std::string EditedOneDetailEach(size_t converted, size_t edited);
// `users` records of users that the new board added: texts, dates of its
// own clock (seconds past 2001, not a midnight), and bytes set among those
// the conversion leaves zero. None bears the mark of the conversion.
std::string NewBoardUsers(size_t users);
// The board that a run makes of USERS.DAT `old_file`: the new file, the
// old one kept as USERS.OLD and the mark of the upgrade, its time as
// ReadTree reads it (tests/support/tool_run.h).
std::map<std::string, std::string> ConvertedBoard(const std::string& old_file);

// A board the new board has used since the conversion, and what qluser
// --undo makes of it, built field by field in the old layout here rather
// than by the undo's own code.
struct UsedBoard {
  std::string old_file;              // USERS.OLD: three users and a partial record
  std::string new_file;              // USERS.DAT: record 0 changed in every kind of
                                     // field, record 2 as converted, and as asked, a
                                     // user added and record 1's HashedText changed
  std::string undone;                // USERS.DAT after the undo, with the HashedText of
                                     // each of `random_texts` left zero
  std::vector<size_t> random_texts;  // the records given random texts
};
UsedBoard MakeUsedBoard(bool add_user, bool change_text);

// `file`, an old user file, with the HashedText field of each of `records`
// zero; `*all_random` says whether each held a random text as the undo
// makes them: 20 capital letters and digits.
std::string WithoutTexts(std::string file, const std::vector<size_t>& records,
                         bool* all_random);

inline constexpr char kNotDataDirectory[] =
    "Must be executed in your DATA directory.\r\n";
inline constexpr char kFinishedEarlierRun[] =
    "Completed the conversion of USERS.DAT that an earlier run had left unfinished.\r\n";

}  // namespace ql::user::testing
