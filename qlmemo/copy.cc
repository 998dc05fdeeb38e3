#include "qlmemo/copy.h"

#include <string>
#include <system_error>

#include "common/dos_error.h"
#include "common/le.h"
#include "qlmemo/board_sum.h"
#include "qlmemo/check.h"
#include "qlmemo/description_batch.h"
#include "qlmemo/descriptions.h"
#include "qlmemo/places.h"
#include "qlmemo/records.h"
#include "qlmemo/walk.h"

namespace ql::memo {
namespace {

constexpr FailurePlace kReadOld(place::kReadOld);
constexpr FailurePlace kWriteNew(place::kWriteNew);
constexpr FailurePlace kCloseNew(place::kCloseNew);
constexpr FailurePlace kCloseOld(place::kCloseOld);

// How far ahead of the walk a description is sent for: enough entries that
// memory has answered by the time the walk gets there.
constexpr uint64_t kPrefetchEntries = 16;
// Descriptions are sent for this many at a time. Each lies on a page of its
// own, and finding where a page is in memory holds the processor up; sent
// for back to back, the pages are looked up together rather than one after
// another between the walk's work.
constexpr uint64_t kPrefetchBatch = 8;

// A run of descriptions shorter than this is copied on the walk's own
// thread: handing it to others would cost more than it saves.
constexpr size_t kShortestSharedRun = 256;

// Read in walk order through a view, "extended.dat" must stay in memory
// while "newext.dat", twice its size, streams past it. Measured on a
// sorted board of 1.45 GB of old descriptions, cold, under memory limits:
// through the view at 48% and 72% of the limit the run took 1.4 and 1.9
// times the plain copy's time, the gathered copy 2.4; at 91% the view took
// 6.3 times, every page read again and again. Past three quarters of the
// memory the run can count on, the copy is gathered.
constexpr uint64_t kViewShareNumerator = 3;
constexpr uint64_t kViewShareDenominator = 4;

class CopyVisitor final : public BoardVisitor {
 public:
  // With `gather`, descriptions are handed to it instead of copied. With
  // `pool`, where both views of "extended.dat" can be read by several
  // threads at once, they are copied a batch at a time on its threads.
  CopyVisitor(Screen& screen, RecordFile& old_file, RecordFile& new_file,
              RecordFile& old_pointers, RecordFile& as_new, uint64_t old_records,
              GatheredCopy* gather, OrderedNewReading* ordered_new,
              RunningFileSum* written, WorkerPool* pool, BoardRead& read)
      : screen_(screen),
        old_file_(old_file),
        new_file_(new_file),
        old_pointers_(old_pointers),
        as_new_(as_new),
        old_records_(old_records),
        gather_(gather),
        ordered_new_(ordered_new),
        written_(written),
        pool_(pool),
        read_(read) {
    if (pool_ != nullptr) batch_ = std::make_unique<DescriptionBatch>();
  }

  Stop OnBase(uint64_t, const uint8_t* base) override {
    Checksum record;
    record.Add(base, file_base::kSize);
    read_.bases.push_back({record, {}});
    AddBase(read_.board, base);
    walked_ = RunningFileSum();
    entries_ = 0;
    return {};
  }

  Stop OnEntry(const EntryAt& entry) override {
    walked_.Add(entry.bytes, dir_entry::kSize);
    AddEntryButPointer(read_.board, entry.bytes);
    ++entries_;
    ++read_.entries;
    if (batch_ == nullptr) PrefetchAhead(entry.dir);
    return {};
  }

  Stop OnDescription(const EntryAt& entry, bool*) override;

  Stop OnDirEnd(uint64_t base_no, RecordFile&) override {
    // The run's failures come in walk order: each directory file's are
    // met before the next base is named.
    QL_TRY(CopyBatch());
    read_.bases[static_cast<size_t>(base_no)].dir = walked_.Finish();
    AddDirEnd(read_.board, entries_);
    return {};
  }

  // A failure later in the directory file than the batch's descriptions
  // comes after any of theirs.
  Stop OnDirFailed(uint64_t, Stop stop) override {
    QL_TRY(CopyBatch());
    return stop;
  }

 private:
  void PrefetchAhead(const RecordFile& dir);
  void Prefetch(int32_t pointer);
  // Reads the old record `pointer` names and writes its new one.
  Stop CopyDescription(int32_t pointer);
  // Copies the descriptions of the batch, in order.
  Stop CopyBatch();

  Screen& screen_;
  RecordFile& old_file_;
  RecordFile& new_file_;
  RecordFile& old_pointers_;    // "newext.ptr"
  RecordFile& as_new_;          // "extended.dat" read as nine-line records
  const uint64_t old_records_;  // whole records in "extended.dat"
  GatheredCopy* gather_;
  OrderedNewReading* ordered_new_;  // with `gather_`
  RunningFileSum* written_;         // without `gather_`, where the file does not sum them
  WorkerPool* pool_;
  std::unique_ptr<DescriptionBatch> batch_;  // with `pool_`
  BoardRead& read_;
  RunningFileSum walked_;  // the directory file being walked
  uint64_t entries_ = 0;
  uint8_t old_record_[old_extended::kSize] = {};
};

// In a sorted directory file the pointers jump all over the old file, and
// each description's bytes would be waited for in turn. Sending for the one
// of an entry some way ahead lets that wait overlap the work between.
void CopyVisitor::PrefetchAhead(const RecordFile& dir) {
  if (entries_ % kPrefetchBatch != 0) return;
  for (uint64_t i = 0; i < kPrefetchBatch; ++i) {
    const uint8_t* ahead = dir.Peek(kPrefetchEntries + i);
    if (ahead == nullptr) return;
    Prefetch(GetLongint(ahead, dir_entry::kDescPointer));
  }
}

void CopyVisitor::Prefetch(int32_t pointer) {
  if (pointer < 0 || static_cast<uint64_t>(pointer) >= old_records_) return;
  old_file_.WillRead(static_cast<uint64_t>(pointer));
  // And the same number as a nine-line record, which the layout weighs.
  if (read_.layout.WithinNewReading(pointer))
    as_new_.WillRead(static_cast<uint64_t>(pointer));
}

Stop CopyVisitor::OnDescription(const EntryAt& entry, bool*) {
  const int32_t pointer = entry.pointer;
  QL_TRY(RefuseBadPointer(entry, old_records_));
  uint8_t old_pointer[old_pointer::kSize];
  PutLongint(old_pointer, 0, pointer);
  QL_TRY(kWriteNew(old_pointers_.Write(old_pointer)));
  if (gather_ != nullptr) {
    // Its landing is weighed as the gathering reads its old record, and as
    // a nine-line record once the walk is done.
    QL_TRY(kWriteNew(gather_->Add(static_cast<uint32_t>(pointer))));
    ordered_new_->Note(pointer, &read_.layout);
    ++read_.descriptions;
    return {};
  }
  if (batch_ != nullptr) {
    batch_->Add(pointer);
    ++read_.descriptions;
    return batch_->full() ? CopyBatch() : Stop();
  }
  QL_TRY(CopyDescription(pointer));
  ++read_.descriptions;
  return {};
}

Stop CopyVisitor::CopyDescription(int32_t pointer) {
  Status sought = old_file_.Seek(static_cast<uint64_t>(pointer));
  if (!sought.ok()) {
    return screen_.Report({kSeekExtendedError, Cat(kPointerIs, std::to_string(pointer))},
                          sought);
  }
  QL_TRY(kReadOld(old_file_.Read(old_record_)));
  QL_TRY(WeighLanding(old_record_, as_new_, pointer, &read_.layout));
  // The entry learns its new number in the re-pointing walk, from the walk
  // order: nothing here needs the position of "newext.dat".
  uint8_t* record = nullptr;
  QL_TRY(kWriteNew(new_file_.Place(&record)));
  BuildExtendedRecord(old_record_, record);
  if (written_ != nullptr) written_->Add(record, extended::kSize);
  return {};
}

// A view that fails (a shortened file, a failed disk) leaves the rest of
// the batch to the walk's thread, read the usual way, which says what went
// wrong.
Stop CopyVisitor::CopyBatch() {
  if (batch_ == nullptr || batch_->empty()) return {};
  size_t built = 0;
  FileView* old_view = old_file_.view();
  if (old_view != nullptr && batch_->size() >= kShortestSharedRun) {
    built = batch_->Build(*pool_, *old_view, as_new_.view(), &read_.layout);
    if (written_ != nullptr) written_->Add(batch_->records(), built * extended::kSize);
    QL_TRY(kWriteNew(new_file_.WriteRecords(batch_->buffer(), built)));
  }
  for (size_t i = built; i < batch_->size(); ++i) {
    if (i + kPrefetchEntries < batch_->size())
      Prefetch(batch_->pointer(i + kPrefetchEntries));
    QL_TRY(CopyDescription(batch_->pointer(i)));
  }
  batch_->Clear();
  return {};
}

}  // namespace

// The file may outlive the sum its writes are handed to.
Copy::~Copy() {
  EndTap();
  ViewGone();
}

void Copy::LetGoOfView() {
  if (kept_view_ == nullptr) return;
  try {
    letting_go_ = std::thread([view = std::move(kept_view_)]() mutable { view.reset(); });
  } catch (const std::system_error&) {
    // No thread to be had: the view went with the start that failed.
  }
}

void Copy::ViewGone() {
  if (letting_go_.joinable()) letting_go_.join();
}

void Copy::EndTap() {
  if (tapped_) new_file_.TapWrites({nullptr, nullptr});
  tapped_ = false;
}

Stop Copy::Create() {
  Status created = new_file_.Create();
  if (created.ok()) created = old_pointers_.Create();
  if (!created.ok()) return screen_.Report({kNotDataDirectory}, created);
  return {};
}

Stop Copy::OpenOld() {
  QL_TRY(screen_.OpenExisting(old_file_));
  QL_TRY(kReadOld(old_file_.Size(&old_records_)));
  QL_TRY(kReadOld(old_file_.Bytes(&read_.old_bytes)));
  return {};
}

Stop Copy::Run(RecordFile& bases) {
  const uint64_t old_records = old_records_;
  // The same file as nine-line records, read only where its size leaves a
  // doubt that it was upgraded already.
  read_.layout = LayoutEvidence(read_.old_bytes);
  // Gathered, whatever the size of the file in records, the landings are
  // weighed in the old file's order: the four-line ones as the gathering
  // reads the old records, the nine-line ones after the walk
  // (OrderedNewReading).
  uint64_t memory = env_.AvailableMemory();
  if (memory != 0 &&
      read_.old_bytes > memory / kViewShareDenominator * kViewShareNumerator) {
    read_.gathered = true;
    QL_TRY(kWriteNew(env_.Open(kNewExtendedName, &scratch_)));
    LayoutEvidence* layout = &read_.layout;
    gather_ = std::make_unique<GatheredCopy>(
        old_file_, old_records, *scratch_, new_file_, GatherSizesFor(memory),
        [layout](uint32_t pointer, const uint8_t* old_record) {
          layout->AddOld(static_cast<int32_t>(pointer), old_record);
        });
  } else {
    // Once a directory file has been sorted, its pointers jump all over the
    // old file: reading them through a view costs no system call each.
    QL_TRY(kReadOld(old_file_.ReadThroughView()));
  }
  // Before the walk reads any of it: the check before the commit reads it
  // whole again, and any change since stops the run. Taken through the
  // walk's view, the pass also brings in the pages that the walk reads.
  FileView* view = old_file_.view();
  if (view == nullptr || !SumViewInBlocks(*view, &read_.extended, pool_).ok()) {
    QL_TRY(FailurePlace(place::kReadOld, "reading extended.dat")(
        SumWholeFileInBlocks(env_, kExtendedName, &read_.extended, pool_,
                             read_.gathered ? SumBy::kReads : SumBy::kView)));
  }
  RecordFile as_new(env_, kExtendedName, extended::kSize);
  if (read_.layout.WantsNewReading()) {
    QL_TRY(kReadOld(as_new.Open()));
    if (gather_ == nullptr) QL_TRY(kReadOld(as_new.ReadThroughView()));
  }

  // Through views that several threads can read at once, the walk hands
  // its descriptions to a batch.
  WorkerPool* pool = nullptr;
  FileView* as_new_view = as_new.view();
  if (gather_ == nullptr && view != nullptr && view->ScansConcurrently() &&
      (!read_.layout.WantsNewReading() ||
       (as_new_view != nullptr && as_new_view->ScansConcurrently())) &&
      pool_.threads() > 1) {
    pool = &pool_;
  }

  QL_TRY(screen_.Say(kConverting));
  OrderedNewReading ordered_new;
  // Written in walk order, "newext.dat" holds its records in the order
  // they are summed: by the thread that writes them, where the file can.
  tapped_ = gather_ == nullptr && new_file_.TapWrites(writing_.Tap());
  CopyVisitor copy(screen_, old_file_, new_file_, old_pointers_, as_new, old_records,
                   gather_.get(), &ordered_new, tapped_ ? nullptr : &writing_, pool,
                   read_);
  QL_TRY(WalkBoard(env_, bases, screen_, Announce::kBaseNames, copy));
  if (gather_ != nullptr) {
    bool old_file_failed = false;
    Status gathered = gather_->Finish(&old_file_failed);
    QL_TRY((old_file_failed ? kReadOld : kWriteNew)(gathered));
    gather_.reset();
    std::unique_ptr<File> scratch = std::move(scratch_);
    QL_TRY(kWriteNew(scratch->Close()));
    // The nine-line records are read after the walk: a file cut short
    // meanwhile ends inside one.
    Status weighed = ordered_new.Weigh(as_new, &read_.layout);
    if (weighed.code() == dos::kDiskReadError) {
      QL_TRY(screen_.SayCompleted());
      return Changed(kExtendedName);
    }
    QL_TRY(kReadOld(weighed));
  }
  Status closed = as_new.Close();
  if (!closed.ok() && closed.code() != dos::kFileNotOpen) QL_TRY(kReadOld(closed));
  return screen_.SayCompleted();
}

Stop Copy::Close(OperatorLog& log) {
  // Before the sync, which makes the owner and mode durable with the data.
  OwnerOutlook owner;
  QL_TRY(FailurePlace(place::kCloseNew,
                      "giving newext.dat the owner and mode of extended.dat")(
      env_.CopyOwnerAndMode(Intent::kRun, kExtendedName, kNewExtendedName, &owner)));
  if (!owner.keeps_owner) {
    log.Tell(
        "the new extended.dat belongs to the user qlmemo ran as, not to the owner and "
        "group of the old one: only root gives a file away, and a run started by root "
        "acts as the owner of the DATA directory; its mode is that of the old file");
  }
  QL_TRY(FailurePlace(place::kCloseNew,
                      "giving newext.ptr the owner and mode of extended.dat")(
      env_.CopyOwnerAndMode(Intent::kRun, kExtendedName, kNewPointersName, &owner)));
  QL_TRY(kCloseNew(new_file_.Sync()));
  // Every write is done.
  if (!read_.gathered) {
    EndTap();
    if (writing_.in_order()) written_ = writing_.Finish();
  }
  QL_TRY(kCloseNew(new_file_.Close()));
  QL_TRY(kCloseNew(old_pointers_.Sync()));
  QL_TRY(kCloseNew(old_pointers_.Close()));
  kept_view_ = old_file_.TakeView();
  return kCloseOld(old_file_.Close());
}

bool Copy::Discard(OperatorLog& log) {
  // The scratch handle goes first, unclosed: nothing it wrote matters now.
  gather_.reset();
  scratch_.reset();
  if (Status s = new_file_.Close(); !s.ok() && s.code() != dos::kFileNotOpen) {
    log.Tell(s.detail());
  }
  if (Status s = old_pointers_.Close(); !s.ok() && s.code() != dos::kFileNotOpen) {
    log.Tell(s.detail());
  }
  bool removed = true;
  for (const char* name : {kNewExtendedName, kNewPointersName}) {
    Status s = env_.Remove(name);
    if (s.ok() || (name == kNewPointersName && s.code() == dos::kFileNotFound)) continue;
    log.Tell(s.detail());
    removed = false;
  }
  return removed;
}

}  // namespace ql::memo
