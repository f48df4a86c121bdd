#include "sorvel/kernel/lower/arms.h"

#include <algorithm>
#include <iterator>

namespace sorvel::kernel::lower {
namespace {

using graph::BinOp;

constexpr std::size_t conjunction_limit = 8;

void make_set(std::vector<Conjunction>& conjunctions) {
  std::ranges::sort(conjunctions);
  conjunctions.erase(std::unique(conjunctions.begin(), conjunctions.end()), conjunctions.end());
}

Conjunction common(const Conjunction& a, const Conjunction& b) {
  Conjunction shared;
  std::ranges::set_intersection(a, b, std::back_inserter(shared));
  return shared;
}

/// Whether two conjunctions differ in nothing but the truth of one literal.
bool complementary(const Conjunction& a, const Conjunction& b) {
  if (a.size() != b.size()) return false;
  Conjunction apart;
  std::ranges::set_symmetric_difference(a, b, std::back_inserter(apart));
  return apart.size() == 2 && apart[0].node == apart[1].node;
}

bool merge_first_pair(std::vector<Conjunction>& conjunctions) {
  for (auto first = conjunctions.begin(); first != conjunctions.end(); ++first) {
    for (auto second = first + 1; second != conjunctions.end(); ++second) {
      if (!complementary(*first, *second)) continue;
      *first = common(*first, *second);
      conjunctions.erase(second);
      return true;
    }
  }
  return false;
}

/// The arms that are left outside the loops that `node` does not stand in.
Arms at_level_of(const Graph& graph, NodeId node, Arms arms) {
  std::optional<graph::SlotNumber> level = graph.deep_slot(node);
  for (Conjunction& conjunction : arms.conjunctions) {
    std::erase_if(conjunction,
                  [&](Literal literal) { return graph.deep_slot(literal.node) > level; });
  }
  absorb(arms.conjunctions);
  return arms;
}

void add_arms(ArmMap& map, NodeId node, Arms arms) {
  if (auto known = map.find(node); known != map.end()) {
    known->second = known->second.either(arms);
  } else {
    map.emplace(node, std::move(arms));
  }
}

graph::Operands demanded_operands(const Graph& graph, NodeId node) {
  if (graph.is<Op::Hold>(node)) return {};
  if (const auto* choice = graph.as<Op::Conditional>(node)) return {choice->cond};
  const auto* test = graph.as<Op::Binary>(node);
  bool tests_absence = test && (test->code == BinOp::Eq || test->code == BinOp::Ne) &&
                       (graph.is<Op::None>(test->lhs) || graph.is<Op::None>(test->rhs));
  return tests_absence ? graph::Operands() : children(graph, node);
}

}  // namespace

Arms Arms::either(const Arms& other) const {
  // The empty conjunction always holds, so it absorbs every other.
  auto always = [](const Arms& arms) {
    return std::ranges::any_of(arms.conjunctions, &Conjunction::empty);
  };
  if (always(*this) || always(other)) return {.exact = exact && other.exact};
  Arms both = {conjunctions, exact && other.exact};
  std::ranges::copy(other.conjunctions, std::back_inserter(both.conjunctions));
  absorb(both.conjunctions);
  if (both.conjunctions.size() <= conjunction_limit) return both;
  Conjunction shared = both.conjunctions.front();
  for (const Conjunction& conjunction : both.conjunctions) shared = common(shared, conjunction);
  return {.conjunctions = {std::move(shared)}, .exact = false};
}

Arms Arms::both(const Arms& other) const {
  // The empty conjunction alone joins each conjunction of the other to nothing.
  auto only_empty = [](const Arms& arms) {
    return arms.conjunctions.size() == 1 && arms.conjunctions.front().empty();
  };
  Arms product{{}, exact && other.exact};
  if (only_empty(*this)) {
    product.conjunctions = other.conjunctions;
  } else if (only_empty(other)) {
    product.conjunctions = conjunctions;
  } else {
    for (const Conjunction& left : conjunctions) {
      for (const Conjunction& right : other.conjunctions) {
        std::ranges::set_union(left, right,
                               std::back_inserter(product.conjunctions.emplace_back()));
      }
    }
  }
  absorb(product.conjunctions);
  if (product.conjunctions.size() <= conjunction_limit) return product;
  return {either(other).conjunctions, false};
}

Arms Arms::and_lit(NodeId node, bool truth) const {
  Literal literal = {node, truth};
  Arms narrowed = *this;
  for (Conjunction& conjunction : narrowed.conjunctions) {
    auto place = std::ranges::lower_bound(conjunction, literal);
    if (place == conjunction.end() || *place != literal) conjunction.insert(place, literal);
  }
  make_set(narrowed.conjunctions);
  return narrowed;
}

void absorb(std::vector<Conjunction>& conjunctions) {
  if (conjunctions.size() < 2) return;
  make_set(conjunctions);
  while (merge_first_pair(conjunctions)) make_set(conjunctions);

  const std::vector<Conjunction> all = conjunctions;
  std::erase_if(conjunctions, [&](const Conjunction& narrow) {
    return std::ranges::any_of(all, [&](const Conjunction& wide) {
      return wide.size() < narrow.size() && std::ranges::includes(narrow, wide);
    });
  });
}

ArmMap arm_guards(const Graph& graph, std::span<const NodeId> nodes,
                  std::span<const NodeId> roots) {
  ArmMap guards;
  auto read_under = [&](const Arms& arms, NodeId node) {
    if (!std::ranges::binary_search(nodes, node)) return;
    add_arms(guards, node, at_level_of(graph, node, arms));
  };
  for (NodeId root : roots) read_under(Arms(), root);
  for (auto node = nodes.rbegin(); node != nodes.rend(); ++node) {
    const Arms& arms = guards[*node];
    if (const auto* choice = graph.as<Op::Conditional>(*node)) {
      read_under(arms, choice->cond);
      read_under(arms.and_lit(choice->cond, true), choice->then_branch);
      read_under(arms.and_lit(choice->cond, false), choice->else_branch);
    } else {
      for (NodeId operand : children(graph, *node)) read_under(arms, operand);
    }
  }
  return guards;
}

ArmMap demand_arms(const Graph& graph, std::span<const NodeId> nodes, const ArmMap& guards) {
  const Arms always;
  ArmMap demands;
  for (NodeId node : nodes) {
    auto guard = guards.find(node);
    for (NodeId operand : demanded_operands(graph, node)) {
      add_arms(demands, operand, guard == guards.end() ? always : guard->second);
    }
  }
  return demands;
}

std::vector<NodeId> conjuncts(const Graph& graph, NodeId node) {
  std::vector<NodeId> found;
  NodeSet seen;
  walk_pre_order(graph, node, [&](NodeId next) {
    if (!seen.insert(next).second) return false;
    const auto* binary = graph.as<Op::Binary>(next);
    if (binary && binary->code == BinOp::And) return true;
    found.push_back(next);
    return false;
  });
  return found;
}

std::vector<NodeId> collect_open(const Graph& graph, NodeId root, graph::SlotNumber level) {
  std::vector<bool> seen(graph.size());  // By node.
  std::vector<NodeId> nodes;
  walk_pre_order(graph, root, [&](NodeId node) {
    if (graph.deep_slot(node) < level || seen[node.index]) return false;
    seen[node.index] = true;
    nodes.push_back(node);
    return true;
  });
  std::ranges::sort(nodes);
  return nodes;
}

}  // namespace sorvel::kernel::lower
