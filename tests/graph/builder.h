// Short ways to put nodes into a graph by hand.
#pragma once

#include <string>
#include <vector>

#include "sorvel/graph/graph.h"

namespace sorvel::graph {

struct Builder : Graph {
  NodeId integer(std::int64_t value) { return intern(Op::Int{value}); }
  NodeId port(std::string name) { return intern(Op::Port{std::move(name)}); }
  NodeId list(std::vector<NodeId> items) { return intern(Op::List{std::move(items)}); }
  NodeId binary(NodeId lhs, BinOp code, NodeId rhs) { return intern(Op::Binary{lhs, rhs, code}); }
  NodeId add(NodeId lhs, NodeId rhs) { return binary(lhs, BinOp::Add, rhs); }
  NodeId element(SlotNumber slot) { return intern(Op::Slot{SlotRole::Binder, slot}); }

  NodeId range(std::int64_t lo, std::int64_t hi, bool inclusive = false) {
    return intern(Op::Range{integer(lo), integer(hi), inclusive});
  }
  NodeId call(Called called, std::vector<NodeId> args) {
    return intern(Op::Call{std::move(called), std::move(args)});
  }
  NodeId comprehension(SlotNumber slot, NodeId domain, NodeId body) {
    return intern(Op::Comprehension{{std::nullopt}, {}, slot, domain, body, false});
  }
  NodeId hold(NodeId operand) {
    return intern(Op::Hold{operand, intern_fit({}, intern_stated({}))});
  }
};

}  // namespace sorvel::graph
