#include "sorvel/present/literal.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <utility>

#include "base/text.h"
#include "base/utf8.h"
#include "sorvel/syntax/concrete.h"
#include "sorvel/syntax/lexer.h"
#include "sorvel/syntax/parser.h"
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

/// Unless `escapes_tabs`, a tab is written as it is, which a reader sees in a text of one line.
std::string escaped_string(std::string_view text, bool escapes_tabs) {
  std::string out = "\"";
  for (std::size_t at = 0; at < text.size();) {
    base::utf8::Char next = base::utf8::decode(text, at);
    std::string_view written = text.substr(at, next.bytes);
    at += next.bytes;
    if (next.code == '\n' || (next.code == '\t' && escapes_tabs)) {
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
  return raw ? base::format("{0}\n{1}{0}", fence, text) : escaped_string(text, text.contains('\n'));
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
    keys.push_back(map_key(key));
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
    case ElemKind::Real:
    case ElemKind::Int:
    case ElemKind::Bool:
    case ElemKind::Vec:
    case ElemKind::Color:
    case ElemKind::Complex:
    case ElemKind::Mat:
    case ElemKind::Form:
    case ElemKind::Metric: return std::nullopt;
  }
  std::unreachable();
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

std::string one_line_string(std::string_view text) { return escaped_string(text, true); }

std::string map_key(std::string_view key) {
  return is_name(key) ? std::string(key) : "(" + escaped_string(key, key.contains('\n')) + ")";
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

// Saves values into the text of a document, in place of the initial values of its ports.

namespace {

using norlith::tree::Node;

/// The port declaration whose keyword stands in `line`, a view into the tree's own source.
std::optional<Node> declaration_in(Node node, std::string_view line) {
  std::size_t from = line.data() - node.source().data();
  std::size_t to = from + line.size();
  if (node.end() <= from || node.start() >= to) return std::nullopt;
  if (node.is("port_declaration") && node.child("kind")->start() >= from) {
    // The node may open with a comment on this line, and its keyword come later.
    if (node.child("kind")->start() < to) return node;
  }
  for (Node child : node.children()) {
    if (std::optional<Node> found = declaration_in(child, line)) return found;
  }
  return std::nullopt;
}

/// The bytes from a declaration's `=` up to what stays of the last line of its value.
struct Region {
  std::size_t start;
  std::size_t end;
  bool before_comment;
  std::size_t name_end;  ///< Where a stated fiber goes, in a head that states none.
  bool states_fiber;
};

Region value_region(Node declaration) {
  std::size_t start = 0;
  for (Node child : declaration.children()) {
    if (!child.named() && child.text() == "=") start = child.start();
  }
  std::string_view source = declaration.source();
  std::size_t end =
      std::min(source.find_first_not_of(" \t\r", declaration.child("value")->end()), source.size());
  return {start, end, source.substr(end).starts_with('#'), declaration.child("name")->end(),
          declaration.child("type").has_value()};
}

Result<Region> locate(Node root, std::span<const std::string_view> lines, std::size_t number) {
  if (number == 0) return base::fail("bad line number");
  if (number > lines.size()) return base::fail("declaration line out of range");
  std::string_view line = lines[number - 1];
  if (std::optional<Node> declaration = declaration_in(root, line)) {
    return value_region(*declaration);
  }
  if (!find_bare(line, '=')) return base::fail("no '=' on the declaring line");
  return base::fail("line {} starts no `port` declaration", number);
}

/// Lines move in a rewrite, so a diagnostic is recognised by its message.
Result<> check_no_new_errors(std::vector<ast::Diag> before, const std::vector<ast::Diag>& after) {
  if (after.size() <= before.size()) return {};
  for (const ast::Diag& diag : after) {
    auto known = std::find_if(before.begin(), before.end(), [&diag](const ast::Diag& old) {
      return old.message == diag.message;
    });
    if (known == before.end()) {
      return base::fail("the saved text would not parse — line {}: {}", diag.line, diag.message);
    }
    before.erase(known);
  }
  return {};
}

}  // namespace

std::optional<std::size_t> find_bare(std::string_view text, char wanted) {
  bool in_string = false;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] == '"') {
      in_string = !in_string;
    } else if (in_string && text[at] == '\\') {
      ++at;
    } else if (!in_string && text[at] == wanted) {
      return at;
    }
  }
  return std::nullopt;
}

Result<std::string> rewrite(std::string_view source, std::span<const Write> writes) {
  norlith::parse::Parse parse = parser::parse_source(base::replace_all(source, "\r\n", "\n"));
  std::string_view text = parse.source();
  std::vector<std::string_view> lines = base::lines(text);

  // By line, which is the order of the text.
  std::map<std::size_t, std::pair<Region, const Write*>> edits;
  for (const Write& write : writes) {
    Region region = TRY(locate(parse.tree, lines, write.line));
    if (!write.fiber.empty() && region.states_fiber) {
      return base::fail("line {} states its port's fiber already", write.line);
    }
    edits[write.line] = {region, &write};
  }

  std::string saved;
  std::size_t copied = 0;
  for (const auto& [line, edit] : edits) {
    const auto& [region, write] = edit;
    // A declaration inside a value that was just replaced has gone with it.
    if (region.start < copied) continue;
    std::size_t start = write->fiber.empty() ? region.start : region.name_end;
    std::string head = write->fiber.empty() ? "" : base::format(": {} ", write->fiber);
    base::append(saved, "{}{}= {}{}", text.substr(copied, start - copied), head, write->text,
                 region.before_comment ? "   " : "");
    copied = region.end;
  }
  saved += text.substr(copied);

  TRY(check_no_new_errors(parser::lower_document(parse).diags,
                          parser::parse_document(saved).diags));
  return saved;
}

}  // namespace sorvel::literal
