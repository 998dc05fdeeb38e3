#include "qlmemo/survey.h"

#include <string>

#include "qlmemo/walk.h"

namespace ql::memo {
namespace {

// Past this many in one directory file, bad pointers are counted, not
// listed: a file with a wrong layout would fill the screen.
constexpr uint64_t kPointersListed = 3;

class SurveyVisitor final : public BoardVisitor {
 public:
  SurveyVisitor(const uint64_t* old_records, CheckReport* report, BoardSize& size)
      : old_records_(old_records), report_(report), size_(size) {}

  Stop OnBase(uint64_t, const uint8_t*) override {
    bad_pointers_ = 0;
    return {};
  }
  Stop OnEntry(const EntryAt&) override {
    ++size_.entries;
    return {};
  }
  Stop OnDescription(const EntryAt& entry, bool*) override {
    if (static_cast<uint32_t>(entry.pointer) != size_.descriptions)
      size_.in_walk_order = false;
    ++size_.descriptions;
    if (report_ == nullptr || old_records_ == nullptr) return {};
    if (Stop bad = CheckPointer(entry, *old_records_)) {
      if (++bad_pointers_ <= kPointersListed) report_->Problem(bad->why().detail());
    }
    return {};
  }
  Stop OnDirEnd(uint64_t, const RecordFile& dir) override {
    if (bad_pointers_ > kPointersListed) {
      report_->Problem(dir.name() + ": " +
                       std::to_string(bad_pointers_ - kPointersListed) +
                       " more description pointers that name no record of extended.dat");
    }
    return {};
  }
  Stop OnDirFailed(uint64_t, Stop stop) override {
    if (report_) report_->Problem(stop->why().detail());
    return {};
  }
  Stop OnEnd(uint64_t bases) override {
    size_.bases = bases;
    return {};
  }

 private:
  const uint64_t* old_records_;
  CheckReport* report_;
  BoardSize& size_;
  uint64_t bad_pointers_ = 0;  // in the directory file being walked
};

}  // namespace

Stop SurveyBoard(Env& env, RecordFile& bases, Screen& screen, const uint64_t* old_records,
                 CheckReport* report, BoardSize* size) {
  *size = BoardSize();
  SurveyVisitor survey(old_records, report, *size);
  return WalkBoard(env, bases, screen, Announce::kQuiet, survey);
}

}  // namespace ql::memo
