/*
 * Inspects the given names in order and stops at the first that does not stand for one plain file.
 * Such a name still gives an OK status, with the sentence in *problem, so a caller has to look at
 * both.
 */
#include "common/board_names.h"

#include <string>

namespace ql {

Status CheckBoardNames(Env& env, std::initializer_list<const char*> names,
                       std::string* problem) {
  problem->clear();
  for (const char* name : names) {
    NameInfo info;
    QL_TRY(env.Inspect(name, &info));
    if (info.spellings.size() > 1) {
      std::string all;
      for (const std::string& spelling : info.spellings) {
        // The separator goes before every spelling but the first: two of them give "USERS.DAT and
        // users.dat".
        all += all.empty() ? "" : " and ";
        all += spelling;
      }
      *problem = all +
                 " are one name to the board: keep the right one, move the others out of "
                 "the DATA directory, and run again";
      return Status();
    }
    if (info.is_link) {
      *problem = std::string(name) +
                 " is a symbolic link: the upgrade would rename the link and leave the "
                 "file it points at as it is; put the file itself in the DATA directory "
                 "and run again";
      return Status();
    }
    // Comes after the link test, so a link gets the sentence about links whatever not_a_file
    // holds.
    if (!info.not_a_file.empty()) {
      *problem = std::string(name) + " is " + info.not_a_file +
                 ", not a plain file: nothing was read from it or written to it; put "
                 "the board's file itself in the DATA directory and run again";
      return Status();
    }
  }
  return Status();
}

}  // namespace ql
