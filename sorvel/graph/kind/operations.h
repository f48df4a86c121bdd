// The kind rules of ports, operators, holds and sums.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "sorvel/graph/held_contents.h"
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
  Kind hold(NodeId node, const Op::Hold& op);
  Kind variant(const Op::Variant& op);
  Kind payload(const Op::SumPayload& op);

  /// The sentence with which holding the value of `node` to what `stated` states of what its
  /// containers hold refuses it; none where it fits, and where only the value can tell.
  std::optional<std::string> contents_misfit(const fit::Stated& stated, NodeId node);

 private:
  /// The initial value of the port that `node` reads, where the port's kind is its initial
  /// value's: it states no fiber, and no update writes it.
  std::optional<NodeId> initial_of(NodeId node) const;
  void note_absence(NodeId node, const Kind& operand);
  /// The sentence with which holding the value of `node`, of the kind `given`, to what `stated`
  /// states at `path` refuses it. None where it fits, and where only the value can tell; `node` is
  /// none where the value is no node's own, as an item of a List that a port holds.
  std::optional<std::string> misfit(const fit::Stated& stated, fit::Path& path,
                                    std::optional<NodeId> node, const Kind& given);
  std::optional<std::string> items_misfit(const fit::Stated& stated, fit::Path& path,
                                          std::optional<NodeId> node, const Case::List& list);
  std::optional<std::string> members_misfit(const fit::Stated& stated, fit::Path& path,
                                            std::optional<NodeId> node, const Case::Map& map);

  Pass& pass_;
};

}  // namespace sorvel::graph::kind
