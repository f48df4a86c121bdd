#include "sorvel/kernel/wgsl/spell_expressions.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <utility>

#include "base/match.h"
#include "base/text.h"
#include "sorvel/kernel/wgsl/frame.h"

namespace sorvel::kernel::wgsl {

using namespace lower;

namespace {

using IntLimits = std::numeric_limits<std::int32_t>;

constexpr std::string_view functions[] = {
    "sin",        "cos",        "tan",        "asin",       "acos",      "atan",       "exp",
    "log",        "zk_log10",   "sqrt",       "abs",        "zk_pow",    "zk_atan2",   "zk_hypot",
    "zk_min",     "zk_max",     "zk_isnan",   "zk_lin",     "zk_cbrt",   "zk_srgb",    "zk_sin_re",
    "zk_sin_im",  "zk_cos_re",  "zk_cos_im",  "zk_tan_re",  "zk_tan_im", "zk_asin_re", "zk_asin_im",
    "zk_acos_re", "zk_acos_im", "zk_atan_re", "zk_atan_im", "zk_exp_re", "zk_exp_im",  "zk_log_re",
    "zk_log_im",  "zk_sqrt_re", "zk_sqrt_im", "zk_ilog2"};
static_assert(std::size(functions) == std::to_underlying(Fun::ILog2) + 1);

/// The shortest digits that read back as `value`. Those of the largest f32 read as a number past
/// it, which WGSL refuses, so there nine digits cut toward zero serve: they read back the same.
std::string shortest_in_range(float value) {
  char buffer[32];
  char* end = std::to_chars(buffer, std::end(buffer), value, std::chars_format::scientific).ptr;
  std::string text(buffer, end);
  if (std::abs(std::strtod(text.c_str(), nullptr)) <= std::numeric_limits<float>::max()) {
    return text;
  }
  end =
      std::to_chars(buffer, std::end(buffer), double{value}, std::chars_format::scientific, 16).ptr;
  std::string full(buffer, end);
  return full.substr(0, full.find('.') + 9) + full.substr(full.find('e'));
}

}  // namespace

std::string float_literal(float value) {
  std::string digit_text = shortest_in_range(value);
  std::string_view text = digit_text;
  std::string_view mantissa = text.substr(0, text.find('e'));
  std::int64_t exponent = *base::parse_int(text.substr(mantissa.size() + 1));
  if (exponent < -4 || exponent >= 16) return base::format("{}e{}f", mantissa, exponent);

  std::string_view sign = mantissa.starts_with('-') ? "-" : "";
  std::string digits = base::replace_all(mantissa.substr(sign.size()), ".", "");
  if (exponent < 0) return base::format("{}0.{}{}f", sign, std::string(-exponent - 1, '0'), digits);
  auto whole = static_cast<std::size_t>(exponent) + 1;
  digits.resize(std::max(digits.size(), whole + 1), '0');
  return base::format("{}{}f", sign, digits.insert(whole, "."));
}

std::string ExpressionSpeller::ex(Ex expression) {
  return base::match(
      unit_.exprs[expression], [&](ex::F real) { return real_literal(real.value); },
      [&](ex::I integer) { return int_literal(integer); },
      [](ex::B truth) { return std::string(truth.value ? "true" : "false"); },
      [&](ex::R read) { return name(read.reg); },
      [&](ex::Neg neg) { return base::format("(-{})", opaque(neg.operand)); },
      [&](ex::Not negation) { return base::format("(!{})", opaque(negation.operand)); },
      [&](ex::Bin bin) { return binary(bin); }, [&](ex::Call node) { return call(node); },
      [&](ex::Sel sel) { return selection(sel); },
      [&](ex::Load load) { return plane_at(load.plane, index(load.index)); },
      [&](ex::Cvt cvt) { return conversion(cvt); }, [&](ex::Port read) { return port(read); });
}

bool ExpressionSpeller::is_literal(Ex expression) const {
  if (auto real = unit_.exprs.as<ex::F>(expression)) {
    return std::isfinite(static_cast<float>(real->value));
  }
  return unit_.exprs.as<ex::I>(expression) || unit_.exprs.as<ex::B>(expression);
}

/// An expression that WGSL does not take for a constant. An operation on constants alone is carried
/// out when the shader is created, where an overflow or a zero divisor is an error.
std::string ExpressionSpeller::opaque(Ex expression) {
  if (!is_literal(expression)) return ex(expression);
  if (auto truth = unit_.exprs.as<ex::B>(expression)) {
    return base::format("(zk_i({}i) != 0i)", int{truth->value});
  }
  return base::format("zk_{}({})", unit_.ty_of(expression) == Ty::Int ? 'i' : 'f', ex(expression));
}

std::string ExpressionSpeller::real_literal(double value) const {
  auto single = static_cast<float>(value);
  if (std::isnan(single)) return "zk_u.nan";
  if (std::isinf(single)) return single > 0 ? "zk_u.inf" : "(-zk_u.inf)";
  return single < 0 ? "(" + float_literal(single) + ")" : float_literal(single);
}

std::int32_t ExpressionSpeller::narrowed(std::int64_t value) {
  if (!std::in_range<std::int32_t>(value) && !too_wide_) too_wide_ = value;
  return static_cast<std::int32_t>(value);
}

std::string ExpressionSpeller::int_literal(ex::I integer) {
  std::int32_t limit = integer.value < 0 ? IntLimits::min() : IntLimits::max();
  std::int32_t value = integer.carrier_limit ? limit : narrowed(integer.value);
  if (value == IntLimits::min()) return "(-2147483647i - 1i)";
  return value < 0 ? base::format("({}i)", value) : base::format("{}i", value);
}

std::string ExpressionSpeller::binary(ex::Bin bin) {
  bool divides_by_zero =
      (bin.op == BOp::IDiv || bin.op == BOp::IRem) && unit_.exprs.as<ex::I>(bin.right) == ex::I{0};
  std::string left = ex(bin.left);
  std::string right = is_literal(bin.left) || divides_by_zero ? opaque(bin.right) : ex(bin.right);
  // An Int here has 32 bits, so a count past 31 shifts as far as 31 does.
  if (bin.op == BOp::IShr) return base::format("({} >> u32(min({}, 31i)))", left, right);
  return base::format("({} {} {})", left, info(bin.op).symbol, right);
}

std::string ExpressionSpeller::call(const ex::Call& node) {
  std::string_view function = functions[std::to_underlying(node.fun)];
  if (!node.second) return base::format("{}({})", function, opaque(node.first));
  std::string first = ex(node.first);
  return base::format("{}({}, {})", function, first,
                      is_literal(node.first) ? opaque(*node.second) : ex(*node.second));
}

std::string ExpressionSpeller::selection(ex::Sel sel) {
  std::string condition = opaque(sel.condition);
  std::string then = ex(sel.then);
  return base::format("select({}, {}, {})", ex(sel.otherwise), then, condition);
}

std::string ExpressionSpeller::conversion(ex::Cvt cvt) {
  std::string operand = opaque(cvt.operand);
  switch (cvt.conversion) {
    case Cv::IToF: return base::format("f32({})", operand);
    case Cv::FToI: return base::format("i32({})", operand);
    case Cv::BToF: return base::format("select(0.0f, 1.0f, {})", operand);
    case Cv::FToB: return base::format("({} != 0.0f)", operand);
  }
  std::unreachable();
}

/// A constant index below zero is an error even where it is never reached.
std::string ExpressionSpeller::index(Ex expression) {
  auto literal = unit_.exprs.as<ex::I>(expression);
  return literal && literal->value < 0 ? opaque(expression) : ex(expression);
}

std::string ExpressionSpeller::port(const ex::Port& read) {
  auto member = [&](UPart part) { return ufield(read.slot, part, read.position); };
  auto truth = [&](UPart part) { return base::format("({} != 0u)", member(part)); };
  switch (read.part) {
    case PortPart::Scalar:
      if (!unit_.port(read.slot).is_truth()) return member(UPart::Scalar);
      return base::format("select(0.0f, 1.0f, {})", truth(UPart::Bool));
    case PortPart::Bool: return truth(UPart::Bool);
    case PortPart::Comp: return member(UPart::Comp);
    case PortPart::Count: return member(UPart::Count);
    case PortPart::Start: return member(UPart::Start);
    case PortPart::Ext: return member(UPart::Ext);
    case PortPart::OutCount: return member(UPart::OutCount);
    case PortPart::Present: return truth(UPart::Present);
    case PortPart::At: return buffer_at(buffer(read.slot, read.position, false), index(*read.site));
    case PortPart::Plane:
    case PortPart::OutPlane:
    case PortPart::OutPresent:
    case PortPart::Bounded:
    case PortPart::Spanned: break;
  }
  base::unreachable("a port's plane, its written tag and its bound are no values here");
}

std::string ExpressionSpeller::ufield(Slot slot, UPart part, std::uint32_t position) const {
  for (const UField& field : layout_.uniforms) {
    if (field.slot == slot && field.part == part && field.position == position) {
      return "zk_u." + field.member;
    }
  }
  base::unreachable("a port's part has its uniform");
}

const PlaneBind& ExpressionSpeller::buffer(Slot slot, std::uint32_t plane, bool written) const {
  for (const PlaneBind& bind : layout_.planes) {
    if (bind.slot == slot && bind.plane == plane && bind.written == written) return bind;
  }
  base::unreachable("a plane's port");
}

ExpressionSpeller::PlaneRef ExpressionSpeller::plane_ref(Ex plane) const {
  if (auto read = unit_.exprs.as<ex::Port>(plane)) {
    return Bound{&buffer(read->slot, read->position, read->part == PortPart::OutPlane)};
  }
  auto read = unit_.exprs.as<ex::R>(plane);
  if (!read) base::unreachable("a plane is a register or a port's plane");
  const PlaneRef& place = planes_[read->reg.index];
  if (std::holds_alternative<Unassigned>(place)) {
    base::unreachable(base::format("the plane register `{}` was never assigned", name(read->reg)));
  }
  return place;
}

std::string ExpressionSpeller::buffer_at(const PlaneBind& bind, std::string_view at) const {
  std::string word = base::format("{}[{}]", bind.identifier, at);
  return bind.leaf == value::Leaf::Bool ? base::format("select(0.0f, 1.0f, {} != 0u)", word) : word;
}

std::string ExpressionSpeller::plane_at(Ex plane, std::string_view at) const {
  PlaneRef place = plane_ref(plane);
  if (const auto* bound = std::get_if<Bound>(&place)) return buffer_at(*bound->buffer, at);
  std::string word = base::format("zk_heap[{} + {}]", name(std::get<Heap>(place).base), at);
  return unit_.plane_sample(plane) == Ty::Int ? base::format("bitcast<i32>({})", word) : word;
}

std::string ExpressionSpeller::name(Reg reg) const { return register_name(unit_, reg); }

}  // namespace sorvel::kernel::wgsl
