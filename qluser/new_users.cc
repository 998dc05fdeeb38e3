#include "qluser/new_users.h"

#include <string>

#include "common/keyboard_break.h"
#include "common/record_file.h"
#include "qluser/convert.h"
#include "qluser/places.h"
#include "qluser/records.h"
#include "qluser/report.h"

namespace ql::user {
namespace {

std::string RecordOf(uint64_t record, const RecordFile& file) {
  return "record " + std::to_string(record) + " of " + file.name();
}

RunEnd ConvertRecords(RecordFile& from, RecordFile& to) {
  uint64_t count = 0;
  Status s = from.Size(&count);
  if (!s.ok()) return RunEnd::RuntimeError(s, place::kSizeOld);
  OldUserRecord old_record;
  UserRecord new_record;
  // Records are counted in 64 bits: a board may hold any number of users.
  for (uint64_t i = 0; i < count; ++i) {
    if (BreakRequested()) return RunEnd::Break();
    s = from.Read(old_record.data());
    if (!s.ok()) {
      return RunEnd::RuntimeError(WhileDoing("reading " + RecordOf(i, from), s),
                                  place::kReadOld);
    }
    ConvertUserRecord(old_record, &new_record);
    s = to.Write(new_record.data());
    if (!s.ok()) {
      return RunEnd::RuntimeError(WhileDoing("writing " + RecordOf(i, to), s),
                                  place::kWriteNew);
    }
  }
  return RunEnd::Completed();
}

}  // namespace

RunEnd WriteNewUsers(Env& env, const std::string& source) {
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

  RunEnd end = ConvertRecords(old_file, new_file);
  if (end.kind() != RunEnd::Kind::kCompleted) return end;

  s = old_file.Close();
  if (!s.ok()) {
    return RunEnd::RuntimeError(WhileDoing("closing " + source, s), place::kCloseOld);
  }
  s = new_file.Sync();
  if (!s.ok()) {
    return RunEnd::RuntimeError(WhileDoing(std::string("writing out ") + kTempName, s),
                                place::kSyncNew);
  }
  s = new_file.Close();
  if (!s.ok()) {
    return RunEnd::RuntimeError(WhileDoing(std::string("closing ") + kTempName, s),
                                place::kCloseNew);
  }
  // The renames that follow must not reach the disk before the new name.
  s = env.SyncDir(kTempName);
  if (!s.ok()) {
    return RunEnd::RuntimeError(
        WhileDoing(std::string("recording ") + kTempName + " in the directory", s),
        place::kSyncNewName);
  }
  return RunEnd::Completed();
}

}  // namespace ql::user
