#include "qluser/run.h"

#include <memory>
#include <string>
#include <string_view>

#include "common/board_names.h"
#include "common/dos_error.h"
#include "common/failure.h"
#include "common/keyboard_break.h"
#include "common/record_file.h"
#include "qluser/commit.h"
#include "qluser/converted.h"
#include "qluser/new_users.h"
#include "qluser/places.h"
#include "qluser/records.h"

namespace ql::user {
namespace {

constexpr char kTool[] = "qluser";
constexpr std::string_view kNotDataDirectory = "Must be executed in your DATA directory.";
constexpr std::string_view kFinishedEarlierRun =
    "Completed the conversion of USERS.DAT that an earlier run had left unfinished.";

constexpr const char* kTakeTheBoardDown =
    "nothing was changed, and USERS.DAT holds the change: take the board down and run "
    "qluser again";

// Which of the user files the directory holds at start-up.
struct UserFiles {
  bool users = false;      // USERS.DAT
  bool users_old = false;  // USERS.OLD
  bool temp = false;       // QLUSER.TMP
};

Status FindUserFiles(Env& env, UserFiles* files) {
  QL_RETURN_IF_ERROR(env.Exists(kUsersName, &files->users));
  QL_RETURN_IF_ERROR(env.Exists(kUsersOldName, &files->users_old));
  return env.Exists(kTempName, &files->temp);
}

const char* AdviceAfter(Stage stage) {
  switch (stage) {
    case Stage::kNoneRenamed:
      return "USERS.DAT is as it was; run qluser again once the fault is mended";
    case Stage::kOldKept:
      return "the conversion is unfinished: run qluser again to complete it";
    case Stage::kNewInPlace:
      return "USERS.DAT holds the converted users and USERS.OLD the old file, but the "
             "directory may not have reached the disk";
  }
  return "";
}

class Conversion {
 public:
  Conversion(Env& env, ConsoleSink& out, ConsoleSink& err, bool old_layout)
      : env_(env),
        console_(out, Console::OnBreak::kIgnore),
        log_(kTool, err),
        old_layout_(old_layout) {}

  int Run() {
    Stop end = Start();
    if (end && end->kind() == RunEnd::Kind::kBreak && converted_) {
      log_.Tell(
          "the conversion is complete: the keyboard break came while it was finishing, "
          "so it ends with exit status 255");
    }
    return FinishRun(console_, end, log_, advice_);
  }

 private:
  Stop Start();
  Stop ConvertFrom(Stage start);
  Stop Refuse(const Status& why);
  Stop RefuseConvertedData();
  void DiscardNewUsers();

  Env& env_;
  Console console_;
  OperatorLog log_;
  std::unique_ptr<DirectoryLock> lock_;
  bool old_layout_;         // the operator says USERS.DAT is in the old layout
  std::string advice_;      // for the operator, should the run fail
  bool converted_ = false;  // the new file is in place
};

Stop Conversion::Start() {
  Status locked = env_.LockDataDirectory(&lock_);
  if (!locked.ok()) return RunEnd::Refused(locked);
  std::string problem;
  QL_RETURN_IF_STOP(
      Check(CheckBoardNames(env_, {kUsersName, kUsersOldName, kTempName}, &problem),
            place::kLookAtBoard, "looking for the user files"));
  if (!problem.empty()) return Refuse(Status::Error(dos::kAccessDenied, problem));
  UserFiles files;
  QL_RETURN_IF_STOP(Check(FindUserFiles(env_, &files), place::kLookAtBoard,
                          "looking for the user files"));
  if (!files.users && files.users_old && files.temp) {
    log_.Tell(
        "USERS.DAT is missing beside USERS.OLD and QLUSER.TMP: an earlier run "
        "stopped while putting the new file in place");
    return ConvertFrom(Stage::kOldKept);
  } else if (!files.users) {
    return Refuse(Status::Error(dos::kFileNotFound,
                                "USERS.DAT not found in the current directory"));
  } else if (files.users_old) {
    return Refuse(Status::Error(dos::kAccessDenied,
                                "USERS.OLD already exists: USERS.DAT has been converted "
                                "already, or USERS.OLD is in the way"));
  } else {
    if (Stop refused = RefuseConvertedData()) return refused;
    if (files.temp) {
      // The leftover of a run that stopped before its commit: USERS.DAT is
      // untouched and the new file is written afresh. Should the remove
      // fail, creating the file empties it all the same.
      Status s = env_.Remove(kTempName);
      log_.Tell(s.ok() ? std::string("removed ") + kTempName + ", left by an earlier run"
                       : s.detail() + "; writing it afresh");
    }
    return ConvertFrom(Stage::kNoneRenamed);
  }
}

// USERS.DAT without USERS.OLD beside it: old data, or data converted already
// whose USERS.OLD was removed. Only what the file holds can tell.
Stop Conversion::RefuseConvertedData() {
  // A failed open is one that the run tests itself, as when it converts.
  RecordFile users(env_, kUsersName, user::kSize);
  Status opened = users.Open();
  if (!opened.ok()) return Refuse(WhileDoing("opening USERS.DAT", opened));
  UserLayoutEvidence evidence;
  QL_RETURN_IF_STOP(Check(ReadUserLayoutEvidence(env_, users, &evidence),
                          place::kLookAtBoard, "reading USERS.DAT"));
  QL_RETURN_IF_STOP(Check(users.Close(), place::kLookAtBoard, "closing USERS.DAT"));
  switch (DecideUserLayout(evidence)) {
    case UserLayout::kOld:
      return std::nullopt;
    case UserLayout::kConverted:
      return Refuse(Status::Error(
          dos::kAccessDenied,
          "USERS.DAT holds 512-byte records that read as converted ones: it has been "
          "converted already, and its USERS.OLD was removed; nothing was changed"));
    case UserLayout::kUnclear:
      if (old_layout_) return std::nullopt;
      return Refuse(Status::Error(
          dos::kAccessDenied,
          "USERS.DAT reads both as " + std::to_string(evidence.new_records) +
              " converted records and as " + std::to_string(evidence.old_records) +
              " old ones, so it cannot be told whether it has been converted already; "
              "nothing was changed. If it is certainly in the old layout (USERS.OLD "
              "is not there because this board was never converted), run qluser "
              "--old-layout"));
  }
  return std::nullopt;
}

// Not a board to convert, or not as it stands: the message, and nothing
// changed.
Stop Conversion::Refuse(const Status& why) {
  QL_RETURN_IF_STOP(CheckWritten(console_.WriteLine(kNotDataDirectory), place::kConsole));
  return RunEnd::TestedFailure(why);
}

// The same steps serve a fresh conversion, from kNoneRenamed with USERS.DAT
// as the old file, and one that an earlier run left in its commit, from
// kOldKept with USERS.OLD as the old file and QLUSER.TMP, which cannot be
// trusted to be complete, written again. In the second case QLUSER.TMP stays
// as the mark of the unfinished job until the new file is in place.
Stop Conversion::ConvertFrom(Stage start) {
  const char* source = start == Stage::kNoneRenamed ? kUsersName : kUsersOldName;
  UsersRead read;
  Stop end = WriteNewUsers(env_, source, log_, &read);
  if (!end && BreakRequested()) end = RunEnd::Break();
  if (end) {
    if (end->kind() == RunEnd::Kind::kTestedFailure) {
      QL_RETURN_IF_STOP(
          CheckWritten(console_.WriteLine(kNotDataDirectory), place::kConsole));
    } else if (start == Stage::kNoneRenamed) {
      DiscardNewUsers();
    }
    advice_ = AdviceAfter(start);
    return end;
  }
  // Once the first rename is made, the commit goes on to its end even when
  // a break has been noted meanwhile.
  Stage stage = start;
  end = Commit(env_, &stage, source, read);
  if (end) {
    stage = Undo(env_, stage, start, log_);
    if (stage == Stage::kNoneRenamed) DiscardNewUsers();
    advice_ = end->kind() == RunEnd::Kind::kRefused && stage == Stage::kNoneRenamed
                  ? kTakeTheBoardDown
                  : AdviceAfter(stage);
    return end;
  }
  converted_ = true;
  if (BreakRequested()) return RunEnd::Break();
  if (start == Stage::kOldKept) {
    return CheckWritten(console_.WriteLine(kFinishedEarlierRun), place::kConsole);
  }
  return std::nullopt;
}

void Conversion::DiscardNewUsers() {
  Status s = env_.Remove(kTempName);
  if (!s.ok()) log_.Tell(s.detail() + "; the next run removes it");
}

}  // namespace

int RunQluser(Env& env, ConsoleSink& out, ConsoleSink& err) {
  return RunQluser(env, out, err, /*old_layout=*/false);
}

int RunQluser(Env& env, ConsoleSink& out, ConsoleSink& err, bool old_layout) {
  return Conversion(env, out, err, old_layout).Run();
}

}  // namespace ql::user
