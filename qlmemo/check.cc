#include "qlmemo/check.h"

#include <string>

#include "common/checksum.h"
#include "common/dos_error.h"
#include "qlmemo/descriptions.h"
#include "qlmemo/places.h"
#include "qlmemo/records.h"
#include "qlmemo/walk.h"

namespace ql::memo {
namespace {

constexpr Step kReadOld(place::kReadOld);

Stop Changed(const std::string& what) {
  return RunEnd::Refused(
      Status::Error(dos::kAccessDenied,
                    what + " changed while the upgrade was reading the board (an upload "
                           "or an edit?): nothing was changed; take the board down and "
                           "run qlmemo again"));
}

// The board carries no version mark. Data that a complete upgrade wrote is
// told by the whole of this: "extended.dat" is a whole number of nine-line
// records, one for each entry with a pointer; every entry points at its own
// number in walk order; and every record reads as a nine-line one, with some
// text in it. Four-line records fit that only by a pattern of empty records no
// board makes; and data without any text converts to the same bytes again,
// so nothing is lost by taking it for old data. The size alone cannot tell:
// four nine-line records take the room of nine four-line ones.
Stop RefuseUpgradedData(Env& env, const BoardRead& read) {
  if (read.old_bytes == 0 || read.old_bytes % extended::kSize != 0 ||
      read.old_bytes / extended::kSize != read.descriptions || !read.in_walk_order) {
    return std::nullopt;
  }
  RecordFile data(env, kExtendedName, extended::kSize);
  QL_STEP(kReadOld, data.Open());
  uint8_t record[extended::kSize];
  bool any_text = false;
  for (uint32_t i = 0; i < read.descriptions; ++i) {
    QL_STEP(kReadOld, data.Read(record));
    if (!ReadsAsExtendedRecord(record, &any_text)) return kReadOld(data.Close());
  }
  QL_STEP(kReadOld, data.Close());
  if (!any_text) return std::nullopt;
  return RunEnd::RuntimeError(
      Status::Error(dos::kAccessDenied,
                    "extended.dat holds nine-line records that every entry points at "
                    "in order: this board has been upgraded already, and its "
                    "extended.bak was removed; nothing was changed"),
      place::kRenameOld);
}

// Every record as the copy read it.
class Unchanged final : public BoardVisitor {
 public:
  explicit Unchanged(const BoardRead& read) : read_(read) {}

  Stop OnBase(uint64_t base_no, const uint8_t* base) override {
    Checksum record;
    record.Add(base, file_base::kSize);
    if (base_no >= read_.bases.size() ||
        record != read_.bases[static_cast<size_t>(base_no)].record)
      return Changed(kFileBasesName);
    walked_ = Checksum();
    return {};
  }
  Stop OnEntry(const EntryAt& entry) override {
    walked_.Add(entry.bytes, dir_entry::kSize);
    return {};
  }
  Stop OnDescription(const EntryAt&, bool*) override { return {}; }
  Stop OnDirEnd(uint64_t base_no, const RecordFile& dir) override {
    if (walked_ != read_.bases[static_cast<size_t>(base_no)].dir)
      return Changed(dir.name());
    return {};
  }
  Stop OnEnd(uint64_t bases) override {
    if (bases != read_.bases.size()) return Changed(kFileBasesName);
    return {};
  }

 private:
  const BoardRead& read_;
  Checksum walked_;
};

}  // namespace

Stop RefuseUpgradedBoard(Env& env, const BoardRead& read) {
  bool backup_exists = false;
  QL_STEP(Step(place::kRenameOld), env.Exists(kExtendedBackupName, &backup_exists));
  if (backup_exists) {
    return RunEnd::RuntimeError(
        Status::Error(
            dos::kAccessDenied,
            "cannot rename extended.dat to extended.bak: extended.bak already "
            "exists, so this board looks upgraded already; nothing was changed"),
        place::kRenameOld);
  }
  return RefuseUpgradedData(env, read);
}

// As late as it can be before the commit record: a board that took an
// upload since the copy read it would be pointed at the wrong records.
// "fbases.dat" is opened again to see it as it is now.
Stop CheckUnchanged(Env& env, RecordFile& bases, Screen& screen, const BoardRead& read) {
  QL_STEP(Step(place::kReadBase), bases.Open());
  Unchanged unchanged(read);
  return WalkBoard(env, bases, screen, Announce::kQuiet, unchanged);
}

}  // namespace ql::memo
