/*
 * Binds qlmemo's name and its one-line summary to RunQlmemo.
 */
#include "qlmemo/tool.h"

#include "qlmemo/upgrade.h"

namespace ql::memo {

const Tool kQlmemo = {
    "qlmemo",
    "Moves the board's file descriptions from four-line to nine-line records.",
    RunQlmemo,
};

}  // namespace ql::memo
