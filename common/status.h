// The outcome of a file or console operation, carried as a value.
//
// A failure keeps the DOS error number that the board's tools report (see
// dos_error.h) and a sentence for the operator that names the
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

// Whether `s` ends the function that meets it: a failure does.
inline bool Ends(const Status& s) { return !s.ok(); }

}  // namespace ql

// The one way a failure is passed up: returns from the enclosing function
// what `expr` yields when that ends it, a failed Status or a Stop that ends
// the run (failure.h).
#define QL_TRY(expr)                               \
  do {                                             \
    auto ql_result_ = (expr);                      \
    if (::ql::Ends(ql_result_)) return ql_result_; \
  } while (0)
