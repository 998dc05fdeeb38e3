/*
 * Pairs the converted user file with the old one, record by record, to find or to write out what
 * undoing the conversion gives. One loop serves both uses: without an output it counts and lists,
 * with one it also writes a temporary file, which then gets its owner and mode, its tail and its
 * syncs in that order. The loop sums the bytes it reads into the tally, and a later check reads
 * both files again and compares the sums, so it needs the tally that the walk filled.
 */
#include "qluser/undo_walk.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "common/dos_error.h"
#include "common/keyboard_break.h"
#include "common/record_file.h"
#include "common/short_string.h"
#include "qluser/converted.h"
#include "qluser/places.h"
#include "qluser/records.h"

namespace ql::user {
namespace {

bool AllZero(const UserRecord& record) {
  return std::all_of(record.begin(), record.end(), [](uint8_t b) { return b == 0; });
}

// "record 5 (Alice Smith)": the number and Text1 of the new record, with
// control characters shown as "?".
std::string UserName(uint64_t i, const UserRecord& now) {
  std::string text(ShortStringText(now.data() + user::kText1, kText1Capacity));
  for (char& c : text) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, count as below
    // 0x20 and turn into "?".
    if (static_cast<uint8_t>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return "record " + std::to_string(i) + " (" + text + ")";
}

// Twenty letters and digits, each of 36 equally likely: about 103 bits.
Status RandomText(Env& env, std::string* text) {
  constexpr char kSymbols[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  constexpr unsigned kCount = sizeof kSymbols - 1;
  // 256 / 36 is 7, so kTaken is 252 and bytes 252 to 255 are dropped. Taken modulo 36, they would
  // give A to D eight chances in 256 each, against seven for the other symbols.
  constexpr unsigned kTaken = 256 / kCount * kCount;  // above it, a byte is skipped
  text->clear();
  uint8_t bytes[64];
  while (text->size() < old_user::kHashedTextCapacity) {
    QL_TRY(env.RandomBytes(bytes, sizeof bytes));
    for (uint8_t b : bytes) {
      if (b < kTaken && text->size() < old_user::kHashedTextCapacity)
        text->push_back(kSymbols[b % kCount]);
    }
  }
  return Status();
}

// Reads the bytes after the last whole record of `name`.
Status ReadTail(Env& env, const std::string& name, uint64_t from, uint64_t bytes,
                std::string* tail) {
  std::unique_ptr<File> file;
  QL_TRY(env.Open(name, &file));
  tail->assign(static_cast<size_t>(bytes - from), '\0');
  size_t got = 0;
  QL_TRY(file->Read(from, reinterpret_cast<uint8_t*>(tail->data()), tail->size(), &got));
  QL_TRY(file->Close());
  if (got != tail->size()) {
    return Status::Error(dos::kDiskReadError, name + ": shortened while it was read");
  }
  return Status();
}

// Adds the bytes of an old record that the conversion reads.
void AddDecided(Checksum& sum, const uint8_t* record) {
  for (const auto& [begin, end] : old_user::kReadSpans)
    sum.Add(record + begin, end - begin);
}

// Where a walk writes: null when it only plans.
struct Output {
  Env& env;
  RecordFile& file;
  std::string tail;  // what follows the records, for the caller to write
};

// Reads both files in step from the first record, so record i of one is paired with record i of
// the other. The tally is reset first and is only partly filled after a stop. With a null `output`
// an unfit record is listed and the walk goes on; otherwise the first one ends it.
Stop Walk(Env& env, const std::string& new_name, const std::string& old_name,
          const ListUser& list, Output* output, UndoTally* tally) {
  *tally = {};
  RecordFile new_file(env, new_name, user::kSize);
  RecordFile old_file(env, old_name, old_user::kSize);
  const std::string reading_new = "reading " + new_name;
  const std::string reading_old = "reading " + old_name;
  QL_TRY(Check(new_file.Open(), place::kUndoReadNew, reading_new));
  QL_TRY(Check(old_file.Open(), place::kUndoReadOld, reading_old));
  QL_TRY(Check(new_file.Bytes(&tally->new_bytes), place::kUndoReadNew, reading_new));
  QL_TRY(Check(old_file.Bytes(&tally->old_bytes), place::kUndoReadOld, reading_old));
  // Integer division leaves a partial record out: an old file of 3200 bytes has 2 records of 1567,
  // and 66 bytes remain for old_tail().
  tally->new_records = tally->new_bytes / user::kSize;
  tally->old_records = tally->old_bytes / old_user::kSize;

  UserRecord now;
  OldUserRecord old;
  OldUserRecord back;
  std::string text;
  const uint64_t records = std::max(tally->new_records, tally->old_records);
  for (uint64_t i = 0; i < records; ++i) {
    if (BreakRequested()) return Outcome::Break();
    const bool has_old = i < tally->old_records;
    if (has_old) {
      QL_TRY(Check(old_file.Read(old.data()), place::kUndoReadOld,
                   reading_old + ", record " + std::to_string(i)));
      AddDecided(tally->old_decided, old.data());
      if (output != nullptr) tally->old_read.Add(old.data(), old.size());
    }
    // Old records past the new file's end: a board that lost users, which
    // the run refuses. They are read all the same, for the check.
    if (i >= tally->new_records) continue;
    QL_TRY(Check(new_file.Read(now.data()), place::kUndoReadNew,
                 reading_new + ", record " + std::to_string(i)));
    tally->new_read.Add(now.data(), now.size());
    if (AllZero(now)) {
      ++tally->blank;
    } else {
      tally->reads_new += ReadsAsConverted(now.data());
    }

    // Null says that the new record lies past the old file's end. `old` still holds the last
    // record read from there, which belongs to another user and must not be used.
    RecordBack how = UndoUserRecord(has_old ? &old : nullptr, now, &back);
    switch (how.how) {
      case RecordBack::How::kExact:
        ++tally->exact;
        break;
      case RecordBack::How::kNoOldText:
        // A user without old text is also counted as carried, so no_old_text is a part of that
        // number. Such a user past the old file's end raises no_old_text, carried and added by one
        // each.
        ++tally->no_old_text;
        [[fallthrough]];
      case RecordBack::How::kCarried:
        ++tally->carried;
        tally->added += !has_old;
        break;
      case RecordBack::How::kUnfit:
        ++tally->unfit;
        break;
    }
    if (how.how == RecordBack::How::kNoOldText || how.how == RecordBack::How::kUnfit) {
      list(how.how, UserName(i, now) + ": " + how.why);
    }
    if (output == nullptr) continue;
    if (how.how == RecordBack::How::kUnfit) {
      return Outcome::Refused(Status::Error(
          dos::kAccessDenied, UserName(i, now) + " of " + new_name +
                                  " cannot be carried back any more: the user files "
                                  "changed while qluser was undoing the conversion"));
    }
    // The random text goes in after UndoUserRecord has filled `back` and before the record is
    // written. It is drawn anew for each such user.
    if (how.how == RecordBack::How::kNoOldText) {
      QL_TRY(Check(RandomText(output->env, &text), place::kUndoRandom,
                   "making a random HashedText"));
      PutHashedText(&back, text);
    }
    QL_TRY(Check(output->file.Write(back.data()), place::kUndoWrite,
                 "writing record " + std::to_string(i) + " of " + output->file.name()));
  }
  QL_TRY(Check(old_file.Close(), place::kUndoReadOld, reading_old));
  QL_TRY(Check(new_file.Close(), place::kUndoReadNew, reading_new));

  if (output == nullptr) return std::nullopt;
  // The old file's partial record, which the conversion left out: it
  // stays where the files hold as many records.
  tally->old_whole = true;
  std::string tail;
  QL_TRY(Check(ReadTail(env, old_name, tally->old_records * old_user::kSize,
                        tally->old_bytes, &tail),
               place::kUndoReadOld, reading_old));
  // The tail is summed even where it is not handed on, since old_read must cover the whole old
  // file to match the sum that ChecksumFile takes of it.
  tally->old_read.Add(reinterpret_cast<const uint8_t*>(tail.data()), tail.size());
  if (tally->old_records == tally->new_records) output->tail = std::move(tail);
  return std::nullopt;
}

// Every record of `name` added to `sum` one by one, as the walk adds them,
// then the bytes after the last whole one; read in large blocks. With
// `add`, each whole record is added by it instead, and the rest is left out.
Status ChecksumFile(Env& env, const std::string& name, size_t record_size,
                    uint64_t* bytes, Checksum* sum,
                    void (*add)(Checksum&, const uint8_t*) = nullptr) {
  std::unique_ptr<File> file;
  QL_TRY(env.Open(name, &file));
  QL_TRY(file->Size(bytes));
  constexpr uint64_t kRecordsABlock = 128;
  // The block holds a whole number of records, 65536 bytes for 512-byte ones, so no record
  // straddles two blocks and only the file's last read can end in a partial one.
  std::vector<uint8_t> block(kRecordsABlock * record_size);
  for (uint64_t at = 0; at < *bytes;) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(block.size(), *bytes - at));
    size_t got = 0;
    QL_TRY(file->Read(at, block.data(), want, &got));
    // A short read is not an error here: the size reached goes back to the caller, where ReadSame
    // compares it with the size the walk saw.
    if (got != want) {
      *bytes = at + got;  // shortened meanwhile: the sizes no longer agree
      break;
    }
    size_t i = 0;
    for (; i + record_size <= got; i += record_size) {
      if (add != nullptr) {
        add(*sum, &block[i]);
      } else {
        sum->Add(&block[i], record_size);
      }
    }
    if (add == nullptr) sum->Add(block.data() + i, got - i);  // only at the end
    at += got;
  }
  return file->Close();
}

}  // namespace

// Record counts are left out because they follow from the byte counts. The sum of the whole old
// file counts only when both sides took one; a plan has none, and its initial value would look
// like a change.
bool UndoTally::ReadSame(const UndoTally& other) const {
  return new_bytes == other.new_bytes && old_bytes == other.old_bytes &&
         new_read == other.new_read && old_decided == other.old_decided &&
         (!old_whole || !other.old_whole || old_read == other.old_read);
}

uint64_t UndoTally::old_tail() const { return old_bytes - old_records * old_user::kSize; }

// With 3 records in each file and an old tail of 66 bytes this is 3 * 1567 + 66 = 4767. With a
// fourth new record it is 4 * 1567 = 6268, and the tail is dropped.
uint64_t UndoTally::undone_bytes() const {
  return new_records * old_user::kSize + (old_records == new_records ? old_tail() : 0);
}

Stop PlanUndo(Env& env, const std::string& new_name, const std::string& old_name,
              const ListUser& list, UndoTally* tally) {
  return Walk(env, new_name, old_name, list, nullptr, tally);
}

Stop WriteUndoneUsers(Env& env, const std::string& new_name, const std::string& old_name,
                      OperatorLog& log, const ListUser& list, UndoTally* tally) {
  RecordFile undone(env, kUndoTempName, old_user::kSize);
  Status s = undone.Create();
  if (!s.ok()) {
    return Check(s, place::kUndoWrite, std::string("creating ") + kUndoTempName);
  }
  Output output = {env, undone, {}};
  QL_TRY(Walk(env, new_name, old_name, list, &output, tally));
  OwnerOutlook owner;
  QL_TRY(Check(
      env.CopyOwnerAndMode(Intent::kRun, old_name, kUndoTempName, &owner),
      place::kUndoSync,
      std::string("giving ") + kUndoTempName + " the owner and mode of " + old_name));
  if (!owner.keeps_owner) {
    log.Tell(
        "the restored USERS.DAT belongs to the user qluser ran as, not to the owner "
        "and group of " +
        old_name + "; its mode is that of the old file");
  }
  // The partial record goes after the whole ones, with a write of its own.
  std::unique_ptr<File> raw;
  QL_TRY(Check(undone.Release(&raw), place::kUndoWrite,
               std::string("writing ") + kUndoTempName));
  if (!output.tail.empty()) {
    // The walk has written new_records whole records, so the tail starts right behind them: after
    // 3 records, at 4701.
    QL_TRY(Check(raw->Write(tally->new_records * old_user::kSize,
                            reinterpret_cast<const uint8_t*>(output.tail.data()),
                            output.tail.size()),
                 place::kUndoWrite, std::string("writing the end of ") + kUndoTempName));
  }
  // After the owner and mode, which the sync makes durable with the data.
  QL_TRY(
      Check(raw->Sync(), place::kUndoSync, std::string("writing out ") + kUndoTempName));
  QL_TRY(Check(raw->Close(), place::kUndoSync, std::string("closing ") + kUndoTempName));
  // The sync above covers the file itself; its new name is an entry of the directory and needs a
  // sync of its own to outlast a crash.
  return Check(env.SyncDir(kUndoTempName), place::kUndoSyncDir,
               std::string("recording ") + kUndoTempName + " in the directory");
}

Stop ReadsAsUndone(Env& env, const std::string& new_name, const std::string& undone_name,
                   bool* undone) {
  *undone = false;
  RecordFile new_file(env, new_name, user::kSize);
  RecordFile old_file(env, undone_name, old_user::kSize);
  const std::string reading_new = "reading " + new_name;
  const std::string reading_old = "reading " + undone_name;
  QL_TRY(Check(new_file.Open(), place::kUndoReadNew, reading_new));
  QL_TRY(Check(old_file.Open(), place::kUndoReadOld, reading_old));
  uint64_t new_bytes = 0, old_records = 0;
  QL_TRY(Check(new_file.Bytes(&new_bytes), place::kUndoReadNew, reading_new));
  QL_TRY(Check(old_file.Size(&old_records), place::kUndoReadOld, reading_old));
  // Leftover bytes in the new file or a different number of records settle it as no: 1600 bytes
  // leave 64 after three records of 512. `undone` is already false, so a plain return gives that
  // answer.
  if (new_bytes % user::kSize != 0 || new_bytes / user::kSize != old_records) {
    return std::nullopt;
  }
  UserRecord now;
  OldUserRecord old, back;
  for (uint64_t i = 0; i < old_records; ++i) {
    if (BreakRequested()) return Outcome::Break();
    QL_TRY(Check(new_file.Read(now.data()), place::kUndoReadNew, reading_new));
    QL_TRY(Check(old_file.Read(old.data()), place::kUndoReadOld, reading_old));
    // The undone file stands in for the old one here. If it is the result of an undo, undoing
    // against it must give the same record again.
    RecordBack how = UndoUserRecord(&old, now, &back);
    if (how.how == RecordBack::How::kUnfit) return std::nullopt;
    // Going back again changes nothing, but for a random text.
    if (how.how == RecordBack::How::kNoOldText) {
      // Both sides get the same text, so the comparison below passes over that field and still
      // covers the rest of the record.
      PutHashedText(&back, "");
      PutHashedText(&old, "");
    }
    if (back != old) return std::nullopt;
  }
  *undone = true;
  return std::nullopt;
}

Stop CheckUndoInputsUnchanged(Env& env, const std::string& new_name,
                              const std::string& old_name, const UndoTally& tally) {
  UndoTally now;
  QL_TRY(Check(ChecksumFile(env, new_name, user::kSize, &now.new_bytes, &now.new_read),
               place::kUndoCheck, "reading " + new_name + " again"));
  // The old file is summed the way the walk did it, whole or by the spans of AddDecided, so a
  // change in bytes that a plan never summed does not refuse the run.
  now.old_whole = tally.old_whole;
  QL_TRY(Check(now.old_whole ? ChecksumFile(env, old_name, old_user::kSize,
                                            &now.old_bytes, &now.old_read)
                             : ChecksumFile(env, old_name, old_user::kSize,
                                            &now.old_bytes, &now.old_decided, AddDecided),
               place::kUndoCheck, "reading " + old_name + " again"));
  // Only one sum of the old file was taken above, but ReadSame compares old_decided too; left at
  // its initial value, it would make an unchanged file look changed.
  if (now.old_whole) now.old_decided = tally.old_decided;  // covered by old_read
  if (now.ReadSame(tally)) return std::nullopt;
  return Outcome::Refused(Status::Error(
      dos::kAccessDenied, new_name + " or " + old_name +
                              " changed while qluser was undoing the conversion (a node "
                              "of the board still up?)"));
}

}  // namespace ql::user
