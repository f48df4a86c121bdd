#include "sorvel/kernel/kinds/operators.h"

#include <algorithm>

#include "base/contains.h"
#include "sorvel/graph/kind/arithmetic.h"
#include "sorvel/kernel/kinds/binders.h"
#include "sorvel/kernel/literals.h"
#include "sorvel/value/read.h"

namespace sorvel::kernel::kinds {
namespace {

using graph::kind::is_real_or_int;
using value::rational::is_rational;

bool is_equality(BinOp code) { return code == BinOp::Eq || code == BinOp::Ne; }
bool is_ordering(BinOp code) { return code >= BinOp::Lt && code <= BinOp::Ge; }

bool is_scalable(const Elem& fiber) {
  return fiber.is(ElemKind::Vec) || fiber.is(ElemKind::Complex) || fiber.is(ElemKind::Mat) ||
         fiber.is(ElemKind::Form) || fiber.is(ElemKind::Metric);
}

bool has_only_numbers(const value::ProductDef& product) {
  return std::ranges::all_of(product.fields, is_real_or_int, &value::Field::fiber);
}

/// The first position inside a product, depth first, under its dotted path.
std::optional<value::Field> site_component(const value::ProductDef& product) {
  for (const value::Field& member : product.fields) {
    if (member.fiber.affine_module()) return member;
    const value::ProductDef* nested = member.fiber.product_def();
    if (std::optional<value::Field> inner = nested ? site_component(*nested) : std::nullopt) {
      return value::Field{member.name + "." + inner->name, inner->fiber};
    }
  }
  return std::nullopt;
}

/// One binary operator at one node.
class Operator {
 public:
  /// `divides_ints`: the node is a stated ratio or an index quotient.
  Operator(Kinds& kinds, const Op::Binary& op, bool divides_ints)
      : kinds_(kinds),
        op_(op),
        code_(op.code),
        name_(ast::spelling(op.code)),
        divides_ints_(divides_ints) {}

  Result<> admit(KernelKind left, KernelKind right) const {
    if (code_ == BinOp::And || code_ == BinOp::Or) return logic(left, right);
    if (code_ == BinOp::Act) return action(left, right);
    bool compares = is_equality(code_) || is_ordering(code_);
    if (compares && (left.is(KernelKind::Truth) || right.is(KernelKind::Truth)))
      return compare_truths(left, right);
    for (KernelKind operand : {left, right}) {
      if (operand.is(KernelKind::Fiber)) continue;
      return base::fail("`{}` reads numbers or fields; this operand is a {}", name_,
                        kinds_.word(operand));
    }
    TRY(same_rank(left, right));
    const Elem& a = kinds_.elem(left);
    const Elem& b = kinds_.elem(right);
    if (is_equality(code_)) return equality(a, b);
    if (is_ordering(code_)) return ordering(a, b);
    TRY(arithmetic(a, b));
    TRY(lifted_singly(left, right));
    TRY(lifted_singly(right, left));
    TRY(componentwise(left, right));
    return componentwise(right, left);
  }

 private:
  bool adds() const { return code_ == BinOp::Add || code_ == BinOp::Sub; }
  bool scales() const { return code_ == BinOp::Mul || code_ == BinOp::Div; }

  Result<> same_rank(KernelKind left, KernelKind right) const {
    TRY(zips(name_, left.rank, right.rank));
    return {};
  }

  base::Failure unequal(const Elem& a, const Elem& b, std::string_view why = "") const {
    return base::fail("`{}` needs equal fibers, got {} and {}{}", name_, a.fmt(), b.fmt(), why);
  }

  Result<> logic(KernelKind left, KernelKind right) const {
    for (KernelKind operand : {left, right}) {
      if (operand.is(KernelKind::Truth)) continue;
      return base::fail(
          "`{}` joins two truths; this operand is a {} — the fiber it reads is `Bool`, which a "
          "comparison decides",
          name_, kinds_.word(operand));
    }
    return same_rank(left, right);
  }

  Result<> compare_truths(KernelKind left, KernelKind right) const {
    if (is_ordering(code_)) {
      return base::fail(
          "`{}` orders two numbers; this operand is truth — truth declares no order: ask which "
          "truth a value holds with `==`",
          name_);
    }
    if (left.form == right.form) return same_rank(left, right);
    return base::fail("`{}` needs equal fibers, got a {} and a {}", name_, kinds_.word(left),
                      kinds_.word(right));
  }

  Result<> action(KernelKind left, KernelKind right) const {
    if (!left.is(KernelKind::Fiber) || !right.is(KernelKind::Fiber)) {
      return base::fail(
          "`@` is the action a fiber declares, and neither a {} nor a {} declares one "
          "(R:group-fiber)",
          kinds_.word(left), kinds_.word(right));
    }
    TRY(same_rank(left, right));
    const Elem& a = kinds_.elem(left);
    const Elem& b = kinds_.elem(right);
    if (a.is(ElemKind::Mat) && graph::kind::real_vector_width(b) == a.columns()) {
      return mat_widths(name_, a);
    }
    return base::fail(
        "`@` is the action a fiber declares, and a kernel computes one row of that table: a "
        "`Mat<n, m>` acting on a `Vector<Real, m>` at the widths 2, 3 and 4. This call pairs {} "
        "with {} (R:group-fiber)",
        a.fmt(), b.fmt());
  }

  Result<> equality(const Elem& a, const Elem& b) const {
    auto both = [&](ElemKind other) {
      return (a.is(ElemKind::Int) || a.is(other)) && (b.is(ElemKind::Int) || b.is(other));
    };
    if (a == b || both(ElemKind::Real) || both(ElemKind::Rational)) return {};
    return unequal(a, b);
  }

  Result<> ordering(const Elem& a, const Elem& b) const {
    if (is_rational(a) || is_rational(b)) return refuse_rational();
    if (is_real_or_int(a) && is_real_or_int(b)) return {};
    return base::fail(
        "`{}` orders two numbers; these operands have {} components beside {} — order a component, "
        "which `comp` reads out",
        name_, a.dim(), b.dim());
  }

  Result<> arithmetic(const Elem& a, const Elem& b) const {
    if (code_ == BinOp::Mul && a.is(ElemKind::Mat) && b.is(ElemKind::Mat)) return matrices(a, b);
    if (is_rational(a) || is_rational(b)) return refuse_rational();
    if (a.sum_def() || b.sum_def()) return sums(a, b);
    if (a.product_def() && b.product_def()) {
      TRY(products(a, b));
      return members(a, b);
    }
    if (code_ == BinOp::Pow && a.is(ElemKind::Complex)) return complex_power(b);
    if (lifts_number(a, b)) return a.product_def() || b.product_def() ? members(a, b) : Result<>();
    if (a.affine_module() || b.affine_module()) return positions(a, b);
    if (a.is(ElemKind::Extent) || b.is(ElemKind::Extent)) return extents(a, b);
    if (is_real_or_int(a) && is_real_or_int(b)) return numbers(a, b);
    return fibers(a, b);
  }

  /// A number lifts into a sum's variant, or scales an extent, only as a single value.
  Result<> lifted_singly(KernelKind operand, KernelKind other) const {
    const Elem& held = kinds_.elem(operand);
    const Elem& beside = kinds_.elem(other);
    if (other.rank == 0 || !is_real_or_int(beside)) return {};
    if (held.sum_def()) {
      return base::fail(
          "`{}` between {} and a field of {} — a sum combines with its own fiber in the variant "
          "both hold, or with a number lifted into that variant (R:sum-fiber)",
          name_, held.fmt(), beside.fmt());
    }
    if (!held.is(ElemKind::Extent)) return {};
    return base::fail(
        "`{}` between {} and a field of {} — a site is a position and an extent a displacement, "
        "and extents add, subtract and scale by a single Int (R:site-value)",
        name_, held.fmt(), beside.fmt());
  }

  /// When `operand` is a product, each of its components must take the operator and keep its fiber.
  Result<> componentwise(KernelKind operand, KernelKind other) const {
    const Elem& product = kinds_.elem(operand);
    const Elem& beside = kinds_.elem(other);
    if (!product.product_def()) return {};
    if (other.rank > 0 && is_real_or_int(beside)) {
      return base::fail(
          "`{}` between {} and a field of numbers — a product combines with its own fiber factor "
          "by factor, or with a number lifted into every component (R:product-fiber)",
          name_, product.fmt());
    }
    std::vector<value::Leaf> leaves = product.leaves();
    bool leaves_ints = code_ == BinOp::Div || beside.is(ElemKind::Real);
    if (base::contains(leaves, value::Leaf::Bool) ||
        (leaves_ints && base::contains(leaves, value::Leaf::Int))) {
      return base::fail(
          "`{}` between {} and {} would not leave each component in its fiber — a product keeps "
          "its declared components (R:product-fiber)",
          name_, product.fmt(), beside.fmt());
    }
    return {};
  }

  /// Whether one operand is a number that the other, a product or a Complex, takes in.
  bool lifts_number(const Elem& a, const Elem& b) const {
    if (const value::ProductDef* product = a.product_def(); product && is_real_or_int(b)) {
      return scales() || has_only_numbers(*product);
    }
    if (const value::ProductDef* product = b.product_def(); product && is_real_or_int(a)) {
      return code_ == BinOp::Mul || (adds() && has_only_numbers(*product));
    }
    return code_ != BinOp::Pow && ((a.is(ElemKind::Complex) && is_real_or_int(b)) ||
                                   (b.is(ElemKind::Complex) && is_real_or_int(a)));
  }

  /// Each member of a product must take the operator plane by plane, and keep its fiber.
  Result<> members(const Elem& a, const Elem& b) const {
    for (const value::Field& member : (a.product_def() ? a : b).product_def()->fields) {
      const Elem& left = a.product_def() ? member.fiber : a;
      const Elem& right = b.product_def() ? member.fiber : b;
      bool promotes = member.fiber.realified() != member.fiber &&
                      (left.is(ElemKind::Real) || right.is(ElemKind::Real));
      if (promotes || member.fiber.is(ElemKind::Bool) || member.fiber.sum_def() ||
          !arithmetic(left, right)) {
        return outside_slice(
            base::format("`{}` over a component of {}", name_, member.fiber.fmt()));
      }
    }
    return {};
  }

  Result<> matrices(const Elem& a, const Elem& b) const {
    if (a.columns() != b.rows()) {
      return base::fail("`*`: the matrix product needs agreeing inner dimensions, got {} and {}",
                        a.fmt(), b.fmt());
    }
    TRY(mat_widths(name_, a));
    return mat_widths(name_, b);
  }

  /// A Complex is raised by squaring to a whole power that the document states, as the evaluator
  /// raises it; a power known only as the kernel runs would need a loop of its own.
  Result<> complex_power(const Elem& exponent) const {
    if (exponent.is(ElemKind::Int) && int_literal(kinds_.graph(), op_.rhs)) return {};
    return outside_slice("`^` of a Complex to a power that the document does not state as an Int");
  }

  Result<> numbers(const Elem& a, const Elem& b) const {
    if (!a.is(ElemKind::Int) || !b.is(ElemKind::Int)) return {};
    if (code_ == BinOp::Div && !divides_ints_) return refuse_rational();
    std::int64_t exponent = int_literal(kinds_.graph(), op_.rhs).value_or(0);
    if (code_ != BinOp::Pow || exponent >= 0) return {};
    return base::fail(
        "`^` over Int must take an exponent of 0 or greater (a negative power leaves ℤ); this "
        "expression's exponent is {} — write the base in ℝ, as `2.0 ^ -1`, for the reciprocal "
        "(R:int-fiber)",
        exponent);
  }

  Result<> fibers(const Elem& a, const Elem& b) const {
    if (is_real_or_int(a) || is_real_or_int(b)) {
      const Elem& fiber = is_real_or_int(a) ? b : a;
      if (is_scalable(fiber) && (is_real_or_int(a) ? code_ == BinOp::Mul : scales())) return {};
      return base::fail(
          "`{}` with a scalar needs a Real-fibered value, got {} components — a fiber admits +, − "
          "and scalar ×",
          name_, fiber.dim());
    }
    if (a != b) return unequal(a, b);
    if (adds() || (scales() && a.is(ElemKind::Complex))) return {};
    return base::fail(
        "`{0}` between two fibered values, of {1} and {2} components — a fiber is scaled by a "
        "number or by a Real-fibered field, and two fibered values admit no `{0}`: use `dot` to "
        "contract them",
        name_, a.dim(), b.dim());
  }

  Result<> products(const Elem& a, const Elem& b) const {
    if (a != b) {
      return unequal(
          a, b, " — a fiber is its components, and these name different ones (R:product-fiber)");
    }
    if (std::optional<value::Field> position = site_component(*a.product_def())) {
      return base::fail(
          "`{0}` between two {1} values — component `{2}` is a {3}, and `{0}` over two sites "
          "returns no site (R:product-fiber, R:site-value)",
          name_, a.fmt(), position->name, position->fiber.fmt());
    }
    if (adds() || has_only_numbers(*a.product_def())) return {};
    return base::fail(
        "`{0}` between two {1} values — a fiber is its components, and one of them admits no `{0}` "
        "with its own kind (R:product-fiber)",
        name_, a.fmt());
  }

  base::Failure unequal_axes(const Elem& a, const Elem& b) const {
    return base::fail(
        "`{}` between a {} and a {}: a site or an extent names one coordinate per axis, so the two "
        "must name the same number of axes",
        name_, a.fmt(), b.fmt());
  }

  base::Failure misplaced(const Elem& a, const Elem& b, const Elem& module) const {
    if (module.is(ElemKind::Extent)) {
      return base::fail(
          "`{}` between {} and {} — a site is a position and an extent a displacement: `t - s` is "
          "the extent between two sites, `s + e` moves a site by an extent, and extents add, "
          "subtract and scale by an Int (R:site-value)",
          name_, a.fmt(), b.fmt());
    }
    return base::fail(
        "`{0}` between {1} and {2} — a point is a position and its {3} a displacement: `q - p` is "
        "the {3} between two points, and `p + d` moves a point by one (R:affine-fiber)",
        name_, a.fmt(), b.fmt(), module.fmt());
  }

  Result<> extents(const Elem& a, const Elem& b) const {
    if (adds() && a.kind() == b.kind()) return a == b ? Result<>() : unequal_axes(a, b);
    if (code_ == BinOp::Mul && (a.is(ElemKind::Int) || b.is(ElemKind::Int))) return {};
    return misplaced(a, b, a.is(ElemKind::Extent) ? a : b);
  }

  Result<> positions(const Elem& a, const Elem& b) const {
    std::optional<Elem> left = a.affine_module();
    std::optional<Elem> right = b.affine_module();
    const Elem& module = left ? *left : *right;
    if (left && right) {
      if (a == b && code_ == BinOp::Sub) return {};
      if (a == b || !adds()) return misplaced(a, b, module);
      return a.is(ElemKind::Site) && b.is(ElemKind::Site) ? unequal_axes(a, b) : unequal(a, b);
    }
    const Elem& step = left ? b : a;
    if (left ? adds() : code_ == BinOp::Add) {
      if (stands_for(step, module)) return {};
      if (module.is(ElemKind::Extent) && step.is(ElemKind::Extent)) return unequal_axes(a, b);
    }
    return misplaced(a, b, module);
  }

  Result<> sums(const Elem& a, const Elem& b) const {
    const Elem& sum = a.sum_def() ? a : b;
    const Elem& other = a.sum_def() ? b : a;
    if (other.sum_def() && a != b) {
      return unequal(a, b,
                     " — a fiber is its variants, and these state different ones (R:sum-fiber)");
    }
    if (!other.sum_def() && !is_real_or_int(other)) {
      return base::fail(
          "`{}` between {} and {} — a sum combines with its own fiber in the variant both hold, or "
          "with a number lifted into that variant; {} is neither (R:sum-fiber)",
          name_, a.fmt(), b.fmt(), other.fmt());
    }
    for (const value::Field& variant : sum.sum_def()->variants) {
      if (variant.fiber.sum_def()) return outside_slice("arithmetic on a sum inside a sum");
      TRY(within_variant(sum, variant, a.sum_def() ? variant.fiber : a,
                         b.sum_def() ? variant.fiber : b));
    }
    return {};
  }

  Result<> within_variant(const Elem& sum, const value::Field& variant, const Elem& a,
                          const Elem& b) const {
    Result<> inner = Operator(kinds_, op_, false).admit(kinds_.kind_of(a), kinds_.kind_of(b));
    if (!inner) {
      return base::fail("`{}` over {}: variant `{}`: {}", name_, sum.fmt(), variant.name,
                        inner.error());
    }
    std::optional<Elem> answer = graph::kind::arith_elem(code_, a, b);
    if (answer && value::embed_plan(variant.fiber, *answer)) return {};
    return base::fail(
        "`{}` over {}: variant `{}` holds {} and this answer is {} — a sum's arithmetic lands back "
        "in the variant it came from (R:sum-fiber)",
        name_, sum.fmt(), variant.name, variant.fiber.fmt(), answer ? answer->fmt() : "no fiber");
  }

  Kinds& kinds_;
  const Op::Binary& op_;
  BinOp code_;
  std::string_view name_;
  bool divides_ints_;
};

}  // namespace

base::Failure refuse_rational() {
  return base::fail(
      "a compiled realization carries ℝ and ℤ, and `Int / Int` builds a fraction in ℚ — write the "
      "division in ℝ, as `5.0 / 3.0`, or state `Real` at the binding site, as `gamma: Real = a / "
      "b`, which divides in ℝ there, for a cone that compiles (R:rational-fiber, R:stated-fiber)");
}

Result<std::size_t> zips(std::string_view name, std::size_t a, std::size_t b) {
  if (std::optional<std::size_t> rank = graph::kind::common_rank(a, b)) return *rank;
  return base::fail(
      "`{}` combines two fields over one box; these are rank {} and rank {} — a scalar lifts, "
      "equal boxes zip, and any other indexing is written site by site: `for i in … {{ … }}` reads "
      "both fields at global coordinates (R:located-field)",
      name, a, b);
}

Result<> mat_widths(std::string_view name, const Elem& matrix) {
  for (std::size_t width : {matrix.rows(), matrix.columns()}) {
    if (width >= 2 && width <= 4) continue;
    return base::fail(
        "`{}` compiles a matrix at the widths 2, 3 and 4; this one is {}, which states {} — the "
        "numeric table grows a width at a time, and a wider matrix stays with the session "
        "(R:group-fiber)",
        name, matrix.fmt(), width);
  }
  return {};
}

Result<> admit_pos(Pass& pass, const Op::Pos& op) {
  KernelKind operand = TRY(pass.admit(op.operand));
  if (operand.is(KernelKind::Fiber)) return {};
  return base::fail(
      "unary `+` passes a number through; this operand is a {} — truth has no arithmetic",
      pass.kinds.word(operand));
}

Result<> admit_neg(Pass& pass, const Op::Neg& op) {
  KernelKind operand = TRY(pass.admit(op.operand));
  const Elem* fiber = pass.kinds.fiber(operand);
  if (!fiber) {
    return base::fail(
        "unary `-` scales a number by −1; this operand is a {} — truth has no arithmetic",
        pass.kinds.word(operand));
  }
  if (std::optional<Elem> module = fiber->affine_module()) {
    return base::fail(
        "unary `-` scales a displacement by −1; this operand is a {}, a position — `t - s` is the "
        "{} between two points (R:site-value, R:affine-fiber)",
        fiber->fmt(), module->fmt());
  }
  return is_rational(*fiber) ? refuse_rational() : Result<>();
}

Result<> admit_not(Pass& pass, const Op::Not& op) {
  KernelKind operand = TRY(pass.admit(op.operand));
  if (operand.is(KernelKind::Truth)) return {};
  return base::fail(
      "`not` negates truth; this operand is a {} — the fiber it reads is `Bool`, which a "
      "comparison decides",
      pass.kinds.word(operand));
}

Result<KernelKind> admit_binary(Pass& pass, NodeId node, const Op::Binary& op) {
  bool compares_sites =
      is_equality(op.code) && is_axis_site(pass, op.lhs) && is_axis_site(pass, op.rhs);
  KernelKind left = TRY(compares_sites ? admit_or_axis_site(pass, op.lhs) : pass.admit(op.lhs));
  KernelKind right = TRY(compares_sites ? admit_or_axis_site(pass, op.rhs) : pass.admit(op.rhs));
  if (left.is(KernelKind::None) || right.is(KernelKind::None)) {
    if (!is_equality(op.code)) {
      return base::fail(
          "`{}` reads a value, and `none` is absence rather than one — a test against `none`, `== "
          "` or `!=`, is what reads it (R:absence-value)",
          ast::spelling(op.code));
    }
    if (left.is(KernelKind::Refused) || right.is(KernelKind::Refused))
      return refuse_stray_refusal();
    return KernelKind::truth();
  }
  if (is_equality(op.code) && (left.rank > 0 || right.rank > 0) &&
      (pass.may_be_absent(op.lhs) || pass.may_be_absent(op.rhs))) {
    // Absent, the value equals no field and differs from every one as a whole: one truth, where
    // a present one gives a truth at each site.
    return outside_slice("a field compared with a value that may be absent");
  }
  bool divides_ints =
      pass.kinds.stated_ratios.contains(node) || pass.kinds.index_quotients.contains(node);
  TRY(Operator(pass.kinds, op, divides_ints).admit(left, right));
  return pass.kinds.read(node);
}

}  // namespace sorvel::kernel::kinds
