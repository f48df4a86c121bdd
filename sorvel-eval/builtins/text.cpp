#include "sorvel-eval/builtins/text.h"

#include <algorithm>
#include <optional>
#include <string>

#include "base/function_ref.h"
#include "base/text.h"
#include "base/utf8.h"
#include "sorvel-eval/builtins/array/boxes.h"
#include "sorvel-eval/builtins/readers.h"
#include "sorvel/value/fmt.h"
#include "sorvel/value/rational.h"
#include "sorvel/value/store.h"
#include "sorvel/value/text.h"

namespace sorvel_eval::builtins::text {
namespace {

using sorvel::builtins::BuiltinId;
using sorvel::fmt::Notation;

constexpr std::int64_t max_digits = 17;

/// The options of `fmt`.
struct Style {
  std::optional<unsigned> digits;
  Notation notation = Notation::Auto;

  std::string operator()(double x) const { return sorvel::fmt::fmt_num(notation, digits, x); }
};

Result<std::optional<unsigned>> want_digits(const Value& digits) {
  if (digits.is_absent()) return std::nullopt;
  if (digits.is_int() && digits.as_int() >= 0 && digits.as_int() <= max_digits) {
    return static_cast<unsigned>(digits.as_int());
  }
  return base::fail(
      "`fmt`: `digits` (how many decimals the number is written to) must be an Int, 0 through {}; "
      "this argument is {}",
      max_digits, given(digits));
}

Result<Notation> want_notation(const Value& word) {
  constexpr std::string_view choices = R"("auto" | "fixed" | "sci" | "eng")";
  if (word.is_absent()) return Notation::Auto;
  if (!word.is_str()) {
    return base::fail("`fmt`: `notation` must be {}; this argument is {}", choices,
                      word.type_name());
  }
  if (auto notation = sorvel::fmt::parse_notation(word.as_str())) return *notation;
  return base::fail("`fmt`: `notation` must be {}; \"{}\" is none of them", choices, word.as_str());
}

base::Failure no_number(const Value& value) {
  return base::fail("`fmt`: expected a number, or an Array or List of them, got {}",
                    value.type_name());
}

Result<Value> number_text(const Style& style, const Value& number) {
  if (number.is_int()) {
    return Value::str(sorvel::fmt::fmt_num(style.notation, style.digits, number.as_int()));
  }
  if (std::optional<double> x = value::as_f64(number)) return Value::str(style(*x));
  return no_number(number);
}

/// The List of `text_at` each position below `count`.
Result<Value> texts(std::size_t count, base::FunctionRef<Result<Value>(std::size_t)> text_at) {
  Value::List items;
  items.reserve(count);
  for (std::size_t i = 0; i < count; ++i) items.push_back(TRY(text_at(i)));
  return Value::list(std::move(items));
}

Result<Value> field_text(const Style& style, const Value& subject) {
  const ArrayData& field = subject.as_array();
  const Elem& fiber = field.elem();
  if (fiber.is(ElemKind::Real) || fiber.is(ElemKind::Int)) {
    return texts(field.count(),
                 [&](std::size_t site) { return number_text(style, Value::site_of(field, site)); });
  }
  if (fiber.is(ElemKind::Complex)) {
    return texts(field.count(), [&](std::size_t site) {
      auto [re, im] = field.complex_at(site);
      return Value::str(value::complex_text_in(style, re, im));
    });
  }
  if (fiber.is(ElemKind::Rational)) {
    // Bare, an exact number is written as it displays; a style asks for decimals.
    bool bare = !style.digits && style.notation == Notation::Auto;
    auto text_at = [&](std::size_t site) -> Result<Value> {
      return Value::str(bare ? Value::site_of(field, site).fmt()
                             : style(field.rat_at(site).to_f64()));
    };
    return field.rank() == 0 ? text_at(0) : texts(field.count(), text_at);
  }
  if (fiber.is_vec_of(ElemKind::Real)) {
    value::store::SiteRead sites = field.read();
    auto text_at = [&](std::size_t site) {
      return Value::str(value::vec_call(style, sites.at(site)));
    };
    return field.rank() == 0 ? text_at(0) : texts(field.count(), text_at);
  }
  if (array::is_box_value(subject)) return Value::str(subject.fmt());
  return no_number(subject);
}

/// A Str, or a List of them, which may be empty.
bool is_run(const Value& value) { return std::ranges::all_of(items_of(value), &Value::is_str); }

Result<std::span<const Value>> want_run(std::string_view name, const Value& value) {
  if (is_run(value)) return items_of(value);
  return base::fail(
      "`{}`: expected a Str, or a List of them as `fmt` returns over an array, got {}", name,
      value.type_name());
}

/// `change` of the first argument, or of each of its items.
Result<Value> map_strings(const BuiltinCall& call,
                          base::FunctionRef<std::string(std::string_view)> change) {
  std::span<const Value> run = TRY(want_run(call.name, call[0]));
  auto changed = [&](std::size_t i) { return Value::str(change(run[i].as_str())); };
  return call[0].is_str() ? changed(0) : texts(run.size(), changed);
}

Result<std::int64_t> want_position(std::string_view what, const Value& position) {
  if (position.is_int()) return position.as_int();
  return base::fail("`slice`: {} must be an Int character position; this argument is {}", what,
                    given(position));
}

std::string_view char_slice(std::string_view text, std::int64_t start, std::int64_t stop) {
  std::size_t length = base::utf8::count(text);
  std::string_view kept = base::utf8::prefix(text, value::resolve_rel(stop, length));
  return kept.substr(base::utf8::prefix(kept, value::resolve_rel(start, length)).size());
}

Result<std::string_view> want_fill(std::string_view name, const Value& value) {
  if (value.is_absent()) return " ";
  std::string_view fill =
      TRY(want_str(name, "`fill` must be the Str each empty place is filled with", value));
  std::size_t length = base::utf8::count(fill);
  if (length == 1) return fill;
  return base::fail("`{}`: fill is one character, and \"{}\" is {}", name, fill, length);
}

}  // namespace

Result<Value> fmt(const BuiltinCall& call) {
  Style style;
  style.digits = TRY(want_digits(call[1]));
  style.notation = TRY(want_notation(call[2]));
  const Value& subject = call[0];
  switch (subject.kind()) {
    case Value::Kind::Str: return Value::str('"' + subject.as_str() + '"');
    case Value::Kind::Array: return field_text(style, subject);
    case Value::Kind::Range:
    case Value::Kind::None: return Value::str(subject.fmt());
    case Value::Kind::List:
      return texts(subject.as_list().size(),
                   [&](std::size_t i) { return number_text(style, subject.as_list()[i]); });
    case Value::Kind::Int:
    case Value::Kind::Real:
    case Value::Kind::Bool:
    case Value::Kind::Rel:
    case Value::Kind::Frame:
    case Value::Kind::Map:
    case Value::Kind::View:
    case Value::Kind::Absent:
    default: return number_text(style, subject);
  }
}

Result<Value> str_of(const BuiltinCall& call) { return is_run(call[0]) ? call[0] : fmt(call); }

Result<Value> join(const BuiltinCall& call) {
  std::span<const Value> run = TRY(want_run(call.name, call[0]));
  std::string_view separator = TRY(want_str(call.name, "`separator` must be a Str", call[1]));
  std::size_t bytes = base::saturating_mul(separator.size(), base::saturating_sub(run.size(), 1));
  for (const Value& item : run) bytes = base::saturating_add(bytes, item.as_str().size());
  TRY(base::checked_size("this text", {bytes}, 1));
  return Value::str(base::join(run, separator, std::mem_fn(&Value::as_str)));
}

Result<Value> split(const BuiltinCall& call) {
  std::string_view whole =
      TRY(want_str(call.name, "the string taken apart must be one Str", call[0]));
  std::string_view separator =
      TRY(want_str(call.name, "`separator` must be the Str the string comes apart at", call[1]));
  if (separator.empty()) {
    return base::fail(
        "`split`: `separator` is what falls between the pieces, and an empty one falls between "
        "every character — say what the pieces are divided by");
  }
  std::vector<std::string_view> pieces = base::split(whole, separator);
  return texts(pieces.size(), [&](std::size_t i) { return Value::str(std::string(pieces[i])); });
}

Result<Value> slice(const BuiltinCall& call) {
  if (call[0].is_array()) {
    return base::fail(
        "`slice` cuts text — cut an array with `a[start..stop]`, the syntax a value with axes "
        "carries");
  }
  std::int64_t start = TRY(want_position("start", call[1]));
  std::int64_t stop = call[2].is_absent() ? INT64_MAX : TRY(want_position("stop", call[2]));
  return map_strings(
      call, [=](std::string_view text) { return std::string(char_slice(text, start, stop)); });
}

Result<Value> trim(const BuiltinCall& call) {
  return map_strings(call, [](std::string_view text) { return std::string(base::trim(text)); });
}

Result<Value> lpad(const BuiltinCall& call) {
  if (!call[1].is_int() || call[1].as_int() < 0) {
    return base::fail(
        "`{}`: width (how many characters the result has at least) must be a non-negative Int; "
        "this argument is {}",
        call.name, given(call[1]));
  }
  auto width = static_cast<std::size_t>(call[1].as_int());
  std::string_view fill = TRY(want_fill(call.name, call[2]));
  TRY(base::checked_size("this text", {items_of(call[0]).size(), width}, fill.size()));
  return map_strings(call, [&](std::string_view text) {
    std::string padded = base::repeat(fill, base::saturating_sub(width, base::utf8::count(text)));
    padded.insert(call.builtin == BuiltinId::LPad ? padded.size() : 0, text);
    return padded;
  });
}

Result<Value> contains(const BuiltinCall& call) {
  std::string_view whole = TRY(want_str(call.name, "the string tested must be one Str", call[0]));
  std::string_view part = TRY(want_str(call.name, "the text looked for must be a Str", call[1]));
  if (call.builtin == BuiltinId::StartsWith) return Value::boolean(whole.starts_with(part));
  if (call.builtin == BuiltinId::EndsWith) return Value::boolean(whole.ends_with(part));
  return Value::boolean(whole.contains(part));
}

Result<Value> refuse(const BuiltinCall& call) {
  return base::Failure(TRY(want_str(call.name, "`message` must be a Str", call[0])));
}

}  // namespace sorvel_eval::builtins::text
