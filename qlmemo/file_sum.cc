#include "qlmemo/file_sum.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace ql::memo {
namespace {

constexpr size_t kBlock = 1 << 20;

}  // namespace

Status SumWholeFile(Env& env, const std::string& name, FileSum* sum) {
  *sum = {};
  std::unique_ptr<File> file;
  QL_TRY(env.Open(name, &file));
  std::vector<uint8_t> block(kBlock);
  for (;;) {
    size_t got = 0;
    QL_TRY(file->Read(sum->bytes, block.data(), block.size(), &got));
    // Every block but the last is whole, so the same bytes always give the
    // same sum.
    sum->sum.Add(block.data(), got);
    sum->bytes += got;
    if (got < block.size()) break;
  }
  return file->Close();
}

}  // namespace ql::memo
