#include "sorvel-eval/eval/tally.h"

namespace sorvel_eval::eval {

void Tally::watch(std::span<const sorvel::graph::NodeId> nodes) {
  *this = {};
  for (auto node : nodes) counts.try_emplace(node);
}

Count Tally::of(sorvel::graph::NodeId node) const {
  auto found = counts.find(node);
  return found == counts.end() ? Count() : found->second;
}

void Tally::merge(const Tally& other) {
  total += other.total;
  for (auto& [node, count] : counts) {
    Count more = other.of(node);
    count.calls += more.calls;
    count.time += more.time;
  }
}

}  // namespace sorvel_eval::eval
