#include "sorvel-eval/arith/sum.h"

#include "sorvel-eval/arith/binop.h"
#include "sorvel-eval/arith/construct.h"

namespace sorvel_eval::eval::arith::fiber {
namespace {

using arith::is_field_of;

bool names_variant(const Elem& sum, std::int64_t tag) {
  return static_cast<std::uint64_t>(tag) < sum.sum_def()->variants.size();
}

const std::string& variant_name(const Elem& sum, std::size_t variant) {
  return sum.sum_def()->variants[variant].name;
}

std::string tag_text(const Elem& sum, std::int64_t tag) {
  return names_variant(sum, tag) ? base::format("`{}`", variant_name(sum, tag))
                                 : base::format("tag {}", tag);
}

Value payload_of(const ArrayData& field, std::size_t variant) {
  const value::SumDef& def = *field.elem().sum_def();
  return Value::array(field.part(def.variants[variant].fiber, def.offset(variant)));
}

Result<const ArrayData*> matched_sum(const Value& scrutinee) {
  if (is_field_of(scrutinee, ElemKind::Sum)) return &scrutinee.as_array();
  return base::fail("`match` reads a sum fiber, and this value is {}", scrutinee.type_name());
}

Result<Value> two_sums(arith::BinOp op, const ArrayData& a, const ArrayData& b) {
  std::string_view symbol = arith::binop::op_sym(op);
  TRY(require_same_sum(symbol, a.elem(), b.elem()));
  Active left = TRY(active(symbol, a));
  Active right = TRY(active(symbol, b));
  if (left.variant != right.variant) {
    return base::Failure(
        err_variants_differ(symbol, a.elem(), left.variant, b.elem(), right.variant));
  }
  return rewrap(symbol, a.elem(), left.variant,
                arith::binop::binop(op, left.payload, right.payload));
}

}  // namespace

Result<Active> active(std::string_view op, const ArrayData& field) {
  const Elem& sum = field.elem();
  Plane plane = field.plane().converted(PlaneKind::I64);
  std::span tags = plane.elements<std::int64_t>();
  std::int64_t first = tags.empty() ? 0 : tags.front();
  for (std::int64_t tag : tags) {
    if (tag == first) continue;
    return base::fail(
        "`{}` over a field of {}: its sites hold {} and {} — an operation is the active variant's, "
        "and this field holds more than one (R:sum-fiber)",
        op, sum_named(sum), tag_text(sum, first), tag_text(sum, tag));
  }
  if (!names_variant(sum, first)) {
    return base::fail("a value of {} holds the tag {}, which names no variant", sum_named(sum),
                      first);
  }
  return Active{static_cast<std::size_t>(first), payload_of(field, first)};
}

Result<Value> rewrap(std::string_view op, const Elem& sum, std::size_t variant,
                     const Result<Value>& outcome) {
  if (!outcome) return base::Failure(err_variant(op, sum, variant, outcome.error()));
  return variant_ctor(sum, variant, *outcome);
}

Result<Value> sum_binop(arith::BinOp op, const Value& a, const Value& b) {
  bool sum_first = is_field_of(a, ElemKind::Sum);
  const ArrayData& field = (sum_first ? a : b).as_array();
  const Value& other = sum_first ? b : a;
  if (is_field_of(other, ElemKind::Sum)) return two_sums(op, field, other.as_array());

  std::string_view symbol = arith::binop::op_sym(op);
  if (!other.is_number()) {
    return base::Failure(err_sum_pair(symbol, sum_named(field.elem()), other));
  }
  Active held = TRY(active(symbol, field));
  return rewrap(symbol, field.elem(), held.variant,
                sum_first ? arith::binop::binop(op, held.payload, other)
                          : arith::binop::binop(op, other, held.payload));
}

Result<Value> sum_tag(const Value& scrutinee) {
  const ArrayData* field = TRY(matched_sum(scrutinee));
  if (field->rank() == 0) return Value::integer(field->int_at(0));
  return base::fail(
      "`match` reads one value, as `if` reads one truth; this scrutinee is a field of {} over {} — "
      "write the comprehension that reads the sites, `for s in S {{ match s {{ … }} }}`",
      sum_named(field->elem()), field->box_str());
}

Result<Value> sum_payload(const Value& scrutinee, std::size_t variant) {
  const ArrayData* field = TRY(matched_sum(scrutinee));
  std::size_t count = field->elem().sum_def()->variants.size();
  if (variant < count) return payload_of(*field, variant);
  return base::fail("{} states {} variants, and this arm reads variant {}",
                    sum_named(field->elem()), count, variant);
}

Result<> require_same_sum(std::string_view op, const Elem& a, const Elem& b) {
  if (a == b) return {};
  return base::fail(
      "`{}` between {} and {} — a fiber is its variants, and these state different ones "
      "(R:sum-fiber)",
      op, sum_named(a), sum_named(b));
}

std::string err_sum_pair(std::string_view op, std::string_view sum_text, const Value& other) {
  return base::format(
      "`{}` between {} and {} — a sum combines with its own fiber in the variant both hold, or "
      "with a number lifted into that variant (R:sum-fiber)",
      op, sum_text, other.type_name());
}

std::string err_variants_differ(std::string_view op, const Elem& a, std::size_t a_variant,
                                const Elem& b, std::size_t b_variant) {
  return base::format(
      "`{}` between {} holding `{}` and {} holding `{}` — an operation is the active variant's, "
      "and these values hold different variants (R:sum-fiber)",
      op, sum_named(a), variant_name(a, a_variant), sum_named(b), variant_name(b, b_variant));
}

std::string err_variant(std::string_view op, const Elem& sum, std::size_t variant,
                        std::string_view why) {
  return base::format("`{}` over {}: variant `{}`: {}", op, sum_named(sum),
                      variant_name(sum, variant), why);
}

}  // namespace sorvel_eval::eval::arith::fiber
