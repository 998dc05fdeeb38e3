// The outcome of a file or console operation, carried as a value.
//
// A failure keeps the DOS error number that the board's tools have always
// reported (see dos_error.h) and a sentence for the operator that names the
// file, the record and what went wrong.
#pragma once

#include <string>
#include <utility>

namespace ql {

class [[nodiscard]] Status {
 public:
  Status() = default;
  static Status Error(int code, std::string detail) {
    return Status(code, std::move(detail));
  }

  bool ok() const { return code_ == 0; }
  int code() const { return code_; }
  const std::string& detail() const { return detail_; }
  // Says, where a failure is deliberately let go, that it is.
  void IgnoreError() const {}

 private:
  Status(int code, std::string detail) : code_(code), detail_(std::move(detail)) {}

  int code_ = 0;
  std::string detail_;
};

}  // namespace ql

// Returns from the enclosing function when `expr` yields a failed Status.
#define QL_RETURN_IF_ERROR(expr)             \
  do {                                       \
    ::ql::Status ql_status_ = (expr);        \
    if (!ql_status_.ok()) return ql_status_; \
  } while (0)
