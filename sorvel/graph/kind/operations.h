// The kind rules of ports, operators, holds and sums.
#pragma once

#include <string_view>

#include "sorvel/graph/kind/analyze.h"

namespace sorvel::graph::kind {

class Pass;

class OperationRules {
 public:
  explicit OperationRules(Pass& pass) : pass_(pass) {}

  Kind port(std::string_view name);
  Kind sign(NodeId node, NodeId operand);
  Kind negation(const Op::Not& op);
  Kind binary(NodeId node, const Op::Binary& op);
  Kind join(NodeId node, const Op::Join& op);
  Kind derive(const Op::But& op);
  Kind conditional(NodeId node, const Op::Conditional& op);
  Kind map(const Op::Map& op);
  Kind hold(const Op::Hold& op);
  Kind variant(const Op::Variant& op);
  Kind payload(const Op::SumPayload& op);

 private:
  void note_absence(NodeId node, const Kind& operand);

  Pass& pass_;
};

}  // namespace sorvel::graph::kind
