// Boards as an operator finds them after a fault: every file of a board in
// turn deleted, emptied, cut short or with a bit flipped. The parity tests
// run --check and the run over each.
#pragma once

#include <string>
#include <vector>

#include "tests/support/tool_run.h"

namespace ql::testing {

struct MutatedBoard {
  std::string what;  // "extended.dat cut to 204 bytes"
  Tree board;
};

inline std::vector<MutatedBoard> Mutations(const Tree& board) {
  std::vector<MutatedBoard> boards;
  for (const auto& [name, bytes] : board) {
    if (name.ends_with("/")) continue;
    Tree deleted = board;
    deleted.erase(name);
    boards.push_back({name + " deleted", deleted});
    if (bytes.empty()) continue;
    for (size_t keep : {size_t{0}, size_t{1}, bytes.size() / 2, bytes.size() - 1}) {
      Tree cut = board;
      cut[name].resize(keep);
      boards.push_back({name + " cut to " + std::to_string(keep) + " bytes", cut});
    }
    for (size_t at : {size_t{0}, bytes.size() / 3, bytes.size() / 2, bytes.size() - 1}) {
      for (char bit : {char{0x01}, char{0x40}, static_cast<char>(0x80)}) {
        Tree flipped = board;
        flipped[name][at] ^= bit;
        boards.push_back({name + " byte " + std::to_string(at) + " flipped by " +
                              std::to_string(static_cast<unsigned char>(bit)),
                          flipped});
      }
    }
  }
  return boards;
}

}  // namespace ql::testing
