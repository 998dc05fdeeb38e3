// qlmemo as its command line knows it.
#pragma once

#include "common/command_line.h"

namespace ql::memo {

extern const Tool kQlmemo;

}  // namespace ql::memo
