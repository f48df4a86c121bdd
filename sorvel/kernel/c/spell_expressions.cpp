#include "sorvel/kernel/c/spell_expressions.h"

#include <algorithm>
#include <span>
#include <utility>

#include "base/match.h"
#include "base/text.h"
#include "sorvel/kernel/c/literals.h"
#include "sorvel/kernel/lower/real_functions.h"

namespace sorvel::kernel::c {

using namespace lower;

namespace {

constexpr int primary = 90;
constexpr int unary = 80;
constexpr int relational = 50;
constexpr int equality = 40;
constexpr int logical_and = 20;
constexpr int conditional = 10;

struct OperatorRank {
  std::string_view symbol;
  int precedence;
};

constexpr OperatorRank operator_ranks[] = {
    {"*", 70},          {"/", 70},          {"%", 70},         {"+", 60},
    {"-", 60},          {">>", 55},         {"<", relational}, {"<=", relational},
    {">", relational},  {">=", relational}, {"==", equality},  {"!=", equality},
    {"&", 35},          {"^", 30},          {"|", 25},         {"&&", logical_and},
    {"||", conditional}};

int precedence_of(BOp op) {
  return std::ranges::find(operator_ranks, info(op).symbol, &OperatorRank::symbol)->precedence;
}

struct Function {
  std::string_view name;
  bool Helpers::*helper = nullptr;
};

constexpr Function functions[] = {
    {"sin$F"},
    {"cos$F"},
    {"tan$F"},
    {"asin$F"},
    {"acos$F"},
    {"atan$F"},
    {"exp$F"},
    {"log$F"},
    {"log10$F"},
    {"sqrt$F"},
    {"fabs$F"},
    {"pow$F"},
    {"atan2$F"},
    {"hypot$F"},
    {"$u_min", &Helpers::min_max},
    {"$u_max", &Helpers::min_max},
    {"isnan"},
    {"$u_lin", &Helpers::color},
    {"$u_cbrt", &Helpers::color},
    {"$u_srgb", &Helpers::color},
    {"$u_sin_re", &Helpers::complex},
    {"$u_sin_im", &Helpers::complex},
    {"$u_cos_re", &Helpers::complex},
    {"$u_cos_im", &Helpers::complex},
    {"$u_tan_re", &Helpers::complex},
    {"$u_tan_im", &Helpers::complex},
    {"$u_asin_re", &Helpers::complex},
    {"$u_asin_im", &Helpers::complex},
    {"$u_acos_re", &Helpers::complex},
    {"$u_acos_im", &Helpers::complex},
    {"$u_atan_re", &Helpers::complex},
    {"$u_atan_im", &Helpers::complex},
    {"$u_exp_re", &Helpers::complex},
    {"$u_exp_im", &Helpers::complex},
    {"$u_log_re", &Helpers::complex},
    {"$u_log_im", &Helpers::complex},
    {"$u_sqrt_re", &Helpers::complex},
    {"$u_sqrt_im", &Helpers::complex},
    {"$u_ilog2", &Helpers::ilog2},
};
static_assert(std::size(functions) == std::to_underlying(Fun::ILog2) + 1);

/// By register, the value of each that one `Let` sets and nothing changes.
using SingleLets = std::span<const std::optional<Ex>>;

template <class Real>
std::optional<Real> constant_real(const Exprs& exprs, SingleLets lets, Ex expression);

/// A call, of constants, of a function of the C library, which a compiler may fold.
template <class Real>
std::optional<Real> constant_call(const Exprs& exprs, SingleLets lets, const ex::Call& call) {
  bool of_the_library =
      !functions[std::to_underlying(call.fun)].helper && has_host_function(call.fun);
  std::optional<Real> first =
      of_the_library ? constant_real<Real>(exprs, lets, call.first) : std::nullopt;
  if (!first) return std::nullopt;
  if (!call.second) return compute(call.fun, *first);
  std::optional<Real> second = constant_real<Real>(exprs, lets, *call.second);
  if (!second) return std::nullopt;
  return compute(call.fun, *first, *second);
}

/// The value of a Real expression of constants, computed in the carrier `Real` as the program
/// computes it; none where it reads anything else.
template <class Real>
std::optional<Real> constant_real(const Exprs& exprs, SingleLets lets, Ex expression) {
  using Constant = std::optional<Real>;
  return base::match(
      exprs[expression], [](ex::F real) -> Constant { return static_cast<Real>(real.value); },
      [&](ex::R read) -> Constant {
        std::optional<Ex> value = lets[read.reg.index];
        return value ? constant_real<Real>(exprs, lets, *value) : std::nullopt;
      },
      [&](ex::Neg neg) -> Constant {
        Constant operand = constant_real<Real>(exprs, lets, neg.operand);
        return operand ? Constant(-*operand) : std::nullopt;
      },
      [&](ex::Bin bin) -> Constant {
        bool arithmetic =
            bin.op == BOp::Add || bin.op == BOp::Sub || bin.op == BOp::Mul || bin.op == BOp::Div;
        Constant left = arithmetic ? constant_real<Real>(exprs, lets, bin.left) : std::nullopt;
        Constant right = left ? constant_real<Real>(exprs, lets, bin.right) : std::nullopt;
        if (!right) return std::nullopt;
        if (bin.op == BOp::Add) return *left + *right;
        if (bin.op == BOp::Sub) return *left - *right;
        if (bin.op == BOp::Mul) return *left * *right;
        return *left / *right;
      },
      [&](const ex::Call& call) { return constant_call<Real>(exprs, lets, call); },
      [](const auto&) -> Constant { return std::nullopt; });
}

}  // namespace

std::string ExpressionSpeller::ex(Ex expression) {
  return base::match(
      unit_.exprs[expression], [&](ex::F real) { return c_lit(real.value, unit_.realization.run); },
      [](ex::I integer) { return c_int(integer.value); },
      [](ex::B truth) { return std::string(truth.value ? "1" : "0"); },
      [&](ex::R read) {
        locals_[read.reg.index].read_here = true;
        return name(read.reg);
      },
      [&](ex::Neg neg) { return negation(neg.operand); },
      [&](ex::Not negated) { return "!" + operand(negated.operand, unary); },
      [&](ex::Bin bin) { return binary(bin); }, [&](ex::Call node) { return call(node); },
      [&](ex::Sel sel) { return selection(sel); },
      [&](ex::Load load) { return base::format("{}[{}]", plane(load.plane), ex(load.index)); },
      [&](ex::Cvt cvt) { return conversion(cvt); }, [&](ex::Port read) { return port(read); });
}

std::string ExpressionSpeller::plane(Ex expression) {
  return unit_.exprs.as<ex::Sel>(expression) ? "(" + ex(expression) + ")" : ex(expression);
}

int ExpressionSpeller::precedence(Ex expression) const {
  return base::match(
      unit_.exprs[expression], [](ex::F real) { return real.value < 0 ? unary : primary; },
      [](ex::I integer) { return integer.value < 0 ? unary : primary; },
      [](ex::Neg) { return unary; }, [](ex::Not) { return unary; },
      [&](ex::Bin bin) { return needs_division_helper(bin) ? primary : precedence_of(bin.op); },
      [](ex::Sel) { return 0; },
      [](ex::Cvt cvt) { return cvt.conversion == Cv::FToB ? equality : unary; },
      [](auto) { return primary; });
}

std::string ExpressionSpeller::operand(Ex expression, int wanted, Side side) {
  int own = precedence(expression);
  bool bare = own > wanted || (own == wanted && side == Side::Left);
  return bare ? ex(expression) : "(" + ex(expression) + ")";
}

std::string ExpressionSpeller::negation(Ex negated) {
  std::string text = operand(negated, unary);
  return text.starts_with('-') ? "-(" + text + ")" : "-" + text;
}

bool ExpressionSpeller::needs_division_helper(ex::Bin bin) const {
  if (bin.op != BOp::IDiv && bin.op != BOp::IRem) return false;
  auto divisor = unit_.exprs.as<ex::I>(bin.right);
  return !divisor || divisor->value == 0 || divisor->value == -1;
}

bool ExpressionSpeller::needs_truncation_helper(ex::Cvt cvt) const {
  auto source = unit_.exprs.as<ex::Cvt>(cvt.operand);
  return cvt.conversion == Cv::FToI && !(source && source->conversion == Cv::BToF);
}

/// Whether C gives an Int expression its own 32-bit `int`, as it does a short literal.
bool ExpressionSpeller::has_type_int(Ex expression) const {
  return base::match(
      unit_.exprs[expression],
      [](ex::I integer) { return std::in_range<std::int32_t>(integer.value); },
      [&](ex::Neg neg) { return has_type_int(neg.operand); },
      [&](ex::Sel sel) { return has_type_int(sel.then) && has_type_int(sel.otherwise); },
      [](auto) { return false; });
}

std::string ExpressionSpeller::binary(ex::Bin bin) {
  if (needs_division_helper(bin)) {
    helpers_.divide = true;
    return base::format("{}_{}({}, {})", names_.prefix, bin.op == BOp::IDiv ? "idiv" : "irem",
                        ex(bin.left), ex(bin.right));
  }
  // Whole numbers compare with themselves alike every time, and C warns of such a comparison.
  if (bin.left == bin.right && info(bin.op).operands == Ty::Int &&
      info(bin.op).result == Ty::Bool) {
    bool holds = bin.op == BOp::ILe || bin.op == BOp::IGe || bin.op == BOp::IEq;
    return holds ? "1" : "0";
  }
  int own = precedence_of(bin.op);
  bool too_narrow =
      info(bin.op).result == Ty::Int && has_type_int(bin.left) && has_type_int(bin.right);
  int left_wants = groups_apart(bin.op, bin.left) ? primary : own;
  int right_wants = groups_apart(bin.op, bin.right) ? primary : own;
  std::string left =
      too_narrow ? "(int64_t)" + operand(bin.left, unary) : operand(bin.left, left_wants);
  return base::format("{} {} {}", left, info(bin.op).symbol,
                      operand(bin.right, right_wants, Side::Right));
}

/// Where precedence alone would group them, compilers still ask for parentheses around `&&` inside
/// `||`, around any other operator inside a bitwise one, and around a comparison inside another.
bool ExpressionSpeller::groups_apart(BOp op, Ex operand) const {
  auto inner = unit_.exprs.as<ex::Bin>(operand);
  if (!inner || needs_division_helper(*inner) || info(inner->op).symbol == info(op).symbol) {
    return false;
  }
  int outer = precedence_of(op);
  int within = precedence_of(inner->op);
  auto compares = [](int rank) { return rank == relational || rank == equality; };
  if (outer == conditional) return within == logical_and;
  return (outer > logical_and && outer < equality) || (compares(outer) && compares(within));
}

std::string ExpressionSpeller::call(const ex::Call& node) {
  // A C compiler may fold a library function of constants correctly rounded, where the library
  // that the program calls is not; so the value is computed here as the program computes it.
  if (unit_.realization.run == spec::Width::F32) {
    if (std::optional<float> folded = constant_call<float>(unit_.exprs, single_lets_, node))
      return c_lit(*folded, spec::Width::F32);
  } else if (auto folded = constant_call<double>(unit_.exprs, single_lets_, node)) {
    return c_lit(*folded, spec::Width::F64);
  }
  const Function& function = functions[std::to_underlying(node.fun)];
  if (function.helper) helpers_.*function.helper = true;
  return base::format("{}({})", names_.fill(function.name),
                      base::join(operands(node), ", ", [&](Ex argument) { return ex(argument); }));
}

std::string ExpressionSpeller::selection(ex::Sel sel) {
  return base::format("{} ? {} : {}", operand(sel.condition, conditional),
                      operand(sel.then, conditional),
                      operand(sel.otherwise, conditional, Side::Right));
}

std::string ExpressionSpeller::conversion(ex::Cvt cvt) {
  if (cvt.conversion == Cv::FToB) return operand(cvt.operand, equality) + " != 0";
  if (needs_truncation_helper(cvt)) {
    helpers_.truncate = true;
    return base::format("{}_ftoi({})", names_.prefix, ex(cvt.operand));
  }
  std::string_view via =
      cvt.conversion == Cv::IToF && unit_.realization.run == spec::Width::F32 ? "(double)" : "";
  return base::format("({}){}{}", names_.scalar_type(info(cvt.conversion).result), via,
                      operand(cvt.operand, unary));
}

std::string ExpressionSpeller::port_plane(Slot slot, std::size_t component) {
  const std::string& member = names_.members[slot.index].leaves[component];
  if (!unit_.port(slot).optional) return "s->" + member;
  value::Leaf leaf = unit_.port(slot).leaf(component);
  std::vector<value::Leaf>& noted = helpers_.absent_leaves;
  if (std::ranges::find(noted, leaf) == noted.end()) noted.push_back(leaf);
  return base::format("(s->{0} ? s->{0} : {1})", member, absent_plane(names_, leaf));
}

std::string ExpressionSpeller::port(const ex::Port& read) {
  const PortSlot& slot = unit_.port(read.slot);
  const PortMembers& members = names_.members[read.slot.index];
  switch (read.part) {
    case PortPart::Scalar:
      return base::format("{}s->{}", slot.is_truth() ? names_.fill("($T)") : "", members.leaves[0]);
    case PortPart::Bool:
    case PortPart::Comp: return "s->" + members.leaves[read.position];
    case PortPart::Count: return "s->" + members.count;
    case PortPart::Start: return base::format("s->{}[{}]", members.start, read.position);
    case PortPart::Ext: return base::format("s->{}[{}]", members.extent, read.position);
    case PortPart::Plane: return port_plane(read.slot, read.position);
    case PortPart::At: {
      bool widens = slot.leaf(read.position) == value::Leaf::Bool;
      return base::format("{}s->{}[{}]", widens ? names_.fill("($T)") : "",
                          members.leaves[read.position], ex(*read.site));
    }
    case PortPart::OutCount: return "s->" + members.out_count;
    case PortPart::OutPlane: return "s->" + members.out_planes[read.position];
    case PortPart::Present:
      return base::format("(s->{} != 0)", slot.is_field() ? members.leaves[0] : members.tag);
    case PortPart::OutPresent: return base::format("(s->{} != 0)", members.out_tag);
    case PortPart::Bounded:
    case PortPart::Spanned: break;
  }
  base::unreachable("only the gathered middle of a row reads whether a plane is bounded");
}

}  // namespace sorvel::kernel::c
