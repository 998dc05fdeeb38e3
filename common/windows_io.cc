/*
 * Both transfers go through MoveTo, which seeks only if `*pointer` differs from the offset. The
 * bytes done are then added to `*pointer`. A failed seek or transfer leaves it at kPointerUnknown,
 * so that the next call seeks afresh.
 */
#include "common/windows_io.h"

namespace ql {
namespace {

bool MoveTo(HANDLE handle, uint64_t* pointer, uint64_t offset) {
  // After 512 bytes read at 0, a call at 512 ends here without a seek.
  if (*pointer == offset) return true;
  *pointer = kPointerUnknown;
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(handle, to, nullptr, FILE_BEGIN)) return false;
  *pointer = offset;
  return true;
}

}  // namespace

bool ReadAt(HANDLE handle, uint64_t* pointer, uint64_t offset, uint8_t* buf, DWORD n,
            DWORD* done) {
  *done = 0;
  if (!MoveTo(handle, pointer, offset)) return false;
  if (!ReadFile(handle, buf, n, done, nullptr)) {
    *pointer = kPointerUnknown;
    return false;
  }
  *pointer += *done;
  return true;
}

bool WriteAt(HANDLE handle, uint64_t* pointer, uint64_t offset, const uint8_t* buf,
             DWORD n, DWORD* done) {
  *done = 0;
  if (!MoveTo(handle, pointer, offset)) return false;
  if (!WriteFile(handle, buf, n, done, nullptr)) {
    *pointer = kPointerUnknown;
    return false;
  }
  *pointer += *done;
  return true;
}

}  // namespace ql
