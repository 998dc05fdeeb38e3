#include "qluser/new_users.h"

#include <string>

#include "common/keyboard_break.h"
#include "common/record_file.h"
#include "qluser/convert.h"
#include "qluser/places.h"
#include "qluser/records.h"

namespace ql::user {
namespace {

std::string RecordOf(uint64_t record, const RecordFile& file) {
  return "record " + std::to_string(record) + " of " + file.name();
}

Stop ConvertRecords(RecordFile& from, RecordFile& to) {
  uint64_t count = 0;
  QL_RETURN_IF_STOP(Check(from.Size(&count), place::kSizeOld));
  OldUserRecord old_record;
  UserRecord new_record;
  // Records are counted in 64 bits: a board may hold any number of users.
  for (uint64_t i = 0; i < count; ++i) {
    if (BreakRequested()) return RunEnd::Break();
    Status s = from.Read(old_record.data());
    if (!s.ok()) return Check(s, place::kReadOld, "reading " + RecordOf(i, from));
    ConvertUserRecord(old_record, &new_record);
    s = to.Write(new_record.data());
    if (!s.ok()) return Check(s, place::kWriteNew, "writing " + RecordOf(i, to));
  }
  return std::nullopt;
}

}  // namespace

Stop WriteNewUsers(Env& env, const std::string& source, OperatorLog& log) {
  // On an early return the files close through their destructors, whose
  // own failures no longer matter: the run reports the first one, and the
  // caller throws the new file away or leaves it for the next run.
  RecordFile old_file(env, source, old_user::kSize);
  Status s = old_file.Open();
  if (!s.ok()) return RunEnd::TestedFailure(WhileDoing("opening " + source, s));
  RecordFile new_file(env, kTempName, user::kSize);
  s = new_file.Create();
  if (!s.ok()) {
    return RunEnd::TestedFailure(WhileDoing(std::string("creating ") + kTempName, s));
  }

  QL_RETURN_IF_STOP(ConvertRecords(old_file, new_file));
  QL_RETURN_IF_STOP(Check(old_file.Close(), place::kCloseOld, "closing " + source));
  // Before the sync, which makes the owner and mode durable with the data.
  bool kept_owner = false;
  QL_RETURN_IF_STOP(
      Check(env.CopyOwnerAndMode(source, kTempName, &kept_owner), place::kSyncNew,
            std::string("giving ") + kTempName + " the owner and mode of " + source));
  if (!kept_owner) {
    log.Tell(
        "the new USERS.DAT belongs to the user qluser ran as, not to the owner and group "
        "of " +
        source +
        ": only root gives a file away, and a run started by root acts as the owner of "
        "the DATA directory; its mode is that of the old file");
  }
  QL_RETURN_IF_STOP(
      Check(new_file.Sync(), place::kSyncNew, std::string("writing out ") + kTempName));
  QL_RETURN_IF_STOP(
      Check(new_file.Close(), place::kCloseNew, std::string("closing ") + kTempName));
  // The renames that follow must not reach the disk before the new name.
  return Check(env.SyncDir(kTempName), place::kSyncNewName,
               std::string("recording ") + kTempName + " in the directory");
}

}  // namespace ql::user
