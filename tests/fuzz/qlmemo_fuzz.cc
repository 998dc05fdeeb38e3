// Fuzzes the description upgrader over an in-memory board.
//
// An input is a byte of name bits, two 16-bit sizes, then the bytes of
// "fbases.dat", of the directory file and of "extended.dat". A base whose
// name bit is set gets the DirName D0..D3, so that the walk finds its
// directory file; the others keep whatever name the bytes give.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/failure.h"
#include "common/le.h"
#include "common/short_string.h"
#include "qlmemo/records.h"
#include "qlmemo/upgrade.h"
#include "tests/support/mem_env.h"
#include "tests/support/string_sink.h"

namespace {

using ql::testing::MemEnv;
using ql::testing::Tree;
namespace memo = ql::memo;

std::string Take(const uint8_t*& data, size_t& size, size_t n) {
  n = n < size ? n : size;
  std::string bytes(reinterpret_cast<const char*>(data), n);
  data += n;
  size -= n;
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kHeader = 5;
  if (size < kHeader) return 0;
  uint8_t name_bits = data[0];
  size_t bases_size = ql::GetWord(data, 1);
  size_t dir_size = ql::GetWord(data, 3);
  data += kHeader;
  size -= kHeader;
  std::string bases = Take(data, size, bases_size);
  std::string dir = Take(data, size, dir_size);
  std::string old_ext = Take(data, size, size);

  for (size_t i = 0; (i + 1) * memo::file_base::kSize <= bases.size(); ++i) {
    if (!(name_bits >> (i % 8) & 1)) continue;
    auto* base = reinterpret_cast<uint8_t*>(bases.data()) + i * memo::file_base::kSize;
    const std::string name = {'D', static_cast<char>('0' + i % 4)};
    ql::PutShortString(base + memo::file_base::kDirName,
                       memo::file_base::kDirNameCapacity, name);
    base[memo::file_base::kFlags] &= static_cast<uint8_t>(~memo::file_base::kDirInPath);
  }
  const Tree board = {{"fbases.dat", bases},
                      {"D0.DIR", dir},
                      {"D1.DIR", dir},
                      {"D2.DIR", ""},
                      {"extended.dat", old_ext}};

  ql::testing::StringSink out, err;
  MemEnv env(board);
  int status = memo::RunQlmemo(env, out, err);

  Tree after = env.Current();
  if (status == 0) {
    // A complete upgrade: the old file kept whole, whole new records.
    if (after["extended.bak"] != old_ext) __builtin_trap();
    if (after["extended.dat"].size() % memo::extended::kSize != 0) __builtin_trap();
    if (after["fbases.dat"] != bases || after.count("qlmemo.jnl")) __builtin_trap();
    if (!after.count("qlmemo.upg")) __builtin_trap();
  } else {
    // A stop: nothing changed, "newext.dat" removed again, and the operator
    // was told why.
    if (err.text().empty()) __builtin_trap();
    if (after != board) __builtin_trap();
  }
  return 0;
}
