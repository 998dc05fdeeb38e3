#include "qluser/run.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/board_check.h"
#include "common/board_names.h"
#include "common/dos_error.h"
#include "common/failure.h"
#include "common/free_space.h"
#include "common/keyboard_break.h"
#include "common/plural.h"
#include "common/record_file.h"
#include "common/upgrade_mark.h"
#include "qluser/commit.h"
#include "qluser/converted.h"
#include "qluser/file_blocks.h"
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
  bool undo = false;       // USERS.NEW or QLUNDO.TMP, of qluser --undo
};

Status FindUserFiles(Env& env, UserFiles* files) {
  QL_TRY(env.Exists(kUsersName, &files->users));
  QL_TRY(env.Exists(kUsersOldName, &files->users_old));
  QL_TRY(env.Exists(kTempName, &files->temp));
  bool kept_new = false, undo_temp = false;
  QL_TRY(env.Exists(kKeptNewName, &kept_new));
  QL_TRY(env.Exists(kUndoTempName, &undo_temp));
  files->undo = kept_new || undo_temp;
  return Status();
}

// What the operator does next, after a failure that left the board at
// `stage`; on a full disk, the room comes first.
const char* AdviceAfter(Stage stage, bool disk_full) {
  switch (stage) {
    case Stage::kNoneRenamed:
      return disk_full
                 ? "USERS.DAT is as it was: free space on the disk first, then run "
                   "qluser again"
                 : "USERS.DAT is as it was; run qluser again once the fault is mended";
    case Stage::kOldKept:
      return disk_full ? "the conversion is unfinished: free space on the disk first, "
                         "then run qluser again to complete it"
                       : "the conversion is unfinished: run qluser again to complete it";
    case Stage::kNewInPlace:
      return "USERS.DAT holds the converted users and USERS.OLD the old file, but the "
             "directory may not have reached the disk";
  }
  return "";
}

class Conversion {
 public:
  // With a `report`, the run only checks: it reads the board, changes
  // nothing and reports what it finds there; its console lines go nowhere.
  Conversion(Env& env, ConsoleSink& out, ConsoleSink& err, bool old_layout,
             CheckReport* report = nullptr)
      : env_(env),
        console_(report ? report->discarded() : out, Console::OnBreak::kIgnore),
        log_(kTool, err),
        gate_(report ? Gate(*report) : Gate()),
        old_layout_(old_layout) {}

  int CheckOnly() {
    Stop end = Start();
    if (end) {
      if (end->kind() == Outcome::Kind::kBreak) return FinishRun(console_, end, log_);
      gate_.report().Problem(end->why().detail());
    }
    if (finishing_) {
      return gate_.report().Finish(
          "A run would complete the conversion that an earlier run left unfinished, "
          "converting the " +
          Users() + " of USERS.OLD again.");
    }
    return gate_.report().Finish("A run would convert " + Users() +
                                 " of USERS.DAT, keeping the old file as USERS.OLD.");
  }

  int Run() {
    Stop end = Start();
    if (end && end->kind() == Outcome::Kind::kBreak) {
      if (converted_) {
        log_.Tell(
            "the conversion is complete: the keyboard break came while it was "
            "finishing, so it ends with exit status 255");
      } else {
        log_.Tell("stopped by the keyboard break before the commit: nothing was changed");
        if (!advice_.empty()) log_.Tell(advice_);
      }
    }
    if (!end && log_.read_as_written()) {
      log_.Tell("converted " + Users() +
                " to the new layout; the old file is kept as USERS.OLD");
    }
    return FinishRun(console_, end, log_, advice_);
  }

 private:
  Stop Start();
  Stop ConvertFrom(Stage start);
  Stop Refuse(const Status& why);
  Stop CheckRoom(const char* source, Stage start);
  Stop RefuseConvertedData();
  Stop HoldCommitFiles(Stage start, std::vector<std::unique_ptr<FileHold>>* holds);
  void DiscardNewUsers();
  // A line for the operator: on standard error in a run, a note in a check.
  void Tell(const std::string& text) {
    if (gate_.checking()) {
      gate_.report().Note(text);
    } else {
      log_.Tell(text);
    }
  }
  std::string Users() const { return CountOf(users_, "user", "users"); }

  Env& env_;
  Console console_;
  OperatorLog log_;
  Gate gate_;  // a check's reports each refusal; a run's stops at it
  std::unique_ptr<DirectoryLock> lock_;
  bool old_layout_;         // the operator says USERS.DAT is in the old layout
  std::string advice_;      // for the operator, should the run fail
  bool converted_ = false;  // the new file is in place
  bool finishing_ = false;  // the run completes an earlier run's commit
  uint64_t users_ = 0;      // the records the new file holds
  std::unique_ptr<FileView> evidence_view_;  // of USERS.DAT, where the Env gives one
};

// Each of the run's checks in turn. A real run stops at the first problem
// (its gate passes the stop on); a check notes it and looks at the rest.
Stop Conversion::Start() {
  // A check makes no file, not even the lock's.
  Status locked =
      env_.LockDataDirectory(gate_.checking() ? Intent::kCheck : Intent::kRun, &lock_);
  if (!locked.ok()) QL_TRY(gate_.Pass(Outcome::Refused(locked)));
  std::string problem;
  QL_TRY(Check(CheckBoardNames(env_,
                               {kUsersName, kUsersOldName, kTempName, kKeptNewName,
                                kUndoTempName, kQluserMark.name},
                               &problem),
               place::kLookAtBoard, "looking for the user files"));
  if (!problem.empty()) {
    QL_TRY(gate_.Pass(Refuse(Status::Error(dos::kAccessDenied, problem))));
  }
  UserFiles files;
  QL_TRY(Check(FindUserFiles(env_, &files), place::kLookAtBoard,
               "looking for the user files"));
  // What an undo left: unfinished, or done and its USERS.NEW not yet
  // deleted. Converting now would mix the two.
  if (files.undo) {
    return Refuse(Status::Error(
        dos::kAccessDenied,
        "USERS.NEW or QLUNDO.TMP, of qluser --undo, is there: if that undo was left "
        "unfinished, run qluser --undo again to finish it; once it is done, USERS.NEW is "
        "the new file it kept: move it away or delete it, then run qluser again"));
  }
  if (!files.users && files.users_old && files.temp) {
    Tell(
        "USERS.DAT is missing beside USERS.OLD and QLUSER.TMP: an earlier run "
        "stopped while putting the new file in place");
    finishing_ = true;
    return ConvertFrom(Stage::kOldKept);
  }
  bool marked = false;
  std::string when;
  QL_TRY(Check(FindUpgradeMark(env_, kQluserMark, &marked, &when), place::kLookAtBoard,
               "looking for the user files"));
  if (marked) {
    QL_TRY(gate_.Pass(
        Refuse(Status::Error(dos::kAccessDenied, RefusedByMark(kQluserMark, when)))));
  }
  if (!files.users) {
    return Refuse(Status::Error(dos::kFileNotFound,
                                "USERS.DAT not found in the current directory"));
  }
  if (files.users_old) {
    QL_TRY(gate_.Pass(
        Refuse(Status::Error(dos::kAccessDenied,
                             "USERS.OLD already exists: USERS.DAT has been "
                             "converted already, or USERS.OLD is in the way"))));
  } else {
    // Only without USERS.OLD: the data's layout tells whether it was removed.
    QL_TRY(gate_.Pass(RefuseConvertedData()));
  }
  if (files.temp && gate_.checking()) {
    Tell(
        "QLUSER.TMP, left by an earlier run that stopped before its commit, is removed "
        "by the run");
  } else if (files.temp) {
    // The leftover of a run that stopped before its commit: USERS.DAT is
    // untouched and the new file is written afresh. Should the remove
    // fail, creating the file empties it all the same.
    Status s = env_.Remove(kTempName);
    Tell(s.ok() ? std::string("removed ") + kTempName + ", left by an earlier run"
                : s.detail() + "; writing it afresh");
  }
  return ConvertFrom(Stage::kNoneRenamed);
}

// USERS.DAT without USERS.OLD beside it: old data, or data converted already
// whose USERS.OLD was removed. Only what the file holds can tell.
Stop Conversion::RefuseConvertedData() {
  // A failed open is one that the run tests itself, as when it converts.
  RecordFile users(env_, kUsersName, user::kSize);
  Status opened = users.Open();
  if (!opened.ok()) return Refuse(WhileDoing("opening USERS.DAT", opened));
  uint64_t bytes = 0;
  QL_TRY(Check(users.Bytes(&bytes), place::kLookAtBoard, "reading USERS.DAT"));
  std::unique_ptr<File> file;
  QL_TRY(Check(users.Release(&file), place::kLookAtBoard, "reading USERS.DAT"));
  // Kept past the close: the conversion's view of the same file shares its
  // mapping, and finds the pages this pass faulted in mapped already.
  QL_TRY(Check(file->View(&evidence_view_), place::kLookAtBoard, "reading USERS.DAT"));
  UserLayoutEvidence evidence;
  FileBlocks blocks(*file, evidence_view_.get());
  QL_TRY(Check(ReadUserLayoutEvidence(blocks, bytes, &evidence), place::kLookAtBoard,
               "reading USERS.DAT"));
  QL_TRY(Check(file->Close(), place::kLookAtBoard, "closing USERS.DAT"));
  const std::string counts = DescribeUserLayoutEvidence(evidence);
  // --old-layout is the operator's word where the file reads both ways,
  // never against records that bear the conversion's mark alone.
  const std::string not_even_told =
      old_layout_ ? "; --old-layout converts only a file whose records do not lean to "
                    "the converted layout: " +
                        counts
                  : std::string();
  switch (DecideUserLayout(evidence)) {
    case UserLayout::kOld:
      return std::nullopt;
    case UserLayout::kConverted:
      return Refuse(Status::Error(
          dos::kAccessDenied,
          "USERS.DAT holds 512-byte records that read as converted ones: it has been "
          "converted already, and its USERS.OLD was removed; nothing was changed" +
              not_even_told));
    case UserLayout::kLeansConverted:
      return Refuse(Status::Error(
          dos::kAccessDenied,
          "USERS.DAT leans to the converted layout: " + counts +
              ": too many marks for old data, too few to be certain; it has most likely "
              "been converted already, its USERS.OLD removed, and many of its users "
              "added or rewritten by the new board since; nothing was changed" +
              (old_layout_ ? "; --old-layout converts only a file whose records do not "
                             "lean to the converted layout"
                           : "")));
    case UserLayout::kUnclear:
      if (old_layout_) {
        Tell("it cannot be told whether USERS.DAT has been converted already (" + counts +
             "): it is converted as old, as --old-layout says");
        return std::nullopt;
      }
      return Refuse(Status::Error(
          dos::kAccessDenied,
          "it cannot be told whether USERS.DAT has been converted already: " + counts +
              "; nothing was changed. If it is certainly in the old layout (USERS.OLD "
              "is not there because this board was never converted), run qluser "
              "--old-layout"));
  }
  return std::nullopt;
}

// Not a board to convert, or not as it stands: the message, and nothing
// changed.
Stop Conversion::Refuse(const Status& why) {
  QL_TRY(CheckWritten(console_.WriteLine(kNotDataDirectory), place::kConsole));
  return Outcome::TestedFailure(why);
}

// The same steps serve a fresh conversion, from kNoneRenamed with USERS.DAT
// as the old file, and one that an earlier run left in its commit, from
// kOldKept with USERS.OLD as the old file and QLUSER.TMP, which cannot be
// trusted to be complete, written again. In the second case QLUSER.TMP stays
// as the mark of the unfinished job until the new file is in place.
Stop Conversion::ConvertFrom(Stage start) {
  const char* source = start == Stage::kNoneRenamed ? kUsersName : kUsersOldName;
  Stop end = CheckRoom(source, start);
  if (gate_.checking()) {
    // A check writes nothing: it only tries the hold that a run's commit
    // takes of the file already there, and lets go.
    std::unique_ptr<FileHold> hold;
    const char* renamed = start == Stage::kNoneRenamed ? kUsersName : kTempName;
    Status held = env_.HoldForChange(renamed, Change::kRename, &hold);
    if (!held.ok()) gate_.report().Problem(held.detail());
    return end;
  }
  const bool began = !end;  // QLUSER.TMP may be there
  UsersRead read;
  if (began) end = WriteNewUsers(env_, source, log_, &read);
  evidence_view_.reset();  // the conversion's own view holds the mapping now
  if (!end && BreakRequested()) end = Outcome::Break();
  // Every file the commit renames, opened now for that and held to the end:
  // one that another program has open stops the run here, changing nothing,
  // and not between the two renames. A break noted from here on waits for
  // the end of the commit, as in the commit.
  std::vector<std::unique_ptr<FileHold>> holds;
  if (!end) end = HoldCommitFiles(start, &holds);
  if (end) {
    if (end->kind() == Outcome::Kind::kTestedFailure) {
      QL_TRY(CheckWritten(console_.WriteLine(kNotDataDirectory), place::kConsole));
    } else if (start == Stage::kNoneRenamed && began) {
      DiscardNewUsers();
    }
    // A break needs no mending: only an unfinished commit is still to do.
    bool broken = end->kind() == Outcome::Kind::kBreak;
    advice_ =
        broken && start == Stage::kNoneRenamed ? "" : AdviceAfter(start, DiskFull(end));
    return end;
  }
  // Once the first rename is made, the commit goes on to its end even when
  // a break has been noted meanwhile.
  Stage stage = start;
  end = Commit(env_, &stage, source, read, users_);
  if (end) {
    stage = Undo(env_, stage, start, log_);
    if (stage == Stage::kNoneRenamed) DiscardNewUsers();
    advice_ = end->kind() == Outcome::Kind::kRefused && stage == Stage::kNoneRenamed
                  ? kTakeTheBoardDown
                  : AdviceAfter(stage, DiskFull(end));
    return end;
  }
  converted_ = true;
  if (BreakRequested()) return Outcome::Break();
  if (start == Stage::kOldKept) {
    return CheckWritten(console_.WriteLine(kFinishedEarlierRun), place::kConsole);
  }
  return std::nullopt;
}

// A new file that cannot fit on the disk stops the run before it writes
// anything.
Stop Conversion::CheckRoom(const char* source, Stage start) {
  RecordFile old_file(env_, source, old_user::kSize);
  Status opened = old_file.Open();
  if (!opened.ok()) {
    return Outcome::TestedFailure(WhileDoing(std::string("opening ") + source, opened));
  }
  const std::string reading = std::string("reading ") + source;
  QL_TRY(Check(old_file.Size(&users_), place::kSizeOld, reading));
  if (gate_.checking()) {
    uint64_t bytes = 0;
    QL_TRY(Check(old_file.Bytes(&bytes), place::kSizeOld, reading));
    if (uint64_t partial = bytes % old_user::kSize; partial != 0) {
      Tell(std::string(source) + " ends in a partial record of " +
           std::to_string(partial) + " bytes, which the conversion leaves out");
    }
  }
  QL_TRY(Check(old_file.Close(), place::kCloseOld, reading));
  // An unfinished commit writes QLUSER.TMP again, in the room it took.
  uint64_t freed = 0;
  if (start == Stage::kOldKept) {
    RecordFile temp(env_, kTempName, user::kSize);
    opened = temp.Open();
    if (!opened.ok())
      return Outcome::TestedFailure(WhileDoing("opening QLUSER.TMP", opened));
    QL_TRY(Check(temp.Bytes(&freed), place::kSizeOld, "reading QLUSER.TMP"));
    QL_TRY(Check(temp.Close(), place::kCloseOld, "reading QLUSER.TMP"));
  }
  Room room;
  QL_TRY(Check(MeasureRoom(env_, kTempName, users_ * user::kSize, freed, &room),
               place::kMeasureRoom, "asking how much the disk has free"));
  if (room.fits()) {
    if (gate_.checking()) {
      Tell(DescribeRoom("the new USERS.DAT", room));
      ReportOwnerAndMode(env_, gate_.report(), source, kTempName, "the new USERS.DAT");
    }
    return std::nullopt;
  }
  return RefusedUnchanged(NoRoom("the new USERS.DAT", room));
}

Stop Conversion::HoldCommitFiles(Stage start,
                                 std::vector<std::unique_ptr<FileHold>>* holds) {
  std::vector<const char*> renamed = {kTempName};
  if (start == Stage::kNoneRenamed) renamed.insert(renamed.begin(), kUsersName);
  for (const char* name : renamed) {
    holds->emplace_back();
    Status s = env_.HoldForChange(name, Change::kRename, &holds->back());
    if (!s.ok()) return RefusedUnchanged(s);
  }
  return std::nullopt;
}

void Conversion::DiscardNewUsers() {
  Status s = env_.Remove(kTempName);
  if (!s.ok()) log_.Tell(s.detail() + "; the next run removes it");
}

}  // namespace

int RunQluser(Env& env, ConsoleSink& out, ConsoleSink& err, const CommandLine& line) {
  if (!line.check) return Conversion(env, out, err, line.old_layout).Run();
  CheckReport report(kTool, out);
  return Conversion(env, out, err, line.old_layout, &report).CheckOnly();
}

}  // namespace ql::user
