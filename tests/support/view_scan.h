// What a pass over a view hands out, gathered into one string.
#pragma once

#include <cstdint>
#include <string>

#include "common/env.h"
#include "common/status.h"

namespace ql::testing {

inline Status ScanView(FileView& view, uint64_t offset, uint64_t n, std::string* got) {
  got->clear();
  // Room for all of it first: a scan that faults leaves the sink where the
  // fault was, and an append then growing the string would leak its buffer.
  got->reserve(static_cast<size_t>(n));
  ScanSink sink{[](void* context, const uint8_t* data, size_t k) {
                  static_cast<std::string*>(context)->append(
                      reinterpret_cast<const char*>(data), k);
                },
                got};
  return view.Scan(offset, n, sink);
}

}  // namespace ql::testing
