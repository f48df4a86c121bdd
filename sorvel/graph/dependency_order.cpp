#include "sorvel/graph/dependency_order.h"

#include <cstdint>

namespace sorvel::graph {

std::vector<std::size_t> dependency_order(
    std::span<const std::vector<std::size_t>> reads,
    base::FunctionRef<void(std::size_t, std::size_t)> on_cycle) {
  enum class Visit : std::uint8_t { Unseen, Open, Done };
  struct Frame {
    std::size_t reader;
    std::size_t next = 0;
  };
  std::vector<Visit> visits(reads.size(), Visit::Unseen);
  std::vector<std::size_t> order;
  // A flat text can make a chain of any length, so the path is kept here and not on the stack.
  std::vector<Frame> path;
  auto enter = [&](std::size_t position) {
    if (visits[position] != Visit::Unseen) return;
    visits[position] = Visit::Open;
    path.push_back({position});
  };

  for (std::size_t start = 0; start < reads.size(); ++start) {
    for (enter(start); !path.empty();) {
      const std::size_t reader = path.back().reader;
      if (path.back().next == reads[reader].size()) {
        visits[reader] = Visit::Done;
        order.push_back(reader);
        path.pop_back();
        continue;
      }
      const std::size_t read = reads[reader][path.back().next++];
      if (visits[read] == Visit::Open) on_cycle(reader, read);
      enter(read);
    }
  }
  return order;
}

}  // namespace sorvel::graph
