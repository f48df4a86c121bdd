#include "sorvel/kernel/lower/builders.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "base/checked.h"
#include "base/match.h"
#include "sorvel/kernel/lower/dump.h"
#include "sorvel/kernel/lower/walk.h"

namespace sorvel::kernel::lower {
namespace {

Ty part_carrier(const PortSlot& port, PortPart part, std::size_t position) {
  switch (part) {
    case PortPart::Scalar:
    case PortPart::Comp:
    case PortPart::At: return carrier(port.leaf(position));
    case PortPart::Plane:
    case PortPart::OutPlane: return plane_of(carrier(port.leaf(position)));
    case PortPart::Bool:
    case PortPart::Present:
    case PortPart::OutPresent:
    case PortPart::Bounded:
    case PortPart::Spanned: return Ty::Bool;
    case PortPart::Count:
    case PortPart::Start:
    case PortPart::Ext:
    case PortPart::OutCount: return Ty::Int;
  }
  std::unreachable();
}

}  // namespace

void Builder::require(Ex operand, Ty wanted, std::string_view operation) const {
  if (ty_of(operand) == wanted) return;
  base::unreachable(base::format("{} takes {}, and {} is {}", operation, ty_name(wanted),
                                 dump(unit_, operand), ty_name(ty_of(operand))));
}

Reg Builder::reg(std::string name, Ty ty) {
  unit_.registers.push_back({std::move(name), ty});
  return Reg(unit_.registers.size() - 1);
}

Ex Builder::real(double value) { return unit_.exprs.intern(ex::F{value}, Ty::Real); }
Ex Builder::integer(std::int64_t value) { return unit_.exprs.intern(ex::I{value}, Ty::Int); }
Ex Builder::boolean(bool value) { return unit_.exprs.intern(ex::B{value}, Ty::Bool); }

Ex Builder::least_int() {
  return unit_.exprs.intern(ex::I{std::numeric_limits<std::int64_t>::min(), true}, Ty::Int);
}

Ex Builder::greatest_int() {
  return unit_.exprs.intern(ex::I{std::numeric_limits<std::int64_t>::max(), true}, Ty::Int);
}

Ex Builder::r(Reg reg) { return unit_.exprs.intern(ex::R{reg}, unit_.reg(reg).ty); }

Ex Builder::neg(Ex operand) {
  if (ty_of(operand) != Ty::Int) require(operand, Ty::Real, "Neg");
  return unit_.exprs.intern(ex::Neg{operand}, ty_of(operand));
}

Ex Builder::logical_not(Ex operand) {
  require(operand, Ty::Bool, "Not");
  return unit_.exprs.intern(ex::Not{operand}, Ty::Bool);
}

Ex Builder::bin(BOp op, Ex left, Ex right) {
  const BOpInfo& row = info(op);
  require(left, row.operands, row.name);
  require(right, row.operands, row.name);
  return unit_.exprs.intern(ex::Bin{op, left, right}, row.result);
}

Ex Builder::call(Fun fun, Ex first, std::optional<Ex> second) {
  const FunInfo& row = info(fun);
  if (row.arity != (second ? 2 : 1)) base::unreachable("a call has its function's arity");
  require(first, row.operands, row.name);
  if (second) require(*second, row.operands, row.name);
  return unit_.exprs.intern(ex::Call{fun, first, second}, row.result);
}

Ex Builder::sel(Ex condition, Ex then, Ex otherwise) {
  require(condition, Ty::Bool, "Sel");
  require(otherwise, ty_of(then), "Sel");
  return unit_.exprs.intern(ex::Sel{condition, then, otherwise}, ty_of(then));
}

Ex Builder::load(Ex plane, Ex index) {
  if (!is_plane(ty_of(plane))) base::unreachable("a load reads a plane");
  require(index, Ty::Int, "Load");
  return unit_.exprs.intern(ex::Load{plane, index}, unit_.plane_sample(plane));
}

Ex Builder::cvt(Cv conversion, Ex operand) {
  const CvInfo& row = info(conversion);
  require(operand, row.operand, row.name);
  return unit_.exprs.intern(ex::Cvt{conversion, operand}, row.result);
}

Ex Builder::port(Slot slot, PortPart part, std::size_t position) {
  if (part == PortPart::At) base::unreachable("a port's sample is read at a site");
  return unit_.exprs.intern(ex::Port{slot, part, static_cast<std::uint32_t>(position)},
                            part_carrier(unit_.port(slot), part, position));
}

Ex Builder::port_at(Slot slot, std::size_t component, Ex index) {
  require(index, Ty::Int, "At");
  return unit_.exprs.intern(
      ex::Port{slot, PortPart::At, static_cast<std::uint32_t>(component), index},
      part_carrier(unit_.port(slot), PortPart::At, component));
}

Ex Builder::with_operands(Ex expression, std::span<const Ex> replacements) {
  return base::match(
      unit_.exprs[expression], [&](ex::Neg) { return neg(replacements[0]); },
      [&](ex::Not) { return logical_not(replacements[0]); },
      [&](ex::Bin node) { return bin(node.op, replacements[0], replacements[1]); },
      [&](ex::Call node) {
        return node.second ? call(node.fun, replacements[0], replacements[1])
                           : call(node.fun, replacements[0]);
      },
      [&](ex::Sel) { return sel(replacements[0], replacements[1], replacements[2]); },
      [&](ex::Load) { return load(replacements[0], replacements[1]); },
      [&](ex::Cvt node) { return cvt(node.conversion, replacements[0]); },
      [&](ex::Port node) {
        return node.site ? port_at(node.slot, node.position, replacements[0]) : expression;
      },
      [&](auto) { return expression; });
}

Ex Builder::substituted(Ex expression, const std::unordered_map<Ex, Ex>& replace,
                        std::unordered_map<Ex, Ex>& done) {
  if (auto found = replace.find(expression); found != replace.end()) return found->second;
  if (auto found = done.find(expression); found != done.end()) return found->second;
  base::SmallVector<Ex, 3> own = operands(unit_.exprs[expression]);
  base::SmallVector<Ex, 3> changed;
  for (Ex operand : own) changed.push_back(substituted(operand, replace, done));
  Ex result = std::ranges::equal(own, changed) ? expression : with_operands(expression, changed);
  done.emplace(expression, result);
  return result;
}

void Builder::substitute(Block& block, const std::unordered_map<Ex, Ex>& replace) {
  std::unordered_map<Ex, Ex> done;
  for (Stmt& statement : block) {
    for (Ex* slot : expression_slots(statement)) *slot = substituted(*slot, replace, done);
    for (Block* inner : blocks(statement)) substitute(*inner, replace);
  }
}

Ex Builder::conv(Ex value, Ty wanted) {
  Ty source = ty_of(value);
  if (source == wanted || is_plane(source) || is_plane(wanted)) return value;
  if (source != Ty::Real) value = cvt(source == Ty::Int ? Cv::IToF : Cv::BToF, value);
  if (wanted != Ty::Real) value = cvt(wanted == Ty::Int ? Cv::FToI : Cv::FToB, value);
  return value;
}

Ex Builder::site(const Val& value, std::size_t component, std::optional<Ex> index) {
  return base::match(
      value, [](const val::Num& number) { return number.value; },
      [](const val::Truth& single) { return single.value; },
      [&](const val::Comps& comps) { return comps.components.at(component); },
      [&](const val::Field& field) {
        if (!index) base::unreachable("a field reads at a site");
        return load(field.planes.at(field.planes.size() == 1 ? 0 : component), *index);
      });
}

Ex Builder::truth(const Val& value, std::optional<Ex> index) {
  return conv(site(value, 0, index), Ty::Bool);
}

std::optional<std::int64_t> Builder::constant(Ex expression) const {
  std::optional<ex::I> literal = unit_.exprs.as<ex::I>(expression);
  return literal ? std::optional(literal->value) : std::nullopt;
}

std::optional<std::int64_t> Builder::folded(Ex expression) const {
  if (std::optional<std::int64_t> literal = constant(expression)) return literal;
  std::optional<ex::Bin> node = unit_.exprs.as<ex::Bin>(expression);
  if (!node) return std::nullopt;
  std::optional<std::int64_t> left = folded(node->left);
  std::optional<std::int64_t> right = left ? folded(node->right) : std::nullopt;
  if (!right) return std::nullopt;
  if (node->op == BOp::IAdd) return base::checked_add(*left, *right);
  if (node->op == BOp::ISub) return base::checked_sub(*left, *right);
  if (node->op == BOp::IMul) return base::checked_mul(*left, *right);
  return std::nullopt;
}

Ex Builder::volume(std::span<const Axis> box) {
  if (box.empty()) return integer(1);
  Ex product = box.front().extent;
  for (const Axis& axis : box.subspan(1)) product = bin(BOp::IMul, product, axis.extent);
  return product;
}

}  // namespace sorvel::kernel::lower
