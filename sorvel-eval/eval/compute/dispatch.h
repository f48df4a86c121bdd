// The case analysis over operations, and the cases that only hand their operands on. Every case
// gets its operands from `Request::child` and passes their refusals on as they are. It words a
// refusal of its own as a bare reason, in front of which the request puts the node's formula.
#pragma once

#include <utility>
#include <vector>

#include "sorvel-eval/eval/request.h"

namespace sorvel_eval::eval::compute {

/// The case that computes operations of the form of `op`.
Operation operation_of(const Op& op);

/// Computes the links of a long chain that nests through last operands, `b ^ c ^ …`, `- - x` or
/// `0 of 1 of v`, that `operand` begins, from the innermost out, so that each finds its last
/// operand at hand and the spine is never recursed along. Each link still reads its other operands
/// first, so that it meets the failure that it would meet alone.
void ready_right(Request& request, NodeId operand);

/// Whether the node is a binding's own, whose value it keeps apart from any chain that reads it.
bool is_named(const Request& request, NodeId node);

/// A link of a chain, with its operation.
template <class Form>
using Link = std::pair<NodeId, const Form*>;

/// The links of a chain of `Form` that `node` begins, outermost first: `node`, and each link along
/// the operand `next` that has no value at hand and no name.
template <class Form>
std::vector<Link<Form>> links_along(const Request& request, NodeId node, const Form& form,
                                    NodeId Form::*next) {
  std::vector<Link<Form>> links{{node, &form}};
  for (NodeId link = form.*next; !request.is_at_hand(link) && !is_named(request, link);) {
    const auto* inner = request.graph.op(link).template as<Form>();
    if (!inner) break;
    links.emplace_back(link, inner);
    link = inner->*next;
  }
  return links;
}

}  // namespace sorvel_eval::eval::compute
