#include "qlmemo/file_sum.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace ql::memo {
namespace {

constexpr size_t kBlock = 1 << 20;
// So that RunningFileSum, which adds whole steps, gives the same sum.
static_assert(kBlock % Checksum::kStep == 0);

}  // namespace

FileSum RunningFileSum::Finish() const {
  FileSum sum = sum_;
  sum.sum.Add(held_, held_bytes_);
  return sum;
}

Status SumFile(File& file, FileSum* sum) {
  *sum = {};
  // Not zeroed: it is read into before it is summed.
  std::unique_ptr<uint8_t[]> block = std::make_unique_for_overwrite<uint8_t[]>(kBlock);
  for (;;) {
    size_t got = 0;
    QL_TRY(file.Read(sum->bytes, block.get(), kBlock, &got));
    // Every block but the last is whole, so the same bytes always give the
    // same sum.
    sum->sum.Add(block.get(), got);
    sum->bytes += got;
    if (got < kBlock) return Status();
  }
}

Status SumView(FileView& view, FileSum* sum) {
  *sum = {};
  static_assert(FileView::kScanStep % Checksum::kStep == 0);
  ScanSink sink{[](void* context, const uint8_t* data, size_t n) {
                  static_cast<Checksum*>(context)->Add(data, n);
                },
                &sum->sum};
  QL_TRY(view.Scan(0, view.size(), sink));
  sum->bytes = view.size();
  return Status();
}

Status SumWholeFile(Env& env, const std::string& name, FileSum* sum) {
  std::unique_ptr<File> file;
  QL_TRY(env.Open(name, &file));
  QL_TRY(SumFile(*file, sum));
  return file->Close();
}

}  // namespace ql::memo
