#include "sorvel/graph/substitute.h"

#include <algorithm>

#include "sorvel/graph/view_table.h"
#include "sorvel/graph/walk.h"

namespace sorvel::graph::diff {
namespace {

/// How many of the first operands of `op` alternate between write targets and values.
std::size_t write_operands(const Op& op) {
  const auto* view = op.as<Op::View>();
  const builtins::BuiltinSig* row = view ? builtins::view_sig(view->name) : nullptr;
  return row && row->kind == builtins::BuiltinKind::Control ? view->args.size() : 0;
}

/// `node` over the images of its operands; an operand without an image stays.
NodeId rebuild(Graph& graph, NodeId node, const Substitution& images) {
  const std::size_t writes = write_operands(graph.op(node));
  std::size_t position = 0;
  bool changed = false;
  Op op = map_operands(graph.op(node), [&](NodeId operand) {
    bool is_target = position < writes && position % 2 == 0;
    ++position;
    auto image = images.find(operand);
    if (is_target || image == images.end()) return operand;
    changed |= image->second != operand;
    return image->second;
  });
  if (!changed) return node;

  NodeId rebuilt = graph.intern(std::move(op));
  graph.carry_site(node, rebuilt);
  return rebuilt;
}

}  // namespace

NodeId substitute(Graph& graph, NodeId node, const Substitution& images) {
  // Operands are older than their readers, so nothing older than every replaced node changes.
  NodeId oldest = node;
  for (const auto& [replaced, image] : images) oldest = std::min(oldest, replaced);

  Substitution done = images;
  walk_post_order(
      graph, node, [&](NodeId reached) { return reached >= oldest && !done.contains(reached); },
      [&](NodeId finished) { done.emplace(finished, rebuild(graph, finished, done)); });
  return done.at(node);
}

}  // namespace sorvel::graph::diff
