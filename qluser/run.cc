#include "qluser/run.h"

#include <string>
#include <string_view>

#include "common/dos_error.h"
#include "common/failure.h"
#include "common/keyboard_break.h"
#include "qluser/commit.h"
#include "qluser/new_users.h"
#include "qluser/places.h"
#include "qluser/records.h"
#include "qluser/report.h"

namespace ql::user {
namespace {

constexpr char kTool[] = "qluser";
constexpr std::string_view kNotDataDirectory = "Must be executed in your DATA directory.";
constexpr std::string_view kFinishedEarlierRun =
    "Completed the conversion of USERS.DAT that an earlier run had left unfinished.";

// The user files found in the directory at start-up.
struct Board {
  bool users = false;      // USERS.DAT
  bool users_old = false;  // USERS.OLD
  bool temp = false;       // QLUSER.TMP
};

Status LookAtBoard(Env& env, Board* board) {
  QL_RETURN_IF_ERROR(env.Exists(kUsersName, &board->users));
  QL_RETURN_IF_ERROR(env.Exists(kUsersOldName, &board->users_old));
  return env.Exists(kTempName, &board->temp);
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

void DiscardNewUsers(Env& env) {
  Status s = env.Remove(kTempName);
  if (!s.ok()) NoteToOperator(s.detail() + "; the next run removes it");
}

// A fresh conversion of USERS.DAT.
RunEnd Convert(Env& env, const Board& board, std::string* advice) {
  if (board.temp) {
    // The leftover of a run that stopped before its commit: USERS.DAT is
    // untouched and the new file is written afresh. Should the remove
    // fail, creating the file empties it all the same.
    Status s = env.Remove(kTempName);
    NoteToOperator(s.ok()
                       ? std::string("removed ") + kTempName + ", left by an earlier run"
                       : s.detail() + "; writing it afresh");
  }
  RunEnd end = WriteNewUsers(env, kUsersName);
  if (end.kind() == RunEnd::Kind::kCompleted && BreakRequested()) end = RunEnd::Break();
  if (end.kind() == RunEnd::Kind::kTestedFailure) return end;
  if (end.kind() != RunEnd::Kind::kCompleted) {
    DiscardNewUsers(env);
    *advice = AdviceAfter(Stage::kNoneRenamed);
    return end;
  }
  // Once the first rename is made, the commit goes on to its end even when
  // a break has been noted meanwhile.
  Stage stage = Stage::kNoneRenamed;
  end = Commit(env, &stage);
  if (end.kind() != RunEnd::Kind::kCompleted) {
    stage = Undo(env, stage, Stage::kNoneRenamed);
    if (stage == Stage::kNoneRenamed) DiscardNewUsers(env);
    *advice = AdviceAfter(stage);
    return end;
  }
  return BreakRequested() ? RunEnd::Break() : RunEnd::Completed();
}

// An earlier run stopped during its commit: USERS.OLD holds the old users,
// USERS.DAT is missing, and QLUSER.TMP cannot be trusted to be complete.
// Converting USERS.OLD again finishes the job. Until the new file is in
// place, QLUSER.TMP stays as the mark that the job is unfinished.
RunEnd Recover(Env& env, Console& console, std::string* advice) {
  NoteToOperator(
      "USERS.DAT is missing beside USERS.OLD and QLUSER.TMP: an earlier run "
      "stopped while putting the new file in place");
  RunEnd end = WriteNewUsers(env, kUsersOldName);
  if (end.kind() == RunEnd::Kind::kCompleted && BreakRequested()) end = RunEnd::Break();
  if (end.kind() != RunEnd::Kind::kCompleted) {
    *advice = AdviceAfter(Stage::kOldKept);
    return end;
  }
  Stage stage = Stage::kOldKept;
  end = Commit(env, &stage);
  if (end.kind() != RunEnd::Kind::kCompleted) {
    *advice = AdviceAfter(Undo(env, stage, Stage::kOldKept));
    return end;
  }
  if (BreakRequested()) return RunEnd::Break();
  Status s = console.WriteLine(kFinishedEarlierRun);
  if (!s.ok()) return RunEnd::RuntimeError(s, place::kConsole);
  return RunEnd::Completed();
}

RunEnd Run(Env& env, Console& console, std::string* advice) {
  Board board;
  Status s = LookAtBoard(env, &board);
  if (!s.ok()) {
    return RunEnd::RuntimeError(WhileDoing("looking for the user files", s),
                                place::kLookAtBoard);
  }
  RunEnd end = RunEnd::Completed();
  if (!board.users && board.users_old && board.temp) {
    end = Recover(env, console, advice);
  } else if (!board.users) {
    end = RunEnd::TestedFailure(Status::Error(
        dos::kFileNotFound, "USERS.DAT not found in the current directory"));
  } else if (board.users_old) {
    end = RunEnd::TestedFailure(Status::Error(
        dos::kAccessDenied,
        "USERS.OLD already exists: USERS.DAT has been converted already, or USERS.OLD "
        "is in the way"));
  } else {
    end = Convert(env, board, advice);
  }
  if (end.kind() == RunEnd::Kind::kTestedFailure) {
    s = console.WriteLine(kNotDataDirectory);
    if (!s.ok()) return RunEnd::RuntimeError(s, place::kConsole);
  }
  return end;
}

}  // namespace

int RunQluser(Env& env, ConsoleSink& out) {
  Console console(out, Console::OnBreak::kIgnore);
  std::string advice;
  RunEnd end = Run(env, console, &advice);
  return FinishRun(console, end, kTool, advice);
}

}  // namespace ql::user
