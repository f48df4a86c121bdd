#include "sorvel-eval/builtins/law.h"
#include "sorvel-eval/builtins/reals.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "base/text.h"
#include "sorvel-eval/arith/items.h"
#include "sorvel-eval/arith/operators.h"
#include "sorvel/value/read.h"

namespace sorvel_eval::builtins::law {
namespace {

using eval::arith::is_field_of;
using eval::arith::is_real_or_int;
using sorvel::builtins::BuiltinKind;
using sorvel::builtins::Proto;

/// A value in the form that a protocol promises; nothing when it does not conform.
using Conformed = std::optional<Value>;

Conformed unchanged_if(bool conforms, const Value& value) {
  return conforms ? Conformed(value) : std::nullopt;
}

bool is_list_of(const Value& value, Value::Kind kind) {
  return value.is_list() &&
         std::ranges::all_of(value.as_list(), [kind](const Value& item) { return item.is(kind); });
}

Conformed field_of(const Value& list) {
  Result<Value, eval::arith::NotAField> field = eval::arith::field_of_items(list.as_list());
  return field ? Conformed(*std::move(field)) : std::nullopt;
}

Conformed series(const Value& value) {
  const ArrayData* field = value.if_array();
  if (field && field->rank() == 1 && is_real_or_int(field->elem())) return value;
  if (value.is_list() && value.as_list().empty()) return Value::series({});
  std::optional<std::vector<double>> numbers = value::as_series(value);
  return numbers ? Conformed(Value::series(*std::move(numbers))) : std::nullopt;
}

Conformed fiber(Proto::Number kind, const Value& value) {
  if (value.is_int() || is_field_of(value, ElemKind::Int)) return value;
  if (kind == Proto::Number::Int) {
    return is_list_of(value, Value::Kind::Int) ? field_of(value) : std::nullopt;
  }
  if (value.is_list()) return series(value);
  return unchanged_if(value.is_real() || is_field_of(value, ElemKind::Real) ||
                          (kind == Proto::Number::Complex && is_field_of(value, ElemKind::Complex)),
                      value);
}

/// Keys to order by, of which fractions stay exact.
Conformed keys(const Value& value) {
  if (!value.is_list()) return value;
  return realified(value) ? field_of(value) : series(value);
}

Conformed interval(const Value& value) {
  std::optional<value::Frame> ends = value::as_interval(value);
  if (!ends) return std::nullopt;
  return Value::list({Value::real(ends->lo), Value::real(ends->hi)});
}

bool is_run_of_pairs(const Value& value) {
  const ArrayData* field = value.if_array();
  return field && field->rank() == 1 && field->elem() == Elem::vec_of(Elem::real(), 2);
}

/// A run of no colours suits a run of no positions.
Conformed colors(const Value& value) {
  if (is_field_of(value, ElemKind::Color)) {
    const ArrayData& field = value.as_array();
    if (field.count() > 0 || field.rank() == 1) return value;
  }
  std::optional<std::vector<value::Rgba>> read = value::as_colors(value);
  if (read && !read->empty()) return Value::array(ArrayData::colors_rgba(*read));
  return unchanged_if(value.is_list(), value);
}

/// Every protocol but the choices, which word refusals of their own.
Conformed conformed(const Proto& proto, const Value& value) {
  switch (proto.code) {
    case Proto::Num: return fiber(proto.number, value);
    case Proto::OptNum: return value.is_none() ? value : fiber(proto.number, value);
    case Proto::Scalar: return unchanged_if(value.is_number(), value);
    case Proto::Series: return keys(value);
    case Proto::Interval: return interval(value);
    case Proto::IntervalOrPoints: return is_run_of_pairs(value) ? value : interval(value);
    case Proto::Frame: return unchanged_if(value::as_frame(value).has_value(), value);
    case Proto::Shape: return unchanged_if(value::as_shape(value).has_value(), value);
    case Proto::Color: return colors(value);
    case Proto::Str: return unchanged_if(value.is_str(), value);
    case Proto::StrOrList:
      return unchanged_if(value.is_str() || is_list_of(value, Value::Kind::Str), value);
    case Proto::StrList: return unchanged_if(is_list_of(value, Value::Kind::Str), value);
    case Proto::List:
    case Proto::ListOf: return unchanged_if(value.is_list(), value);
    case Proto::Points: return unchanged_if(value.is_list() || vertices(value), value);
    case Proto::Samples: return value.is_list() || vertices(value) ? value : series(value);
    case Proto::Indices:
      return unchanged_if(value.is_array() || value.is_list() || value.is_none(), value);
    case Proto::Array: return value.is_array() ? value : series(value);
    case Proto::Camera: return unchanged_if(value.is_array(), value);
    case Proto::ArrayOf:
    case Proto::RotVector:
    case Proto::Any: return value;
    case Proto::Choice:
    case Proto::KeyName: break;
  }
  base::unreachable("a choice is adapted word by word");
}

bool is_number_slot(const Proto& proto) {
  return proto.code == Proto::Num || proto.code == Proto::OptNum;
}

bool is_int_slot(const Proto& proto) {
  return is_number_slot(proto) && proto.number == Proto::Number::Int;
}

/// Whether fractions reach the handler as Reals.
bool reads_reals(const Proto& proto) {
  switch (proto.code) {
    case Proto::Num:
    case Proto::OptNum: return !is_int_slot(proto);
    case Proto::Scalar:
    case Proto::Interval:
    case Proto::IntervalOrPoints:
    case Proto::Frame:
    case Proto::Points:
    case Proto::Samples:
    case Proto::Array: return true;
    case Proto::Series:
    case Proto::Shape:
    case Proto::Color:
    case Proto::Str:
    case Proto::StrOrList:
    case Proto::StrList:
    case Proto::List:
    case Proto::ListOf:
    case Proto::Choice:
    case Proto::KeyName:
    case Proto::Indices:
    case Proto::ArrayOf:
    case Proto::RotVector:
    case Proto::Camera:
    case Proto::Any:
    default: return false;
  }
}

/// The likely confusion behind a value that does not conform.
std::string_view hint(const Proto& proto, const Value& value) {
  auto has_leaf = [&value](ElemKind kind) {
    return value.is_array() && value.as_array().elem().leaf().is(kind);
  };
  bool counts = is_int_slot(proto) || proto.code == Proto::Shape || proto.code == Proto::Indices;
  if (is_number_slot(proto) && value.is_list()) {
    return " — the components must be numbers, or fields of them, and a numeric List reads as the "
           "field of numbers a component takes";
  }
  if (counts && has_leaf(ElemKind::Rational)) {
    return " — an Int slot takes a whole number, and `floor` is the map from a fraction onto ℤ";
  }
  if ((is_number_slot(proto) || proto.code == Proto::Series) && has_leaf(ElemKind::Complex)) {
    return " — an element draws Real samples, so use `re of z`, `im of z`, `abs` or `arg` to say "
           "which projection is on screen";
  }
  if ((proto.code == Proto::Str || proto.code == Proto::StrOrList) && value.is_array()) {
    return " — a Str is scalar-shaped and holds no axis for `a[start..stop]`, which is why `slice` "
           "cuts characters";
  }
  if (proto.code == Proto::StrList) {
    return " — every label is a Str, and the runs zip with the positions one for one";
  }
  if (proto.code == Proto::List)
    return " — the sites arrive as a List, `array([vec(0.0, 1.0), …])`";
  if (proto.places_points() && value.is_array()) {
    return " — an entity's vertices are 2- or 3-vectors, and the fiber's width states the space it "
           "draws in";
  }
  return "";
}

base::Failure refuse(std::string_view name, const Param& param, const Value& value) {
  return base::fail("`{}`: `{}` must conform to {}; this argument is {}{}", name, param.name,
                    param.proto_text(), value.type_name(), hint(param.proto, value));
}

Result<Value> chosen(std::string_view name, const Param& param, const Value& value) {
  for (const Value& word : value::items_of(value)) {
    if (!word.is_str()) return refuse(name, param, word);
    if (std::ranges::find(param.choices, word.as_str()) != param.choices.end()) continue;
    return base::fail("`{}`: `{}` is one of {}, and \"{}\" is none of them", name, param.name,
                      param.proto_text(), word.as_str());
  }
  return value;
}

std::size_t width(const BuiltinSig& row) { return row.params.size() + row.config.size(); }

Result<Adapted> adapt_sig(const BuiltinSig& row, std::span<const Value> arguments) {
  Adapted adapted;
  for (std::span<const Param> slots : {row.params, row.config}) {
    for (const Param& param : slots) {
      adapted.push_back(TRY(adapt_slot(row.name, param, arguments[adapted.size()])));
    }
  }
  return adapted;
}

/// `3 or 5`
std::string stated_arities(std::span<const BuiltinSig> rows) {
  std::vector<std::size_t> counts;
  for (const BuiltinSig& row : rows) counts.push_back(width(row));
  std::ranges::sort(counts);
  counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
  return base::join(counts, " or ", [](std::size_t count) { return std::to_string(count); });
}

}  // namespace

std::span<const BuiltinSig> overloads(std::string_view name) {
  std::span<const BuiltinSig> rows = sorvel::builtins::view_sigs(name);
  bool is_function =
      !rows.empty() && (is_element(rows.front().kind) || rows.front().kind == BuiltinKind::Fn);
  return is_function ? rows : rows.first(0);
}

Result<Adapted> adapt(std::span<const BuiltinSig> rows, std::span<const Value> arguments) {
  std::optional<std::string> first_refusal;
  for (const BuiltinSig& row : rows) {
    if (width(row) != arguments.size()) continue;
    Result<Adapted> adapted = adapt_sig(row, arguments);
    if (adapted) return adapted;
    if (!first_refusal) first_refusal = std::move(adapted).error();
  }
  if (first_refusal) return base::Failure(*std::move(first_refusal));
  return base::fail("`{}`: expected {} argument(s), got {}", rows.front().name,
                    stated_arities(rows), arguments.size());
}

Result<Value> adapt_slot(std::string_view name, const Param& param, const Value& value) {
  const Proto& proto = param.proto;
  if (value.is_absent()) return value;
  if (proto.code == Proto::Choice || proto.code == Proto::KeyName) {
    return chosen(name, param, value);
  }
  std::optional<Value> reals = reads_reals(proto) ? realified(value) : std::nullopt;
  const Value& given = reals ? *reals : value;
  if (Conformed adapted = conformed(proto, given)) return *std::move(adapted);
  return refuse(name, param, given);
}

bool vertices(const Value& value) {
  if (value.is_list()) return std::ranges::all_of(value.as_list(), vertices);
  const ArrayData* field = value.if_array();
  if (!field || field->rank() > 1 || !field->elem().is_vec_of(ElemKind::Real)) return false;
  return field->elem().width() == 2 || field->elem().width() == 3;
}

}  // namespace sorvel_eval::builtins::law
