#include "qluser/commit.h"

#include <string>

#include "qluser/places.h"
#include "qluser/records.h"
#include "qluser/report.h"

namespace ql::user {
namespace {

std::string Moving(const char* from, const char* to) {
  return std::string("renaming ") + from + " to " + to;
}

bool RenameBack(Env& env, const char* from, const char* to) {
  Status s = env.Rename(from, to);
  if (!s.ok()) NoteToOperator("could not undo the conversion: " + s.detail());
  return s.ok();
}

}  // namespace

RunEnd Commit(Env& env, Stage* stage) {
  if (*stage == Stage::kNoneRenamed) {
    Status s = env.Rename(kUsersName, kUsersOldName);
    if (!s.ok()) {
      return RunEnd::RuntimeError(WhileDoing(Moving(kUsersName, kUsersOldName), s),
                                  place::kRenameOld);
    }
    *stage = Stage::kOldKept;
    s = env.SyncDir(kUsersOldName);
    if (!s.ok()) {
      return RunEnd::RuntimeError(
          WhileDoing(std::string("recording ") + kUsersOldName + " in the directory", s),
          place::kSyncRenameOld);
    }
  }
  Status s = env.Rename(kTempName, kUsersName);
  if (!s.ok()) {
    return RunEnd::RuntimeError(WhileDoing(Moving(kTempName, kUsersName), s),
                                place::kRenameNew);
  }
  *stage = Stage::kNewInPlace;
  s = env.SyncDir(kUsersName);
  if (!s.ok()) {
    return RunEnd::RuntimeError(
        WhileDoing(std::string("recording the new ") + kUsersName + " in the directory",
                   s),
        place::kSyncRenameNew);
  }
  return RunEnd::Completed();
}

Stage Undo(Env& env, Stage stage, Stage start) {
  Stage reached = stage;
  if (reached == Stage::kNewInPlace && start < Stage::kNewInPlace &&
      RenameBack(env, kUsersName, kTempName)) {
    reached = Stage::kOldKept;
  }
  if (reached == Stage::kOldKept && start < Stage::kOldKept &&
      RenameBack(env, kUsersOldName, kUsersName)) {
    reached = Stage::kNoneRenamed;
  }
  if (reached != stage) {
    Status s = env.SyncDir(kUsersName);
    if (!s.ok()) NoteToOperator("could not record the undone renames: " + s.detail());
  }
  return reached;
}

}  // namespace ql::user
