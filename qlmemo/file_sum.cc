#include "qlmemo/file_sum.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace ql::memo {
namespace {

constexpr size_t kBlock = 1 << 20;
// So that RunningFileSum, which adds whole steps, gives the same sum.
static_assert(kBlock % Checksum::kStep == 0);

}  // namespace

void RunningFileSum::Add(const uint8_t* data, size_t n) {
  sum_.bytes += n;
  if (held_bytes_ > 0) {
    const size_t taken = std::min(n, Checksum::kStep - held_bytes_);
    std::memcpy(held_ + held_bytes_, data, taken);
    held_bytes_ += taken;
    data += taken;
    n -= taken;
    if (held_bytes_ < Checksum::kStep) return;
    sum_.sum.Add(held_, Checksum::kStep);
    held_bytes_ = 0;
  }
  const size_t whole = n - n % Checksum::kStep;
  sum_.sum.Add(data, whole);
  std::memcpy(held_, data + whole, n - whole);
  held_bytes_ = n - whole;
}

FileSum RunningFileSum::Finish() const {
  FileSum sum = sum_;
  sum.sum.Add(held_, held_bytes_);
  return sum;
}

Status SumFile(File& file, FileSum* sum) {
  *sum = {};
  std::vector<uint8_t> block(kBlock);
  for (;;) {
    size_t got = 0;
    QL_TRY(file.Read(sum->bytes, block.data(), block.size(), &got));
    // Every block but the last is whole, so the same bytes always give the
    // same sum.
    sum->sum.Add(block.data(), got);
    sum->bytes += got;
    if (got < block.size()) return Status();
  }
}

Status SumWholeFile(Env& env, const std::string& name, FileSum* sum) {
  std::unique_ptr<File> file;
  QL_TRY(env.Open(name, &file));
  QL_TRY(SumFile(*file, sum));
  return file->Close();
}

}  // namespace ql::memo
