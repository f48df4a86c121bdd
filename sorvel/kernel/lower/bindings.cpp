#include "sorvel/kernel/lower/bindings.h"

namespace sorvel::kernel::lower {

void Bindings::bind(NodeId node, Val value) {
  vals_.insert_or_assign(node, Bound{std::move(value), emitter_.innermost_frame()});
}

void Bindings::forget(NodeId node) {
  vals_.erase(node);
  presence_.erase(node);
}

std::optional<std::size_t> Bindings::depth_of(NodeId node) const {
  auto found = vals_.find(node);
  return found == vals_.end() ? std::nullopt : emitter_.depth_of_frame(found->second.frame);
}

Val Bindings::value_of(NodeId node) const {
  if (!depth_of(node)) base::unreachable("an operand is lowered before the node that reads it");
  return vals_.at(node).value;
}

val::Field Bindings::field_of(NodeId node) const {
  Val value = value_of(node);
  auto* field = std::get_if<val::Field>(&value);
  if (!field) base::unreachable("the kind pass held this argument to a field");
  return std::move(*field);
}

std::optional<Ex> Bindings::presence(NodeId node) const {
  auto found = presence_.find(node);
  return found == presence_.end() ? std::nullopt : std::optional(found->second);
}

}  // namespace sorvel::kernel::lower
