#include "sorvel/syntax/parser/literals.h"

#include <charconv>

#include "base/text.h"
#include "sorvel/syntax/lexer.h"
#include "sorvel/syntax/parser/lower.h"

namespace sorvel::parser {
namespace {

constexpr std::string_view format_hint =
    "a hole's format states the digits after the point, the notation, or both — `.3`, `sci`, `eng` "
    "and `.3sci` are the whole of it";

std::string escape_text(std::string_view written, bool triple) {
  if (written == "{{" || written == "}}") return std::string(1, written[0]);
  return triple ? std::string(written) : lexer::string_text(written);
}

/// The body of a Map literal whose keys are all bare names.
Expr::Map plain_map(std::vector<MapItem> items) {
  Expr::Map map;
  map.entries.reserve(items.size());
  for (MapItem& item : items) {
    auto& [key, value] = std::get<MapItem::Entry>(item.form);
    map.entries.push_back({key->as<Expr::String>()->text, std::move(value)});
  }
  return map;
}

}  // namespace

std::string digits_of(Node number) {
  std::string digits(number.text());
  std::erase(digits, '_');
  return digits;
}

std::optional<std::uint64_t> whole_number(std::string_view digits) {
  std::uint64_t value = 0;
  const char* last = digits.data() + digits.size();
  auto [end, error] = std::from_chars(digits.data(), last, value);
  if (error != std::errc() || end != last) return std::nullopt;
  return value;
}

std::string string_value(Node node) {
  if (kind_of(node) == "string"_kind)
    return lexer::string_text(node.text().substr(1, node.text().size() - 2));
  std::optional<Node> content = node.child("text"_field);
  return content ? lexer::triple_text(content->text()) : "";
}

Lowered<ExprPointer> LiteralReader::number(Node node) {
  std::string digits = digits_of(node);
  if (digits.find_first_of(".eE") == digits.npos) {
    if (auto value = base::parse_int(digits)) return make_expr(Expr::Int{*value});
  } else if (auto value = base::parse_real(digits)) {
    return make_expr(Expr::Real{*value});
  }
  return context_.refuse(node, "bad number `{}`", digits);
}

Lowered<ExprPointer> LiteralReader::string(Node node) {
  if (kind_of(node) == "string"_kind) {
    if (auto fault = lexer::malformed_escape(node.text()))
      return context_.refuse(node, "{}", *fault);
  }
  return make_expr(Expr::String{string_value(node)});
}

Lowered<ExprPointer> LiteralReader::template_(Node node) {
  bool triple = node.text().starts_with(R"(f""")");
  std::vector<std::string> texts(1);
  std::vector<Piece::Hole> holes;
  for (Node piece : items_of(node)) {
    switch (kind_of(piece)) {
      case "chunk"_kind:
      case "raw_chunk"_kind: texts.back() += piece.text(); break;
      case "escape"_kind:
        if (auto fault = lexer::malformed_escape(piece.text()); fault && !triple)
          return context_.refuse(piece, "{}", *fault);
        texts.back() += escape_text(piece.text(), triple);
        break;
      case "substitution"_kind:
        holes.push_back({TRY(lower_.expressions.expr(piece, "expr"_field))});
        if (std::optional<Node> spec = piece.child("spec"_field))
          holes.back().format = TRY(hole_format(*spec));
        texts.emplace_back();
        break;
      default: unexpected_node("a piece of a tagged literal", piece);
    }
  }
  if (triple) texts = lexer::triple_pieces(texts);

  Expr::TemplateString literal;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    literal.pieces.push_back({Piece::Text{std::move(texts[i])}});
    if (i < holes.size()) literal.pieces.push_back({std::move(holes[i])});
  }
  return make_expr(std::move(literal));
}

Lowered<HoleFormat> LiteralReader::hole_format(Node spec) {
  HoleFormat format;
  std::string_view rest = spec.text().substr(1);
  if (rest.starts_with('.')) {
    auto [end, error] =
        std::from_chars(rest.data() + 1, rest.data() + rest.size(), format.digits.emplace());
    if (error != std::errc())
      return context_.refuse(spec, "`{}` states no digit count after its point; {}", rest,
                             format_hint);
    rest.remove_prefix(end - rest.data());
  }
  if (rest == "sci") {
    format.notation = Notation::Sci;
  } else if (rest == "eng") {
    format.notation = Notation::Eng;
  } else if (!rest.empty()) {
    return context_.refuse(spec, "`{}` is no notation (`sci` and `eng` are the two); {}", rest,
                           format_hint);
  }
  return format;
}

Lowered<ExprPointer> LiteralReader::map_key(Node key) {
  if (kind_of(key) == "computed_key"_kind)
    return lower_.expressions.expr(first_item(key, "a computed key holds an expression"));
  return make_expr(Expr::String{std::string(key.text())});
}

Lowered<ExprPointer> LiteralReader::map_literal(Node node) {
  std::vector<MapItem> items;
  NameSet keys;
  bool computed = false;
  for (Node item : items_of(node)) {
    if (kind_of(item) == "map_walk"_kind) {
      items.push_back({TRY(map_walk(item))});
      computed = true;
      continue;
    }
    Node written = required(item, "key"_field);
    ExprPointer key = TRY(map_key(written));
    if (const auto* known = key->as<Expr::String>(); known && !keys.insert(known->text)) {
      return context_.refuse(item, "`{}` appears twice in one Map", known->text);
    }
    ExprPointer value = TRY(lower_.expressions.expr(item, "value"_field));
    items.push_back({MapItem::Entry{std::move(key), std::move(value)}});
    computed |= kind_of(written) == "computed_key"_kind;
  }
  if (computed) return make_expr(Expr::MapItems{std::move(items)});
  return make_expr(plain_map(std::move(items)));
}

Lowered<ForAst> LiteralReader::map_walk(Node node) {
  ForAst walk{.each = true};
  walk.binders = TRY(lower_.patterns.binders(required(node, "binders"_field)));
  walk.collection = TRY(lower_.expressions.expr(node, "collection"_field));
  Body entries;
  for (Node item : items_of(required(node, "body"_field))) {
    if (kind_of(item) == "map_walk"_kind) {
      return context_.refuse(
          item,
          "a Map literal's walk yields one entry per element, and this walk's body holds a walk — "
          "walk one collection, or state the inner walk's entries in a Map the value holds");
    }
    Node written = required(item, "key"_field);
    if (kind_of(written) != "computed_key"_kind) {
      return context_.refuse(
          item,
          "a walk's entry states its key in parentheses, since a bare name in a Map literal is the "
          "key's own name — `{0}` here would name every entry alike; write `({0}): …`",
          written.text());
    }
    ExprPointer key = TRY(map_key(written));
    ExprPointer value = TRY(lower_.expressions.expr(item, "value"_field));
    entries.items.push_back(make_expr(Expr::List{{std::move(key), std::move(value)}}));
  }
  if (entries.items.size() != 1) {
    return context_.refuse(
        node,
        "a Map literal's walk yields one entry per element; this walk's body holds {} — "
        "write `each k in ks {{ (k): v }}`",
        entries.items.size());
  }
  walk.body = {std::move(entries)};
  return walk;
}

}  // namespace sorvel::parser
