/*
 * Measures the board in two ways, each a visitor handed to a quiet WalkBoard. The full survey
 * counts bases, entries and descriptions and, given a report, checks each pointer and weighs where
 * it lands in the old file. The quick one opens no directory file and adds up entries from file
 * sizes. Both write their totals straight into the caller's variables, so a walk that stops early
 * leaves partial counts there.
 */
#include "qlmemo/survey.h"

#include <string>

#include "qlmemo/check.h"
#include "qlmemo/places.h"
#include "qlmemo/records.h"
#include "qlmemo/walk.h"

namespace ql::memo {
namespace {

// Past this many in one directory file, bad pointers are counted, not
// listed: a file with a wrong layout would fill the screen.
constexpr uint64_t kPointersListed = 3;

class SurveyVisitor final : public BoardVisitor {
 public:
  SurveyVisitor(OldDescriptions* old, CheckReport* report, BoardSize& size)
      : old_(old), report_(report), size_(size) {}

  Stop OnBase(uint64_t, const uint8_t*) override {
    // The limit on listed pointers holds per directory file, so the count restarts with each base.
    bad_pointers_ = 0;
    return {};
  }
  Stop OnEntry(const EntryAt&) override {
    ++size_.entries;
    return {};
  }
  Stop OnDescription(const EntryAt& entry, bool*) override {
    // Counted before the pointer is checked, so an entry with a bad pointer is in the total too.
    ++size_.descriptions;
    if (report_ == nullptr || old_ == nullptr) return {};
    if (Stop bad = RefuseBadPointer(entry, old_->records)) {
      // With five bad pointers in one directory file, three are listed here and OnDirEnd reports
      // "2 more".
      if (++bad_pointers_ <= kPointersListed) report_->Problem(bad->why().detail());
      return {};
    }
    const FailurePlace read_old(place::kReadOld);
    Stop failed = read_old(old_->file.Seek(static_cast<uint64_t>(entry.pointer)));
    if (!failed) failed = read_old(old_->file.Read(old_record_));
    if (!failed)
      failed = WeighLanding(old_record_, old_->as_new, entry.pointer, &old_->layout);
    if (failed) {
      // The old file cannot be read: what it holds is not weighed further.
      report_->Problem(failed->why().detail());
      // Later entries are still counted, but their pointers are neither checked nor weighed, so
      // one unreadable file is reported once and not for every entry.
      old_ = nullptr;
    }
    return {};
  }
  Stop OnDirEnd(uint64_t, RecordFile& dir) override {
    if (report_ && bad_pointers_ > kPointersListed) {
      report_->Problem(dir.name() + ": " +
                       std::to_string(bad_pointers_ - kPointersListed) +
                       " more description pointers that name no record of extended.dat");
    }
    return {};
  }
  Stop OnDirFailed(uint64_t, Stop stop) override {
    // The stop is reported but not returned; without a report it is dropped and the counts simply
    // lack what was not read.
    if (report_) report_->Problem(stop->why().detail());
    return {};
  }
  Stop OnEnd(uint64_t bases) override {
    size_.bases = bases;
    return {};
  }

 private:
  OldDescriptions* old_;
  CheckReport* report_;
  BoardSize& size_;
  uint64_t bad_pointers_ = 0;  // in the directory file being walked
  uint8_t old_record_[old_extended::kSize] = {};
};

// The directory files' sizes, in whole entries.
class SizeVisitor final : public BoardVisitor {
 public:
  explicit SizeVisitor(uint64_t& entries) : entries_(entries) {}
  bool OpensDirs() const override { return false; }
  Stop OnDescription(const EntryAt&, bool*) override { return {}; }
  Stop OnDirSize(uint64_t, uint64_t bytes) override {
    // The division drops a partial entry at the end: 300 bytes count as 2 entries of 146.
    entries_ += bytes / dir_entry::kSize;
    return {};
  }

 private:
  uint64_t& entries_;
};

}  // namespace

bool EntriesAtMost(Env& env, RecordFile& bases, Screen& screen, uint64_t* entries) {
  *entries = 0;
  SizeVisitor sizes(*entries);
  // Any stop gives false, and `entries` may then hold the sum of only the files measured so far.
  return !WalkBoard(env, bases, screen, Announce::kQuiet, sizes).has_value();
}

Stop SurveyBoard(Env& env, RecordFile& bases, Screen& screen, OldDescriptions* old,
                 CheckReport* report, BoardSize* size) {
  *size = BoardSize();
  SurveyVisitor survey(old, report, *size);
  return WalkBoard(env, bases, screen, Announce::kQuiet, survey);
}

}  // namespace ql::memo
