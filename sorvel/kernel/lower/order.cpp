#include "sorvel/kernel/lower/order.h"

#include <functional>
#include <queue>
#include <unordered_map>

namespace sorvel::kernel::lower {
namespace {

using graph::chain::Pass;

/// A pass, or a node that only hands on what it reads: a range, or one of a loop's body.
struct Task {
  std::vector<std::size_t> readers;
  std::vector<std::size_t> guarded;
  std::size_t operands_left = 0;
  std::size_t conditions_left = 0;
  bool done = false;
};

/// An order of the tasks, which prefers the lower of two that could come next.
std::vector<std::size_t> sorted(std::vector<Task> tasks) {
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
    for (std::size_t reader : tasks[next].readers) {
      if (--tasks[reader].operands_left == 0) offer(reader);
    }
    for (std::size_t guarded : tasks[next].guarded) {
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
  std::unordered_map<NodeId, std::size_t> task_of;
  task_of.reserve(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) task_of[nodes[i]] = i;
  for (std::size_t i = 0; i < passes.size(); ++i) {
    for (NodeId node : passes[i].nodes) task_of[node] = first_pass + i;
  }

  std::vector<Task> tasks(first_pass + passes.size());
  for (NodeId node : nodes) {
    std::size_t own = task_of.at(node);
    auto other_task = [&](NodeId other) {
      auto found = task_of.find(other);
      return found == task_of.end() || found->second == own ? nullptr : &tasks[found->second];
    };
    for (NodeId operand : children(graph, node)) {
      if (Task* source = other_task(operand)) {
        source->readers.push_back(own);
        ++tasks[own].operands_left;
      }
    }
    if (own < first_pass || !guards.contains(node)) continue;
    for (const Conjunction& conjunction : guards.at(node).conjunctions) {
      for (Literal literal : conjunction) {
        if (Task* condition = other_task(literal.node)) {
          condition->guarded.push_back(own);
          ++tasks[own].conditions_left;
        }
      }
    }
  }

  std::vector<Pass> ordered;
  for (std::size_t task : sorted(std::move(tasks))) {
    if (task >= first_pass) ordered.push_back(std::move(passes[task - first_pass]));
  }
  return ordered;
}

}  // namespace sorvel::kernel::lower
