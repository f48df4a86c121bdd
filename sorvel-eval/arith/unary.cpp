#include "sorvel-eval/arith/unary.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/checked.h"
#include "base/match.h"
#include "sorvel-eval/arith/geometry.h"
#include "sorvel-eval/arith/plane_loops.h"
#include "sorvel-eval/arith/product.h"
#include "sorvel-eval/arith/sum.h"
#include "sorvel/value/map.h"
#include "sorvel/value/rational.h"

namespace sorvel_eval::eval::arith::binop {
namespace {

using value::MapVal;

bool is_declared(const Elem& fiber) {
  return fiber.is(ElemKind::Product) || fiber.is(ElemKind::Sum);
}

/// `operation` of each component of a product, or of the variant that a sum holds.
Result<Value> inside_declared(std::string_view op, const ArrayData& field,
                              Result<Value> (*operation)(const Value&)) {
  if (field.elem().is(ElemKind::Sum)) {
    eval::arith::fiber::Active held = TRY(eval::arith::fiber::active(op, field));
    return eval::arith::fiber::rewrap(op, field.elem(), held.variant, operation(held.payload));
  }
  std::vector<Value> parts = eval::arith::fiber::product_parts(field);
  return eval::arith::fiber::factorwise(op, field.elem(),
                                        [&](std::size_t i) { return operation(parts[i]); });
}

base::Failure err_signed_truth(std::string_view subject, const Value& truth) {
  if (truth.is_bool()) {
    return base::fail(
        "{} must take a number; the operand is a Bool, and truth has no arithmetic — the "
        "complement is `not`",
        subject);
  }
  return base::fail(
      "{} must take a number; the operand is a field of truth, and truth has no arithmetic — the "
      "complement is `not`, applied site by site: `for h in hot {{ not h }}`",
      subject);
}

enum class Sign : std::uint8_t { Minus, Plus };

/// The refusal of a sign for an operand that is neither a number nor an array.
base::Failure err_unsigned(Sign sign, const Value& operand) {
  bool minus = sign == Sign::Minus;
  if (operand.is_bool()) return err_signed_truth(minus ? "`-`" : "unary `+`", operand);
  if (operand.is_list()) return base::Failure(err_list_arith());
  if (operand.is_none()) return base::Failure(err_absent(minus ? "-" : "+"));
  if (minus) return base::fail("cannot negate {}", operand.type_name());
  return base::fail("cannot carry {} through unary `+`", operand.type_name());
}

Result<Value> neg_field(const Value& operand) {
  const ArrayData& field = operand.as_array();
  const Elem& elem = field.elem();
  if (is_declared(elem)) return inside_declared("-", field, neg);
  if (fiber::is_rotation(elem)) {
    return base::fail("cannot negate a {} — `inv` is a rotation's inverse (R:group-fiber)",
                      elem.fmt());
  }
  if (std::optional<Elem> module = elem.affine_module()) {
    return base::fail(
        "unary `-` scales a displacement by −1; this operand is a {}, a position — `t - s` is the "
        "{} between two points (R:site-value, R:affine-fiber)",
        elem.fmt(), module->fmt());
  }
  if (elem.is(ElemKind::Bool)) return err_signed_truth("`-`", operand);
  TRY(require_numeric_components("-", elem));

  bool rational = value::rational::is_rational(elem);
  Planes planes;
  for (const Plane& plane : field.planes()) {
    bool denominator = rational && planes.size() % 2 == 1;
    planes.push_back(denominator ? plane : TRY(loops::negated(plane)));
  }
  return Value::array(field.with_planes(elem, std::move(planes)));
}

Result<Value> pos_field(const Value& operand) {
  const Elem& elem = operand.as_array().elem();
  if (is_declared(elem)) return inside_declared("+", operand.as_array(), pos);
  if (fiber::is_rotation(elem)) {
    return base::fail(
        "cannot carry a {} through unary `+` — `inv` is a rotation's inverse (R:group-fiber)",
        elem.fmt());
  }
  if (elem.is(ElemKind::Bool)) return err_signed_truth("unary `+`", operand);
  return operand;
}

template <class Sequence>
Result<> append(std::string_view what, Sequence& joined, const Sequence& more) {
  TRY(base::checked_size(what, {joined.size() + more.size()}, sizeof(more[0])));
  joined.insert(joined.end(), more.begin(), more.end());
  return {};
}

/// Where each key is first found.
std::unordered_map<std::string_view, std::size_t> key_index(const MapVal& map) {
  std::unordered_map<std::string_view, std::size_t> index;
  for (std::size_t i = 0; i < map.size(); ++i) index.emplace(map.key(i), i);
  return index;
}

/// Entry `i` of `map`, or a refusal that names it: the join asked for every entry.
Result<Value> entry(const MapVal& map, std::size_t i) {
  Result<Value> held = map.at(i);
  if (!held) return base::fail("`{}`: {}", map.key(i), held.error());
  return held;
}

Result<Value> join_maps(const MapVal& a, const MapVal& b) {
  auto in_a = key_index(a);
  auto in_b = key_index(b);
  std::vector<value::MapEntry> entries;
  for (const std::string& key : a.keys()) {
    Value held = TRY(in_b.contains(key) ? entry(b, in_b[key]) : entry(a, in_a[key]));
    entries.push_back({key, std::move(held)});
  }
  for (const std::string& key : b.keys()) {
    if (in_a.contains(key)) continue;
    Value held = TRY(entry(b, in_b[key]));
    entries.push_back({key, std::move(held)});
  }
  return Value::map(MapVal::held(std::move(entries)));
}

}  // namespace

Result<Value> neg(const Value& operand) {
  if (operand.is_int()) return Value::integer(TRY(int_ring(BinOp::Sub, 0, operand.as_int())));
  if (operand.is_real()) return Value::real(-operand.as_real());
  if (operand.is_array()) return neg_field(operand);
  return err_unsigned(Sign::Minus, operand);
}

Result<Value> pos(const Value& operand) {
  if (operand.is_number()) return operand;
  if (operand.is_array()) return pos_field(operand);
  return err_unsigned(Sign::Plus, operand);
}

Result<Value> logical_not(const Value& operand) {
  if (operand.is_bool()) return Value::boolean(!operand.as_bool());
  if (const ArrayData* field = operand.if_array(); field && field->elem().is(ElemKind::Bool)) {
    return Value::array(field->with_planes(Elem::boolean(), {loops::complement(field->plane())}));
  }
  if (operand.is_none()) {
    return base::fail(
        "`not` must take a truth; this call met `none`, and absence admits `==` and `!=` alone — "
        "ask presence with `m != none`, or mark the argument absence flows through (`f(x?, y)`) "
        "(R:absence-value, R:absence-flow)");
  }
  return base::fail(
      "`not` negates truth, got {} — the fiber it reads is `Bool`, which a comparison decides: `a "
      "> b` states one at every site of a field",
      operand.type_name());
}

Result<Value> join(const Value& a, const Value& b) {
  if ((a.is_str() && b.is_str()) || (a.is_list() && b.is_list())) {
    Joined joined(a);
    TRY(joined.add(b));
    return std::move(joined).take();
  }
  if (a.is_map() && b.is_map()) return join_maps(a.as_map(), b.as_map());
  if (a.is_array() && b.is_array()) {
    return base::fail(
        "`<>` joins two strings, two Lists or two Maps, and these are arrays — the axis join is "
        "`concat(a, b)`, which states the axis a rank above one joins along");
  }
  return base::fail(
      "`<>` joins two strings, two Lists or two Maps; this join gives {} and {} — a value reaches "
      "text through `str`",
      a.type_name(), b.type_name());
}

Joined::Joined(Value first) {
  if (first.is_str()) {
    so_far_ = std::move(first).into_str();
  } else if (first.is_list()) {
    so_far_ = std::move(first).into_list();
  } else {
    so_far_ = std::move(first);
  }
}

Result<> Joined::add(const Value& next) {
  if (auto* text = std::get_if<std::string>(&so_far_); text && next.is_str()) {
    return append("this text", *text, next.as_str());
  }
  if (auto* items = std::get_if<Value::List>(&so_far_); items && next.is_list()) {
    return append("this List", *items, next.as_list());
  }
  if (auto* map = std::get_if<Entries>(&so_far_); map && next.is_map() && map->add(next.as_map())) {
    return {};
  }
  Value joined = TRY(join(std::move(*this).take(), next));
  // A Map that a join made holds every value, as the entries do.
  if (const MapVal* map = joined.if_map()) {
    so_far_ = Entries::of(*map);
  } else {
    so_far_ = std::move(joined);
  }
  return {};
}

Value Joined::take() && {
  return base::match(
      std::move(so_far_), [](std::string&& text) { return Value::str(std::move(text)); },
      [](Value::List&& items) { return Value::list(std::move(items)); },
      [](Entries&& map) { return Value::map(MapVal::held(std::move(map.entries))); },
      [](Value&& value) { return std::move(value); });
}

Joined::Entries Joined::Entries::of(const MapVal& held) {
  Entries map;
  for (std::size_t i = 0; i < held.size(); ++i) {
    map.places[held.key(i)].push_back(i);
    map.entries.push_back({held.key(i), *held.held_at(i)});
  }
  return map;
}

/// As `join_maps`: a key of both keeps its places and takes the first value of `map` under it, and
/// each entry of `map` under another key is added at the end.
bool Joined::Entries::add(const MapVal& map) {
  auto first = key_index(map);
  std::vector<Value> values;
  values.reserve(map.size());
  for (const std::string& key : map.keys()) {
    Result<Value> read = map.at(first[key]);
    if (!read) return false;
    values.push_back(*std::move(read));
  }
  std::size_t before = entries.size();
  for (std::size_t i = 0; i < map.size(); ++i) {
    std::vector<std::size_t>& at = places[map.key(i)];
    if (!at.empty() && at.front() < before) {
      for (std::size_t place : at) entries[place].value = values[i];
      continue;
    }
    at.push_back(entries.size());
    entries.push_back({map.key(i), values[i]});
  }
  return true;
}

}  // namespace sorvel_eval::eval::arith::binop
