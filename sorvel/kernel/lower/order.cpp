#include "sorvel/kernel/lower/order.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <queue>
#include <span>
#include <vector>

#include "base/hash_index.h"

namespace sorvel::kernel::lower {
namespace {

using graph::chain::Pass;

/// A pass, or a node that only hands on what it reads: a range, or one of a loop's body.
struct Task {
  std::size_t operands_left = 0;
  std::size_t conditions_left = 0;
  bool done = false;
};

/// The task of each node that has one. Assigning a node again gives it the later task.
class TaskIndex {
  struct Entry {
    NodeId node;
    std::size_t task;
  };

  /// Whether an entry is that of `node`.
  auto is(NodeId node) const {
    return [this, node](std::uint32_t entry) { return entries_[entry].node == node; };
  }

 public:
  void assign(NodeId node, std::size_t task) {
    std::size_t hash = std::hash<NodeId>{}(node);
    if (std::optional<std::uint32_t> known = index_.find(hash, is(node))) {
      entries_[*known].task = task;
      return;
    }
    index_.add(hash, static_cast<std::uint32_t>(entries_.size()));
    entries_.push_back({node, task});
  }

  std::optional<std::size_t> find(NodeId node) const {
    std::optional<std::uint32_t> known = index_.find(std::hash<NodeId>{}(node), is(node));
    if (!known) return std::nullopt;
    return entries_[*known].task;
  }

 private:
  std::vector<Entry> entries_;
  base::HashIndex<std::uint32_t> index_;
};

/// Each a task that another waits for, and that other.
using Wait = std::pair<std::size_t, std::size_t>;

/// The tasks that wait for `task`, among waits that are sorted.
std::span<const Wait> waiting_for(std::span<const Wait> waits, std::size_t task) {
  auto [first, last] = std::ranges::equal_range(waits, task, {}, &Wait::first);
  return {first, last};
}

/// An order of the tasks, which prefers the lower of two that could come next.
std::vector<std::size_t> sorted(std::vector<Task> tasks, std::vector<Wait> operand_waits,
                                std::vector<Wait> condition_waits) {
  std::ranges::sort(operand_waits);
  std::ranges::sort(condition_waits);
  // Those that wait for a condition come last. A task that stops waiting is offered again, ahead
  // of where it waited, and is done before its first offer comes up.
  using Offer = std::pair<bool, std::size_t>;
  std::priority_queue<Offer, std::vector<Offer>, std::greater<>> ready;
  auto offer = [&](std::size_t index) {
    const Task& task = tasks[index];
    if (task.done || task.operands_left > 0) return;
    ready.push({task.conditions_left > 0, index});
  };
  for (std::size_t index = 0; index < tasks.size(); ++index) offer(index);

  std::vector<std::size_t> order;
  order.reserve(tasks.size());
  while (!ready.empty()) {
    std::size_t next = ready.top().second;
    ready.pop();
    if (tasks[next].done) continue;
    order.push_back(next);
    tasks[next].done = true;
    for (auto [done, reader] : waiting_for(operand_waits, next)) {
      if (--tasks[reader].operands_left == 0) offer(reader);
    }
    for (auto [done, guarded] : waiting_for(condition_waits, next)) {
      if (--tasks[guarded].conditions_left == 0) offer(guarded);
    }
  }
  if (order.size() != tasks.size()) base::unreachable("no pass reads what a later one stores");
  return order;
}

}  // namespace

std::vector<Pass> conditions_first(const Graph& graph, std::vector<Pass> passes,
                                   std::span<const NodeId> nodes, const ArmMap& guards) {
  // The passes are numbered last, so that the nodes between them never hold one back.
  const std::size_t first_pass = nodes.size();
  TaskIndex task_of;
  for (std::size_t i = 0; i < nodes.size(); ++i) task_of.assign(nodes[i], i);
  for (std::size_t i = 0; i < passes.size(); ++i) {
    for (NodeId node : passes[i].nodes) task_of.assign(node, first_pass + i);
  }

  std::vector<Task> tasks(first_pass + passes.size());
  std::vector<Wait> operand_waits;
  std::vector<Wait> condition_waits;
  for (NodeId node : nodes) {
    std::size_t own = *task_of.find(node);
    auto other_task = [&](NodeId other) -> std::optional<std::size_t> {
      std::optional<std::size_t> found = task_of.find(other);
      if (found == own) return std::nullopt;
      return found;
    };
    for (NodeId operand : children(graph, node)) {
      if (std::optional<std::size_t> source = other_task(operand)) {
        operand_waits.emplace_back(*source, own);
        ++tasks[own].operands_left;
      }
    }
    if (own < first_pass || !guards.contains(node)) continue;
    for (const Conjunction& conjunction : guards.at(node).conjunctions) {
      for (Literal literal : conjunction) {
        if (std::optional<std::size_t> condition = other_task(literal.node)) {
          condition_waits.emplace_back(*condition, own);
          ++tasks[own].conditions_left;
        }
      }
    }
  }

  std::vector<Pass> ordered;
  for (std::size_t task :
       sorted(std::move(tasks), std::move(operand_waits), std::move(condition_waits))) {
    if (task >= first_pass) ordered.push_back(std::move(passes[task - first_pass]));
  }
  return ordered;
}

}  // namespace sorvel::kernel::lower
