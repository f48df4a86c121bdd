#include "sorvel/kernel/lower/lowerer.h"

#include <algorithm>
#include <iterator>

#include "base/scope.h"
#include "sorvel/kernel/lower/hoist.h"

namespace sorvel::kernel::lower {

std::string reg_name(std::string_view prefix, NodeId node,
                     std::initializer_list<std::size_t> indices) {
  std::string name = base::format("{}{}", prefix, node.index);
  for (std::size_t index : indices) name += base::format("_{}", index);
  return name;
}

Val single_value(std::vector<Ex> leaves) {
  if (leaves.size() == 1) return val::Num{leaves.front()};
  return val::Comps{std::move(leaves)};
}

Lowering::Lowering(Unit& unit, kinds::Kinds& kinds, std::unordered_map<NodeId, Slot> port_fed)
    : Builder(unit), graph(kinds.graph()), kinds(kinds), port_fed(std::move(port_fed)) {}

Slot Lowering::slot_of(std::string_view port) const {
  auto found = std::ranges::find(unit().ports, port, &PortSlot::name);
  if (found == unit().ports.end()) base::unreachable("every port of a unit has a slot");
  return Slot(found - unit().ports.begin());
}

Reg Lowering::variable(std::string name, Ex value) {
  Reg defined = reg(std::move(name), ty_of(value));
  emit(stmt::Let{defined, value});
  return defined;
}

Ex Lowering::atom(std::string name, Ex value) {
  return constant(value) || unit().exprs.as<ex::R>(value) ? value : let(std::move(name), value);
}

Ex Lowering::alloc(std::string name, Ty sample, Ex count) {
  Reg plane = reg(std::move(name), plane_of(sample));
  emit(stmt::Alloc{plane, count});
  scratch().push_back(plane);
  return r(plane);
}

Block Lowering::releases() const {
  Block frees;
  for (Reg plane : frames_.back().scratch) frees.push_back(stmt::Free{plane});
  return frees;
}

Block Lowering::scope(base::FunctionRef<void()> body) {
  frames_.push_back({++frame_count_});
  base::ScopeExit close([&] { frames_.pop_back(); });
  body();
  for (Stmt& free : releases()) emit(std::move(free));
  return std::move(block());
}

Result<Block> Lowering::try_scope(base::FunctionRef<Result<>()> body) {
  Result<> outcome;
  Block statements = scope([&] { outcome = body(); });
  TRY(std::move(outcome));
  return statements;
}

void Lowering::for_each_site(std::string index_name, Ex count, base::FunctionRef<void(Ex)> body) {
  Reg index = reg(std::move(index_name), Ty::Int);
  emit(stmt::MapFor{index, count, scope([&] { body(r(index)); })});
}

void Lowering::at_depth(std::size_t depth, base::FunctionRef<void()> body) {
  std::vector<Frame> inner(std::make_move_iterator(frames_.begin() + depth + 1),
                           std::make_move_iterator(frames_.end()));
  frames_.erase(frames_.begin() + depth + 1, frames_.end());
  body();
  std::ranges::move(inner, std::back_inserter(frames_));
}

Result<> Lowering::finish() {
  for (Stmt& free : releases()) emit(std::move(free));
  unit().body = std::move(block());
  return prove_rings(unit());
}

void Lowering::bind(NodeId node, Val value) {
  vals_.insert_or_assign(node, Bound{std::move(value), frames_.back().id});
}

void Lowering::forget(NodeId node) {
  vals_.erase(node);
  presence_.erase(node);
}

std::optional<std::size_t> Lowering::depth_of_frame(FrameId frame) const {
  auto found = std::ranges::lower_bound(frames_, frame, {}, &Frame::id);
  if (found == frames_.end() || found->id != frame) return std::nullopt;
  return found - frames_.begin();
}

std::optional<std::size_t> Lowering::depth_of(NodeId node) const {
  auto found = vals_.find(node);
  return found == vals_.end() ? std::nullopt : depth_of_frame(found->second.frame);
}

Val Lowering::value_of(NodeId node) const {
  if (!depth_of(node)) base::unreachable("an operand is lowered before the node that reads it");
  return vals_.at(node).value;
}

val::Field Lowering::field_of(NodeId node) const {
  Val value = value_of(node);
  auto* field = std::get_if<val::Field>(&value);
  if (!field) base::unreachable("the kind pass held this argument to a field");
  return std::move(*field);
}

std::vector<Ty> Lowering::carriers(NodeId node) const {
  std::vector<Ty> all;
  for (value::Leaf leaf : elem_of(node).leaves()) all.push_back(carrier(leaf));
  return all;
}

Ex Lowering::at(NodeId node, std::size_t leaf) { return site(value_of(node), leaf, chain_site); }

void Lowering::put(NodeId node, base::FunctionRef<Ex(std::size_t)> produce) {
  KernelKind kind = kinds.of(node);
  if (kind.is_field() && !chain_site) {
    base::unreachable("a field computed site by site stands inside its chain's pass");
  }
  if (kind == KernelKind::truth()) {
    return bind(node, val::Truth{let(reg_name("t", node), conv(produce(0), Ty::Bool))});
  }
  std::vector<Ty> wanted = carriers(node);
  std::vector<Ex> leaves;
  for (std::size_t j = 0; j < wanted.size(); ++j) {
    Ex leaf = conv(produce(j), wanted[j]);
    leaves.push_back(
        let(wanted.size() == 1 ? reg_name("t", node) : reg_name("t", node, {j}), leaf));
  }
  bind(node, single_value(std::move(leaves)));
}

void Lowering::put(NodeId node, Ex only_leaf) {
  put(node, [&](std::size_t) { return only_leaf; });
}

std::optional<std::int64_t> Lowering::constant(Ex expression) const {
  std::optional<ex::I> literal = unit().exprs.as<ex::I>(expression);
  return literal ? std::optional(literal->value) : std::nullopt;
}

}  // namespace sorvel::kernel::lower
