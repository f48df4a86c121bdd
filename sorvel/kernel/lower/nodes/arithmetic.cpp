#include "sorvel/kernel/lower/nodes/arithmetic.h"

#include "base/checked.h"
#include "sorvel/kernel/literals.h"
#include "sorvel/value/num.h"

namespace sorvel::kernel::lower {
namespace {

using enum BOp;
using graph::BinOp;
using Arith = ast::ArithmeticOp;
using value::ElemKind;

constexpr std::int64_t greatest_stated_exponent = 63;

class Arithmetic {
 public:
  Arithmetic(Lowering& lowering, NodeId node, const Op::Binary& op)
      : lowering_(lowering), node_(node), op_(op), fiber_(lowering.context.elem_of(node)) {}

  Result<> lower() {
    TRY(check_carried());
    bool of_matrices = lowering_.context.elem_of(op_.lhs).is(ElemKind::Mat) &&
                       lowering_.context.elem_of(op_.rhs).is(ElemKind::Mat);
    if (fiber_.is(ElemKind::Complex) && op_.code == BinOp::Pow) {
      auto [real, imaginary] = whole_power();
      lowering_.values.put(node_, [&](std::size_t j) { return j == 0 ? real : imaginary; });
    } else if (fiber_.is(ElemKind::Complex)) {
      lowering_.values.put(node_, [&](std::size_t j) { return complex_part(j == 1); });
    } else if (op_.code == BinOp::Act || (op_.code == BinOp::Mul && of_matrices)) {
      lowering_.values.put(node_, [&](std::size_t j) { return matrix_entry(j); });
    } else if (fiber_.is(ElemKind::Sum)) {
      Ex tag = common_variant();
      lowering_.values.put(node_,
                           [&](std::size_t j) { return j == 0 ? tag : payload_leaf(tag, j); });
    } else {
      lowering_.values.put(node_, [&](std::size_t j) { return leaf(j); });
    }
    return {};
  }

 private:
  /// The operator, which the kind pass keeps to arithmetic on a leaf that is a number.
  Arith arithmetic() const {
    std::optional<Arith> arithmetic = ast::arithmetic_op(op_.code);
    if (!arithmetic) base::unreachable("the kind pass held this operator off the numeric arm");
    return *arithmetic;
  }

  /// Whether an operand is a field of sums whose variants may differ, and which its chain never
  /// stores: there is then no first site to compare each tag with.
  bool hides_variants(NodeId operand) const {
    return lowering_.context.kinds.of(operand).is_field() &&
           lowering_.context.elem_of(operand).is(ElemKind::Sum) &&
           !std::holds_alternative<val::Field>(lowering_.bindings.value_of(operand)) &&
           !lowering_.context.graph.is<Op::Variant>(operand) &&
           !lowering_.context.graph.is<Op::Binary>(operand);
  }

  Result<> check_carried() const {
    if (hides_variants(op_.lhs) || hides_variants(op_.rhs)) {
      return kinds::outside_slice("arithmetic on a field of sums read out of another field");
    }
    std::size_t first_number = fiber_.is(ElemKind::Sum) ? 1 : 0;
    bool has_int_leaf = false;
    for (std::size_t j = first_number; j < fiber_.dim(); ++j) has_int_leaf |= is_int(j);
    if (!has_int_leaf) return {};

    if (op_.code == BinOp::Div && !lowering_.context.kinds.index_quotients.contains(node_)) {
      return kinds::outside_slice("a fraction inside a fiber");
    }
    std::optional<std::int64_t> exponent = kinds::int_literal(lowering_.context.graph, op_.rhs);
    if (op_.code != BinOp::Pow || exponent <= greatest_stated_exponent) return {};
    return base::fail(
        "`^` in ℤ takes an exponent of 63 or less in a kernel — this one states {}, and the power "
        "is the product repeated, which leaves the integer carrier for every base but 0, 1 and −1 "
        "(R:int-fiber)",
        *exponent);
  }

  bool is_int(std::size_t j) const { return fiber_.leaf_at(j) == value::Leaf::Int; }
  std::string overflow_text() const { return base::format("`{}` in ℤ", spelling(op_.code)); }

  Ex leaf(std::size_t j) {
    Ex x = lowering_.values.at(op_.lhs, j);
    Ex y = lowering_.values.at(op_.rhs, j);
    if (is_int(j)) return int_leaf(reg_name("z", node_, {j}), x, y);
    if (op_.code == BinOp::Div && lowering_.build.ty_of(x) == Ty::Int &&
        lowering_.build.ty_of(y) == Ty::Int) {
      return real_quotient(reg_name("q", node_, {j}), x, y);
    }
    return real_leaf(lowering_.build.conv(x, Ty::Real), lowering_.build.conv(y, Ty::Real));
  }

  Ex real_leaf(Ex x, Ex y) {
    switch (arithmetic()) {
      case Arith::Add: return lowering_.build.bin(Add, x, y);
      case Arith::Sub: return lowering_.build.bin(Sub, x, y);
      case Arith::Mul: return lowering_.build.bin(Mul, x, y);
      case Arith::Div: return lowering_.build.bin(Div, x, y);
      case Arith::Pow: return real_power(x, y);
    }
    base::unreachable("every arithmetic operator has a case");
  }

  Ex real_power(Ex x, Ex y) {
    Ex square = lowering_.build.bin(Mul, x, x);
    Ex power = lowering_.build.call(Fun::Pow, x, y);
    std::optional<double> exponent = kinds::real_literal(lowering_.context.graph, op_.rhs);
    if (exponent) return num::rounded(*exponent) == 2.0 ? square : power;
    return lowering_.build.sel(lowering_.build.bin(Eq, y, lowering_.build.real(2.0)), square,
                               power);
  }

  /// Two Ints that the carrier holds exactly divide to the fraction rounded once.
  Ex real_quotient(const std::string& name, Ex x, Ex y) {
    Ex numerator = lowering_.emitter.atom(name + "_n", x);
    Ex denominator = lowering_.emitter.atom(name + "_d", y);
    lowering_.guards.check(
        lowering_.build.bin(INe, denominator, lowering_.build.integer(0)), FailCode::ZeroDivisor,
        "`Int / Int` must take a nonzero denominator — a rational is a whole number over a "
        "whole number other than zero");
    std::int64_t limit = std::int64_t{1} << (num::is_single() ? 24 : 53);
    auto is_held = [&](Ex whole) {
      return lowering_.build.bin(And,
                                 lowering_.build.bin(IGe, whole, lowering_.build.integer(-limit)),
                                 lowering_.build.bin(ILe, whole, lowering_.build.integer(limit)));
    };
    lowering_.guards.check(lowering_.build.bin(And, is_held(numerator), is_held(denominator)),
                           FailCode::InexactQuotient);
    Ex quotient = lowering_.build.bin(Div, lowering_.build.conv(numerator, Ty::Real),
                                      lowering_.build.conv(denominator, Ty::Real));
    return lowering_.build.bin(Add, quotient,
                               lowering_.build.real(0.0));  // The fraction 0 / -3 has no sign.
  }

  Ex int_leaf(const std::string& name, Ex x, Ex y) {
    x = lowering_.build.conv(x, Ty::Int);
    y = lowering_.build.conv(y, Ty::Int);
    switch (arithmetic()) {
      case Arith::Add: return lowering_.guards.ring(name, RingOp::Add, x, y, overflow_text());
      case Arith::Sub: return lowering_.guards.ring(name, RingOp::Sub, x, y, overflow_text());
      case Arith::Mul: return lowering_.guards.ring(name, RingOp::Mul, x, y, overflow_text());
      case Arith::Div: return floored_quotient(name, x, y);
      case Arith::Pow: return int_power(name, x, y);
    }
    base::unreachable("every arithmetic operator has a case");
  }

  /// The divisor is a positive literal.
  Ex floored_quotient(const std::string& name, Ex x, Ex y) {
    Ex quotient = lowering_.emitter.let(name + "_q", lowering_.build.bin(IDiv, x, y));
    Ex rounded_up =
        lowering_.build.bin(ILt, lowering_.build.bin(IRem, x, y), lowering_.build.integer(0));
    return lowering_.build.sel(
        rounded_up, lowering_.build.bin(ISub, quotient, lowering_.build.integer(1)), quotient);
  }

  Ex int_power(const std::string& name, Ex x, Ex y) {
    std::optional<std::int64_t> exponent = kinds::int_literal(lowering_.context.graph, op_.rhs);
    if (!(exponent >= 0)) return power_by_squaring(name, x, y);
    Ex product = exponent == 0 ? lowering_.build.integer(1) : x;
    for (std::int64_t k = 1; k < *exponent; ++k) {
      product = lowering_.guards.ring(base::format("{}_{}", name, k), RingOp::Mul, product, x,
                                      overflow_text());
    }
    return product;
  }

  /// It stops at the last factor, since one square more could overflow where the power does not.
  Ex power_by_squaring(const std::string& name, Ex x, Ex y) {
    Reg factor = lowering_.emitter.variable(name + "_b", x);
    Reg exponent = lowering_.emitter.variable(name + "_e", y);
    Ex left = lowering_.build.r(exponent);
    Ex one = lowering_.build.integer(1);
    lowering_.guards.check(
        lowering_.build.bin(IGe, left, lowering_.build.integer(0)), FailCode::NegativePower,
        base::format("{} — write the base in ℝ, as `2.0 ^ -1`, for the reciprocal",
                     sentence(FailCode::NegativePower)));
    Reg power = lowering_.emitter.variable(name, one);
    auto multiply = [&](Reg product) {
      return stmt::Ring{RingOp::Mul,
                        product,
                        lowering_.build.r(product),
                        lowering_.build.r(factor),
                        lowering_.guards.guard(),
                        overflow_text(),
                        FailCode::IntRange,
                        false};
    };
    Block take_factor = {multiply(power),
                         stmt::If{lowering_.build.bin(IEq, left, one), {stmt::Break{}}, {}}};
    Block round = {
        stmt::If{
            lowering_.build.bin(IEq, lowering_.build.bin(IAnd, left, one), one), take_factor, {}},
        stmt::Assign{exponent, lowering_.build.bin(IDiv, left, lowering_.build.integer(2))},
        multiply(factor)};
    lowering_.emitter.emit(stmt::If{
        lowering_.build.bin(IGt, left, lowering_.build.integer(0)), {stmt::Loop{round}}, {}});
    return lowering_.build.r(power);
  }

  /// Smith's quotient, step for step as the evaluator takes it: the divisor is scaled by its larger
  /// part, so that no square of it overflows.
  Ex quotient_part(bool imaginary, Ex ar, Ex ai, Ex br, Ex bi) {
    auto& build = lowering_.build;
    auto part = [&](Ex lead, Ex other, bool real_leads) {
      Ex ratio = build.bin(Div, other, lead);
      Ex scale = build.bin(Add, lead, build.bin(Mul, other, ratio));
      if (real_leads) {
        return build.bin(Div,
                         imaginary ? build.bin(Sub, ai, build.bin(Mul, ar, ratio))
                                   : build.bin(Add, ar, build.bin(Mul, ai, ratio)),
                         scale);
      }
      return build.bin(Div,
                       imaginary ? build.bin(Sub, build.bin(Mul, ai, ratio), ar)
                                 : build.bin(Add, build.bin(Mul, ar, ratio), ai),
                       scale);
    };
    Ex real_leads = build.bin(Ge, build.call(Fun::Abs, br), build.call(Fun::Abs, bi));
    return build.sel(real_leads, part(br, bi, true), part(bi, br, false));
  }

  /// The power of a Complex to the stated exponent, by squaring, step for step as the evaluator
  /// takes it: the power starts at 1 and is multiplied by the base at each bit of the exponent's
  /// magnitude, from the lowest, and a negative exponent takes the reciprocal last.
  std::pair<Ex, Ex> whole_power() {
    auto& build = lowering_.build;
    std::int64_t exponent = *kinds::int_literal(lowering_.context.graph, op_.rhs);
    Ex base_real = lowering_.values.real_at(op_.lhs);
    Ex base_imaginary = lowering_.values.real_at(op_.lhs, 1);
    Ex real = build.real(1.0);
    Ex imaginary = build.real(0.0);
    std::size_t step = 0;
    auto named = [&](std::string_view prefix, Ex value) {
      return lowering_.emitter.let(reg_name(prefix, node_, {step}), value);
    };
    for (std::uint64_t bits = base::magnitude(exponent); bits != 0; bits >>= 1, ++step) {
      if (bits & 1) {
        Ex times_real = build.bin(Sub, build.bin(Mul, real, base_real),
                                  build.bin(Mul, imaginary, base_imaginary));
        Ex times_imaginary = build.bin(Add, build.bin(Mul, real, base_imaginary),
                                       build.bin(Mul, imaginary, base_real));
        real = named("pr", times_real);
        imaginary = named("pi", times_imaginary);
      }
      if (bits == 1) break;
      Ex squared_real = build.bin(Sub, build.bin(Mul, base_real, base_real),
                                  build.bin(Mul, base_imaginary, base_imaginary));
      Ex squared_imaginary =
          build.bin(Mul, build.bin(Mul, build.real(2.0), base_real), base_imaginary);
      base_real = named("wr", squared_real);
      base_imaginary = named("wi", squared_imaginary);
    }
    if (exponent >= 0) return {real, imaginary};
    Ex norm = named(
        "pn", build.bin(Add, build.bin(Mul, real, real), build.bin(Mul, imaginary, imaginary)));
    return {build.bin(Div, real, norm), build.bin(Div, build.neg(imaginary), norm)};
  }

  Ex complex_part(bool imaginary) {
    auto parts = [&](NodeId operand) {
      bool is_complex = lowering_.context.elem_of(operand).is(ElemKind::Complex);
      return std::pair(lowering_.values.real_at(operand), is_complex
                                                              ? lowering_.values.real_at(operand, 1)
                                                              : lowering_.build.real(0.0));
    };
    auto [ar, ai] = parts(op_.lhs);
    auto [br, bi] = parts(op_.rhs);
    auto products = [&](Ex a, Ex b, BOp op, Ex c, Ex d) {
      return lowering_.build.bin(op, lowering_.build.bin(Mul, a, b),
                                 lowering_.build.bin(Mul, c, d));
    };
    switch (arithmetic()) {
      case Arith::Add:
      case Arith::Sub: return imaginary ? real_leaf(ai, bi) : real_leaf(ar, br);
      case Arith::Mul:
        return imaginary ? products(ar, bi, Add, ai, br) : products(ar, br, Sub, ai, bi);
      case Arith::Div: return quotient_part(imaginary, ar, ai, br, bi);
      case Arith::Pow: break;
    }
    base::unreachable("a power of a Complex is its whole power");
  }

  Ex matrix_entry(std::size_t entry) {
    std::size_t inner = lowering_.context.elem_of(op_.lhs).columns();
    std::size_t columns = op_.code == BinOp::Act ? 1 : lowering_.context.elem_of(op_.rhs).columns();
    std::optional<Ex> sum;
    for (std::size_t k = 0; k < inner; ++k) {
      Ex term =
          lowering_.build.bin(Mul, lowering_.values.real_at(op_.lhs, entry / columns * inner + k),
                              lowering_.values.real_at(op_.rhs, k * columns + entry % columns));
      sum = lowering_.build.join(Add, sum, term);
    }
    return *sum;
  }

  /// The tag of an operand that is a sum, which a field must hold at every site.
  std::optional<Ex> variant_of(NodeId operand, std::string_view side) {
    if (!lowering_.context.elem_of(operand).is(ElemKind::Sum)) return std::nullopt;
    Ex tag = lowering_.values.at(operand);
    Val value = lowering_.bindings.value_of(operand);
    if (const auto* field = std::get_if<val::Field>(&value)) {
      lowering_.guards.check(
          lowering_.build.bin(
              IEq, tag, lowering_.build.load(field->planes.front(), lowering_.build.integer(0))),
          FailCode::SumVariant,
          base::format("`{}`: the {} field holds more than one variant, and an operation is "
                       "the active variant's (R:sum-fiber)",
                       spelling(op_.code), side));
    }
    return tag;
  }

  Ex common_variant() {
    std::optional<Ex> left = variant_of(op_.lhs, "left");
    std::optional<Ex> right = variant_of(op_.rhs, "right");
    if (left && right) {
      lowering_.guards.check(
          lowering_.build.bin(IEq, *left, *right), FailCode::SumVariant,
          base::format("`{}`: these values hold different variants, and an operation is the "
                       "active variant's (R:sum-fiber)",
                       spelling(op_.code)));
    }
    return lowering_.emitter.let(reg_name("g", node_), left ? *left : *right);
  }

  Ex payload_leaf(Ex tag, std::size_t j) {
    std::int64_t owner = 0;
    while (fiber_.sum_def()->offset(owner + 1) <= j) ++owner;
    Ex computed = leaf(j);
    return lowering_.build.sel(lowering_.build.bin(IEq, tag, lowering_.build.integer(owner)),
                               computed, lowering_.build.zero(lowering_.build.ty_of(computed)));
  }

  Lowering& lowering_;
  NodeId node_;
  const Op::Binary& op_;
  const value::Elem& fiber_;
};

}  // namespace

Result<> arithmetic(Lowering& lowering, NodeId node, const Op::Binary& op) {
  return Arithmetic(lowering, node, op).lower();
}

void negation(Lowering& lowering, NodeId node, NodeId operand) {
  if (auto literal = kinds::int_literal(lowering.context.graph, node)) {
    return lowering.bindings.bind(node, val::Num{lowering.build.integer(*literal)});
  }
  lowering.values.put(node, [&](std::size_t j) {
    Ex x = lowering.values.at(operand, j);
    if (lowering.build.ty_of(x) != Ty::Int) return lowering.build.neg(x);
    return lowering.guards.ring(reg_name("z", node, {j}), RingOp::Sub, lowering.build.integer(0), x,
                                "`-` in ℤ");
  });
}

}  // namespace sorvel::kernel::lower
