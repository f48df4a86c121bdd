#include "sorvel/kernel/lower/expressions.h"

#include <algorithm>
#include <span>
#include <utility>

#include "base/match.h"

namespace sorvel::kernel::lower {
namespace {

constexpr BOpInfo binary_operators[] = {
    {"Add", "+", Ty::Real, Ty::Real}, {"Sub", "-", Ty::Real, Ty::Real},
    {"Mul", "*", Ty::Real, Ty::Real}, {"Div", "/", Ty::Real, Ty::Real},
    {"Lt", "<", Ty::Real, Ty::Bool},  {"Le", "<=", Ty::Real, Ty::Bool},
    {"Gt", ">", Ty::Real, Ty::Bool},  {"Ge", ">=", Ty::Real, Ty::Bool},
    {"Eq", "==", Ty::Real, Ty::Bool}, {"Ne", "!=", Ty::Real, Ty::Bool},
    {"IAdd", "+", Ty::Int, Ty::Int},  {"ISub", "-", Ty::Int, Ty::Int},
    {"IMul", "*", Ty::Int, Ty::Int},  {"IDiv", "/", Ty::Int, Ty::Int},
    {"IRem", "%", Ty::Int, Ty::Int},  {"IAnd", "&", Ty::Int, Ty::Int},
    {"IOr", "|", Ty::Int, Ty::Int},   {"IXor", "^", Ty::Int, Ty::Int},
    {"IShr", ">>", Ty::Int, Ty::Int}, {"ILt", "<", Ty::Int, Ty::Bool},
    {"ILe", "<=", Ty::Int, Ty::Bool}, {"IGt", ">", Ty::Int, Ty::Bool},
    {"IGe", ">=", Ty::Int, Ty::Bool}, {"IEq", "==", Ty::Int, Ty::Bool},
    {"INe", "!=", Ty::Int, Ty::Bool}, {"And", "&&", Ty::Bool, Ty::Bool},
    {"Or", "||", Ty::Bool, Ty::Bool}, {"UDiv", "/", Ty::Int, Ty::Int},
    {"URem", "%", Ty::Int, Ty::Int},
};
static_assert(std::size(binary_operators) == std::to_underlying(BOp::URem) + 1);

constexpr FunInfo functions[] = {
    {"Sin", 1, Ty::Real, Ty::Real},    {"Cos", 1, Ty::Real, Ty::Real},
    {"Tan", 1, Ty::Real, Ty::Real},    {"Asin", 1, Ty::Real, Ty::Real},
    {"Acos", 1, Ty::Real, Ty::Real},   {"Atan", 1, Ty::Real, Ty::Real},
    {"Exp", 1, Ty::Real, Ty::Real},    {"Log", 1, Ty::Real, Ty::Real},
    {"Log10", 1, Ty::Real, Ty::Real},  {"Sqrt", 1, Ty::Real, Ty::Real},
    {"Abs", 1, Ty::Real, Ty::Real},    {"Pow", 2, Ty::Real, Ty::Real},
    {"Atan2", 2, Ty::Real, Ty::Real},  {"Hypot", 2, Ty::Real, Ty::Real},
    {"Min", 2, Ty::Real, Ty::Real},    {"Max", 2, Ty::Real, Ty::Real},
    {"IsNan", 1, Ty::Real, Ty::Bool},  {"Lin", 1, Ty::Real, Ty::Real},
    {"Cbrt", 1, Ty::Real, Ty::Real},   {"Srgb", 1, Ty::Real, Ty::Real},
    {"SinRe", 2, Ty::Real, Ty::Real},  {"SinIm", 2, Ty::Real, Ty::Real},
    {"CosRe", 2, Ty::Real, Ty::Real},  {"CosIm", 2, Ty::Real, Ty::Real},
    {"TanRe", 2, Ty::Real, Ty::Real},  {"TanIm", 2, Ty::Real, Ty::Real},
    {"AsinRe", 2, Ty::Real, Ty::Real}, {"AsinIm", 2, Ty::Real, Ty::Real},
    {"AcosRe", 2, Ty::Real, Ty::Real}, {"AcosIm", 2, Ty::Real, Ty::Real},
    {"AtanRe", 2, Ty::Real, Ty::Real}, {"AtanIm", 2, Ty::Real, Ty::Real},
    {"ExpRe", 2, Ty::Real, Ty::Real},  {"ExpIm", 2, Ty::Real, Ty::Real},
    {"LogRe", 2, Ty::Real, Ty::Real},  {"LogIm", 2, Ty::Real, Ty::Real},
    {"SqrtRe", 2, Ty::Real, Ty::Real}, {"SqrtIm", 2, Ty::Real, Ty::Real},
    {"ILog2", 1, Ty::Int, Ty::Int},
};
static_assert(std::size(functions) == std::to_underlying(Fun::ILog2) + 1);

constexpr CvInfo conversions[] = {
    {"IToF", Ty::Int, Ty::Real},
    {"FToI", Ty::Real, Ty::Int},
    {"BToF", Ty::Bool, Ty::Real},
    {"FToB", Ty::Real, Ty::Bool},
};

/// What tells a node from another of its variant with the same operands.
std::size_t payload(const ExNode& node) {
  return base::match(
      node, [](ex::F real) { return std::bit_cast<std::size_t>(real.value); },
      [](ex::I integer) { return static_cast<std::size_t>(integer.value); },
      [](ex::R read) -> std::size_t { return read.reg.index; },
      [](ex::Bin bin) -> std::size_t { return std::to_underlying(bin.op); },
      [](const ex::Call& call) -> std::size_t { return std::to_underlying(call.fun); },
      [](const ex::Port& port) {
        std::size_t part = base::hash_combine(port.slot.index, std::to_underlying(port.part));
        return base::hash_combine(part, port.position);
      },
      [](const auto&) -> std::size_t { return 0; });
}

/// The hash of a node whose operands, as `operands` gives them, are `inner`.
std::size_t hash(const ExNode& node, std::span<const Ex> inner) {
  std::size_t hash = base::hash_combine(node.index(), payload(node));
  for (Ex operand : inner) hash = base::hash_combine(hash, operand.index);
  return hash;
}

}  // namespace

const BOpInfo& info(BOp op) { return binary_operators[std::to_underlying(op)]; }
const FunInfo& info(Fun fun) { return functions[std::to_underlying(fun)]; }
const CvInfo& info(Cv conversion) { return conversions[std::to_underlying(conversion)]; }

base::SmallVector<Ex, 3> operands(const ExNode& node) {
  using List = base::SmallVector<Ex, 3>;
  return base::match(
      node, [](ex::Neg neg) { return List{neg.operand}; },
      [](ex::Not negation) { return List{negation.operand}; },
      [](ex::Bin bin) {
        return List{bin.left, bin.right};
      },
      [](const ex::Call& call) {
        return call.second ? List{call.first, *call.second} : List{call.first};
      },
      [](ex::Sel sel) {
        return List{sel.condition, sel.then, sel.otherwise};
      },
      [](ex::Load load) {
        return List{load.plane, load.index};
      },
      [](ex::Cvt cvt) { return List{cvt.operand}; },
      [](const ex::Port& port) { return port.site ? List{*port.site} : List(); },
      [](const auto&) { return List(); });
}

Ex Exprs::intern(const ExNode& node, Ty ty) {
  base::SmallVector<Ex, 3> inner = operands(node);
  std::size_t node_hash = hash(node, inner);
  auto is_same = [&](Ex known) { return entries_[known.index].node == node; };
  if (std::optional<Ex> known = known_.find(node_hash, is_same)) return *known;
  Ex added(entries_.size());
  std::uint32_t depth = 1;
  for (Ex operand : inner) depth = std::max(depth, entries_[operand.index].depth + 1);
  entries_.push_back({node, ty, depth});
  greatest_depth_ = std::max<std::size_t>(greatest_depth_, depth);
  known_.add(node_hash, added);
  return added;
}

}  // namespace sorvel::kernel::lower
