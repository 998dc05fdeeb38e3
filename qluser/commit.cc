/*
 * Puts the converted user file in place with two renames and takes them back when the work cannot
 * be finished. Commit moves the caller's stage forward as each rename succeeds, and Undo starts
 * from such a stage and reverses the renames, newest first. Neither keeps state beyond the
 * directory and that stage.
 */
#include "qluser/commit.h"

#include <string>

#include "common/plural.h"
#include "common/upgrade_mark.h"
#include "qluser/places.h"
#include "qluser/records.h"

namespace ql::user {
namespace {

std::string Moving(const char* from, const char* to) {
  return std::string("renaming ") + from + " to " + to;
}

std::string Recording(const std::string& what) {
  return "recording " + what + " in the directory";
}

bool RenameBack(Env& env, const char* from, const char* to, OperatorLog& log) {
  Status s = env.Rename(from, to);
  if (!s.ok()) log.Tell("could not undo the conversion: " + s.detail());
  return s.ok();
}

}  // namespace

Stop Commit(Env& env, Stage* stage, const std::string& source, const UsersRead& read,
            uint64_t users) {
  // Entered at kOldKept, the first rename is skipped, since USERS.OLD already holds the old data.
  if (*stage == Stage::kNoneRenamed) {
    QL_TRY(Check(env.Rename(kUsersName, kUsersOldName), place::kRenameOld,
                 Moving(kUsersName, kUsersOldName)));
    *stage = Stage::kOldKept;
    // The stage has moved before this sync, so if the sync fails Undo still knows there is a
    // rename to take back.
    QL_TRY(Check(env.SyncDir(kUsersOldName), place::kSyncRenameOld,
                 Recording(kUsersOldName)));
  }
  QL_TRY(CheckUsersUnchanged(env, kUsersOldName, source, read));
  // From here on the next run finishes the commit, or finds it done: the
  // mark goes on the disk first.
  QL_TRY(Check(WriteUpgradeMark(env, kQluserMark, CountOf(users, "user", "users")),
               place::kRenameNew, std::string("writing ") + kQluserMark.name));
  QL_TRY(Check(env.Rename(kTempName, kUsersName), place::kRenameNew,
               Moving(kTempName, kUsersName)));
  *stage = Stage::kNewInPlace;
  return Check(env.SyncDir(kUsersName), place::kSyncRenameNew,
               Recording(std::string("the new ") + kUsersName));
}

Stage Undo(Env& env, Stage stage, Stage start, OperatorLog& log) {
  Stage reached = stage;
  // From kNewInPlace back to kNoneRenamed, USERS.DAT first becomes QLUSER.TMP again, which frees
  // the name for USERS.OLD. If that fails, `reached` stays at kNewInPlace and the next step is
  // passed over, so the old file is never renamed onto the new one.
  if (reached == Stage::kNewInPlace && start < Stage::kNewInPlace &&
      RenameBack(env, kUsersName, kTempName, log)) {
    reached = Stage::kOldKept;
  }
  if (reached == Stage::kOldKept && start < Stage::kOldKept &&
      RenameBack(env, kUsersOldName, kUsersName, log)) {
    reached = Stage::kNoneRenamed;
  }
  if (reached == Stage::kNoneRenamed && start < Stage::kOldKept) {
    // USERS.DAT is the old file again: the mark, if it was written, goes.
    Status s = RemoveUpgradeMark(env, kQluserMark);
    if (!s.ok()) {
      log.Tell("could not remove " + std::string(kQluserMark.name) + ": " + s.detail() +
               "; delete it before the next run");
    }
  }
  // One sync serves both renames. Its failure is only logged: the stage returned tells what the
  // renames reached.
  if (reached != stage) {
    Status s = env.SyncDir(kUsersName);
    if (!s.ok()) log.Tell("could not record the undone renames: " + s.detail());
  }
  return reached;
}

}  // namespace ql::user
