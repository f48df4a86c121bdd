#include "sorvel/present/literal.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/text.h"
#include "base/utf8.h"
#include "sorvel/syntax/lexer.h"
#include "sorvel/value/fmt.h"
#include "sorvel/value/map.h"
#include "sorvel/value/text.h"

namespace sorvel::literal {
namespace {

using value::ArrayData;
using value::Elem;
using value::ElemKind;
using value::Value;
using value::ValueKind;

using Literal = std::optional<std::string>;

/// Makes a display text that holds only Ints read back. The least Int has no literal of its own,
/// since its magnitude is out of range before the sign applies.
std::string integers(std::string_view display) {
  return base::replace_all(display, "-9223372036854775808", "(-9223372036854775807 - 1)");
}

/// A control character that a terminal may take for a command. A tab and a line feed are text.
bool commands(char32_t code) {
  return base::utf8::is_control(code) && code != '\t' && code != '\n';
}

bool holds_commands(std::string_view text) {
  for (char32_t code : base::utf8::Chars(text)) {
    if (commands(code)) return true;
  }
  return false;
}

std::string escaped_string(std::string_view text) {
  bool spans_lines = text.contains('\n');
  std::string out = "\"";
  for (std::size_t at = 0; at < text.size();) {
    base::utf8::Char next = base::utf8::decode(text, at);
    std::string_view written = text.substr(at, next.bytes);
    at += next.bytes;
    if (next.code == '\n' || (next.code == '\t' && spans_lines)) {
      out += next.code == '\n' ? "\\n" : "\\t";
    } else if (commands(next.code)) {
      base::append(out, "\\u{{{:x}}}", static_cast<std::uint32_t>(next.code));
    } else {
      if (next.code == '"' || next.code == '\\') out += '\\';
      out += written;
    }
  }
  return out + '"';
}

std::string string_literal(std::string_view text) {
  constexpr std::string_view fence = R"(""")";
  // Raw text holds no command, nor so a carriage return, which would be lost before a line feed
  // when the document is next rewritten.
  bool raw = text.contains('\n') && !holds_commands(text) && !text.contains(fence) &&
             !text.ends_with('"') && lexer::common_indent(text).empty();
  return raw ? base::format("{0}\n{1}{0}", fence, text) : escaped_string(text);
}

bool is_name(std::string_view text) {
  auto in_name = [](char byte) {
    return byte == '_' || base::utf8::is_ascii_letter(byte) || base::utf8::is_ascii_digit(byte);
  };
  return !text.empty() && !base::utf8::is_ascii_digit(text.front()) &&
         std::all_of(text.begin(), text.end(), in_name) && !lexer::is_keyword(text);
}

/// The literals of `items` between `open` and `close`, each after its label when there are labels.
Literal sequence(std::string open, std::span<const Value> items, std::string_view close,
                 std::span<const std::string> labels = {}) {
  std::string text = std::move(open);
  for (std::size_t i = 0; i < items.size(); ++i) {
    Literal item = value_literal(items[i]);
    if (!item) return std::nullopt;
    if (i > 0) text += ", ";
    if (!labels.empty()) text.append(labels[i]).append(": ");
    text += *item;
  }
  return text.append(close);
}

Literal map_literal(const value::MapVal& map) {
  std::vector<std::string> keys;
  std::vector<Value> values;
  for (auto& [key, held] : map.iter()) {
    keys.push_back(is_name(key) ? key : "(" + escaped_string(key) + ")");
    values.push_back(std::move(held));
  }
  return sequence("{", values, "}", keys);
}

std::string call(std::string_view name, std::span<const double> numbers) {
  return base::format("{}({})", name, base::join(numbers, ", ", fmt::round_trip));
}

/// The builtin that makes a site of `fiber` from its numbers, where there is one.
std::optional<std::string_view> number_constructor(const Elem& fiber) {
  if (fiber.is_vec_of(ElemKind::Real)) return "vec";
  if (fiber.is(ElemKind::Complex)) return "complex";
  return std::nullopt;
}

Literal product_literal(const ArrayData& site) {
  const value::ProductDef& product = *site.elem().product_def();
  std::vector<std::string> names;
  if (product.ctor.empty()) {
    for (const value::Field& field : product.fields) names.push_back(field.name);
  }
  return sequence(product.ctor + "(", value::fields_of(site), ")", names);
}

Literal sum_literal(const ArrayData& site) {
  const value::SumDef& sum = *site.elem().sum_def();
  auto index = static_cast<std::size_t>(site.int_at(0));
  if (index >= sum.variants.size()) return std::nullopt;
  const value::Field& variant = sum.variants[index];
  Value payload = Value::array(site.part(variant.fiber, sum.offset(index)));
  std::string head = sum.ctor.empty() ? site.elem().fmt() : sum.ctor;
  return sequence(head + "(", {&payload, 1}, ")", {&variant.name, 1});
}

Literal affine_literal(const ArrayData& site) {
  const value::AffineDef& affine = *site.elem().affine_def();
  ArrayData inner = site.part(affine.module, 0);
  if (affine.module.is(ElemKind::Product)) {
    return sequence(affine.ctor + "(", value::fields_of(inner), ")");
  }
  if (affine.module.is(ElemKind::Int)) return integers(value::affine_call(affine.ctor, inner));
  return call(affine.ctor, inner.samples_owned());
}

Literal site_literal(const ArrayData& site, std::span<const double> numbers) {
  if (auto constructor = number_constructor(site.elem())) return call(*constructor, numbers);
  switch (site.elem().kind()) {
    case ElemKind::Rational:
    case ElemKind::Site:
    case ElemKind::Extent: return integers(Value::array(site).fmt());
    case ElemKind::SO2: return value::rot2_call(turn, numbers[0], numbers[1]);
    case ElemKind::SO3: return value::rot3_call(turn, site.quat_at(0));
    case ElemKind::Product: return product_literal(site);
    case ElemKind::Sum: return sum_literal(site);
    case ElemKind::Affine: return affine_literal(site);
    default: return std::nullopt;
  }
}

Literal array_literal(const ArrayData& field) {
  // Settled before any number is read, so that a large field is refused without a copy or a fetch.
  std::optional<std::string_view> constructor = number_constructor(field.elem());
  bool listable = field.rank() == 1 && field.count() > 0 && field.start().empty() && constructor;
  if (field.rank() > 0 && !listable) return std::nullopt;

  std::vector<double> numbers = field.samples_owned();
  if (!std::all_of(numbers.begin(), numbers.end(), [](double x) { return std::isfinite(x); })) {
    return std::nullopt;
  }
  if (field.rank() == 0) return site_literal(field, numbers);

  std::size_t width = field.elem().dim();
  std::string text = "array([";
  for (std::size_t site = 0; site < field.count(); ++site) {
    if (site > 0) text += ", ";
    text += call(*constructor, std::span(numbers).subspan(site * width, width));
  }
  return text + "])";
}

double decade(double x) { return std::floor(std::log10(std::abs(x))); }

}  // namespace

Literal value_literal(const Value& value) {
  switch (value.kind()) {
    case ValueKind::Int:
    case ValueKind::Range:
    case ValueKind::Rel: return integers(value.fmt());
    case ValueKind::Real:
      if (!std::isfinite(value.as_real())) break;
      return fmt::round_trip(value.as_real());
    case ValueKind::Bool:
    case ValueKind::None: return value.fmt();
    case ValueKind::Str: return string_literal(value.as_str());
    case ValueKind::Array: return array_literal(value.as_array());
    case ValueKind::List: return sequence("[", value.as_list(), "]");
    case ValueKind::Frame: {
      const Value ends[] = {Value::real(value.as_frame().lo), Value::real(value.as_frame().hi)};
      return sequence("[", ends, "]");
    }
    case ValueKind::Map: return map_literal(value.as_map());
    case ValueKind::View:
    case ValueKind::Absent: break;
  }
  return std::nullopt;
}

std::optional<std::string> durable_refusal(std::string_view port, const Value& value) {
  if (value_literal(value)) return std::nullopt;
  return base::format(
      "a durable port must hold a value with a literal form, the text a write rewrites its "
      "declaring line to; the port `{0}` holds {1}, which has none — declare it `state {0} = …`",
      port, value.type_name());
}

double round_display(double x, double scale) {
  if (!std::isfinite(x) || !std::isfinite(scale) || scale == 0) return x;
  double decimals = 4 - decade(scale);
  if (x != 0) decimals = std::max(decimals, 3 - decade(x));
  auto digits = static_cast<unsigned>(std::clamp(decimals, 0.0, 15.0));
  return base::parse_real(fmt::fixed(x, digits)).value_or(x);
}

std::string turn(double angle) {
  return fmt::round_trip(round_display(angle, 2 * std::numbers::pi));
}

}  // namespace sorvel::literal
