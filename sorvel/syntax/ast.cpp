#include "sorvel/syntax/ast.h"

#include <algorithm>
#include <functional>
#include <utility>

#include "base/format.h"
#include "base/function_ref.h"
#include "base/match.h"
#include "base/text.h"
#include "base/utf8.h"

namespace sorvel::ast {

// ---- Written types ------------------------------------------------------------------------------

bool TypeAst::Named::operator==(const Named&) const = default;
bool TypeAst::Product::operator==(const Product&) const = default;
bool TypeAst::Sum::operator==(const Sum&) const = default;
bool TypeAst::operator==(const TypeAst&) const = default;
bool TypeArg::operator==(const TypeArg&) const = default;
bool TypeMember::operator==(const TypeMember&) const = default;
bool ProtoAst::operator==(const ProtoAst&) const = default;

namespace {

constexpr std::size_t tab_stop = 4;

/// The characters that a quote keeps of a long line.
constexpr std::size_t quoted_characters = 100;

/// The part of a line that a quote keeps, and whether it was cut before or after that part.
struct Window {
  std::string_view kept;
  bool cut_before = false;
  bool cut_after = false;
};

/// At most `quoted_characters` of `line`, with the byte at `focus` near their middle where the
/// line allows.
Window window_of(std::string_view line, std::size_t focus) {
  if (line.size() <= quoted_characters) return {line};
  const std::size_t total = base::utf8::count(line);
  if (total <= quoted_characters) return {line};
  const std::size_t focus_at = base::utf8::count(line.substr(0, focus));
  const std::size_t first =
      std::min(focus_at - std::min(focus_at, quoted_characters / 2), total - quoted_characters);
  const std::size_t start = base::utf8::prefix(line, first).size();
  std::string_view kept = base::utf8::prefix(line.substr(start), quoted_characters);
  return {kept, start > 0, start + kept.size() < line.size()};
}

void instantiate(TypeAst& type, const TypeAst& parameter, std::uint64_t width) {
  auto instantiate_members = [&](std::vector<TypeMember>& members) {
    for (TypeMember& member : members) instantiate(member.type, parameter, width);
  };
  base::match(
      type.form,
      [&](TypeAst::Named& named) {
        for (TypeArg& arg : named.args) {
          TypeAst* inner = std::get_if<TypeArg::Type>(&arg.form);
          if (inner && *inner == parameter) {
            arg.form = width;
          } else if (inner) {
            instantiate(*inner, parameter, width);
          }
        }
      },
      [&](TypeAst::Product& product) { instantiate_members(product.components); },
      [&](TypeAst::Sum& sum) { instantiate_members(sum.variants); });
}

std::string argument_text(const TypeArg& arg) {
  if (const auto* type = arg.as<TypeArg::Type>()) return to_string(*type);
  return std::to_string(*arg.as<TypeArg::Width>());
}

std::string members_text(const std::vector<TypeMember>& members, std::string_view separator) {
  return base::format("({})", base::join(members, separator, [](const TypeMember& member) {
                        return base::format("{}: {}", member.name, to_string(member.type));
                      }));
}

}  // namespace

TypeAst TypeAst::instantiated(std::string_view parameter, std::uint64_t width) const {
  TypeAst copy = *this;
  instantiate(copy, TypeAst{Named{std::string(parameter), {}}}, width);
  return copy;
}

std::string to_string(const TypeAst& type) {
  return base::match(
      type.form,
      [](const TypeAst::Named& named) {
        if (named.args.empty()) return named.name;
        return base::format("{}<{}>", named.name, base::join(named.args, ", ", argument_text));
      },
      [](const TypeAst::Product& product) { return members_text(product.components, ", "); },
      [](const TypeAst::Sum& sum) { return members_text(sum.variants, " | "); });
}

std::string to_string(const ProtoAst& proto) {
  return to_string(proto.fiber) + (proto.or_none ? "|None" : "");
}

// ---- Patterns -----------------------------------------------------------------------------------

namespace {

/// Visits the direct sub-patterns from left to right, each with the read that leads to it.
void for_each_part(const Pattern& pattern,
                   base::FunctionRef<void(const Pattern&, const Read&)> visit) {
  if (const auto* site = pattern.as<Pattern::Site>()) {
    for (std::size_t i = 0; i < site->axes.size(); ++i) visit(site->axes[i], {Read::Site{i}});
  } else if (const auto* constructor = pattern.as<Pattern::Constructor>()) {
    for (std::size_t i = 0; i < constructor->args.size(); ++i) {
      visit(constructor->args[i], {Read::Constructor{constructor->head, i}});
    }
  } else if (const auto* named = pattern.as<Pattern::Named>()) {
    for (const auto& [key, part] : named->components) visit(part, {Read::Component{key}});
  } else if (const auto* map = pattern.as<Pattern::Map>()) {
    for (const auto& [key, part] : map->entries) visit(part, {Read::Key{key}});
  }
}

void collect_paths(const Pattern& pattern, std::vector<Read>& reads, std::vector<NamePath>& paths) {
  if (const auto* name = pattern.as<Pattern::Name>()) paths.push_back({name->name, reads});
  for_each_part(pattern, [&](const Pattern& part, const Read& read) {
    reads.push_back(read);
    collect_paths(part, reads, paths);
    reads.pop_back();
  });
}

std::string positional_text(std::string_view head, const std::vector<Pattern>& parts) {
  auto part_text = [](const Pattern& part) { return to_string(part); };
  return base::format("{}({})", head, base::join(parts, ", ", part_text));
}

std::string component_text(const KeyedPattern& part) {
  return base::format("{}: {}", part.key, to_string(part.pattern));
}

std::string entry_text(const KeyedPattern& entry) {
  const auto* name = entry.pattern.as<Pattern::Name>();
  return name && name->name == entry.key ? entry.key : component_text(entry);
}

}  // namespace

void Pattern::collect_names(std::vector<std::string_view>& names) const {
  if (const auto* name = as<Name>()) names.push_back(name->name);
  for_each_part(*this, [&](const Pattern& part, const Read&) { part.collect_names(names); });
}

void Pattern::collect_heads(std::vector<ConstructorHead>& heads) const {
  if (const auto* constructor = as<Constructor>()) {
    heads.push_back({constructor->head, constructor->args.size()});
  }
  for_each_part(*this, [&](const Pattern& part, const Read&) { part.collect_heads(heads); });
}

std::vector<NamePath> pattern_paths(const Pattern& pattern) {
  std::vector<Read> reads;
  std::vector<NamePath> paths;
  collect_paths(pattern, reads, paths);
  return paths;
}

std::string to_string(const Pattern& pattern) {
  return base::match(
      pattern.form, [](const Pattern::Name& name) { return name.name; },
      [](const Pattern::Wildcard&) { return std::string("_"); },
      [](const Pattern::Site& site) { return positional_text("", site.axes); },
      [](const Pattern::Constructor& call) { return positional_text(call.head, call.args); },
      [](const Pattern::Named& named) {
        return base::format("({})", base::join(named.components, ", ", component_text));
      },
      [](const Pattern::Map& map) {
        return base::format("{{ {} }}", base::join(map.entries, ", ", entry_text));
      });
}

// ---- Expressions --------------------------------------------------------------------------------

std::string_view spelling(BinOp op) {
  static constexpr std::string_view spellings[] = {
      "+", "-", "*", "/", "^", "@", "==", "!=", "<", "<=", ">", ">=", "and", "or"};
  return spellings[std::to_underlying(op)];
}

const Expr::Line* Expr::mark() const { return std::get_if<Line>(&form); }

namespace {

/// Takes the operand of a link of a chain along which the chain nests, or none of any other form.
ExprPointer release_spine(const Expr::Form& form) {
  return std::visit(
      base::Overloaded{
          [](const Expr::Line& e) { return std::move(e.expr); },
          [](const Expr::UnaryPlus& e) { return std::move(e.operand); },
          [](const Expr::UnaryMinus& e) { return std::move(e.operand); },
          [](const Expr::Not& e) { return std::move(e.operand); },
          [](const Expr::Component& e) { return std::move(e.value); },
          [](const Expr::Conditional& e) { return std::move(e.alternative); },
          [](const Expr::Binary& e) { return std::move(e.op == BinOp::Pow ? e.right : e.left); },
          [](const Expr::Join& e) { return std::move(e.left); },
          [](const Expr::Absent& e) { return std::move(e.value); },
          [](const Expr::Index& e) { return std::move(e.target); },
          [](const Expr::Config& e) { return std::move(e.target); },
          [](const Expr::Payload& e) { return std::move(e.target); },
          [](const Expr::With& e) { return std::move(e.target); },
          [](const Expr::But& e) { return std::move(e.target); },
          [](const Expr::Writes& e) { return std::move(e.head); },
          [](const auto&) { return ExprPointer(); }},
      form);
}

}  // namespace

Expr::~Expr() {
  // Only a link that nothing else holds is let go here; a shared one outlives this node.
  ExprPointer link = release_spine(form);
  while (link.use_count() == 1) {
    ExprPointer next = release_spine(link->form);
    link.reset();
    link = std::move(next);
  }
}

const Expr* chain_left(const Expr& expr) {
  if (const auto* binary = std::get_if<Expr::Binary>(&expr.form)) return binary->left.get();
  if (const auto* join = std::get_if<Expr::Join>(&expr.form)) return join->left.get();
  if (const auto* but = std::get_if<Expr::But>(&expr.form)) return but->target.get();
  // A marked target `u?[0]` stands with its subscript, since one guard reads the two together.
  if (const auto* index = std::get_if<Expr::Index>(&expr.form))
    return index->target->as<Expr::Absent>() ? nullptr : index->target.get();
  return nullptr;
}

std::vector<const Expr*> chain_links(const Expr& expr) {
  std::vector<const Expr*> links{&expr};
  while (const Expr* left = chain_left(*links.back())) {
    if (!chain_left(*left)) break;
    links.push_back(left);
  }
  return links;
}

const Expr& Expr::bare() const {
  const Expr* expr = this;
  while (const Line* line = expr->mark()) expr = line->expr.get();
  return *expr;
}

namespace {

std::optional<Pattern> call_pattern(const Expr::Call& call) {
  std::vector<Pattern> parts;
  for (const ExprPointer& argument : call.arguments) {
    std::optional<Pattern> part = expr_pattern(*argument);
    if (!part) return std::nullopt;
    parts.push_back(*std::move(part));
  }
  if (call.function == "site") return Pattern{Pattern::Site{std::move(parts)}};
  return Pattern{Pattern::Constructor{call.function, std::move(parts)}};
}

template <class Form>
std::optional<Pattern> keyed_pattern(const std::vector<NamedExpr>& values) {
  std::vector<KeyedPattern> parts;
  for (const auto& [key, value] : values) {
    std::optional<Pattern> part = expr_pattern(*value);
    if (!part) return std::nullopt;
    parts.push_back({key, *std::move(part)});
  }
  return Pattern{Form{std::move(parts)}};
}

ExprPointer call_expr(std::string head, const std::vector<Pattern>& parts) {
  Expr::Call call{std::move(head), {}};
  for (const Pattern& part : parts) call.arguments.push_back(pattern_expr(part));
  return make_expr(std::move(call));
}

std::vector<NamedExpr> keyed_exprs(const std::vector<KeyedPattern>& parts) {
  std::vector<NamedExpr> values;
  for (const auto& [key, part] : parts) values.push_back({key, pattern_expr(part)});
  return values;
}

}  // namespace

std::optional<Pattern> expr_pattern(const Expr& expr) {
  if (const auto* identifier = expr.as<Expr::Identifier>()) {
    if (identifier->name == "_") return Pattern{Pattern::Wildcard{}};
    if (identifier->name.contains('.')) return std::nullopt;
    return Pattern{Pattern::Name{identifier->name}};
  }
  if (const auto* call = expr.as<Expr::Call>()) return call_pattern(*call);
  if (const auto* product = expr.as<Expr::Product>()) {
    return keyed_pattern<Pattern::Named>(product->components);
  }
  if (const auto* map = expr.as<Expr::Map>()) return keyed_pattern<Pattern::Map>(map->entries);
  return std::nullopt;
}

ExprPointer pattern_expr(const Pattern& pattern) {
  return base::match(
      pattern.form,
      [](const Pattern::Name& name) { return make_expr(Expr::Identifier{name.name}); },
      [](const Pattern::Wildcard&) { return make_expr(Expr::Identifier{"_"}); },
      [](const Pattern::Site& site) { return call_expr("site", site.axes); },
      [](const Pattern::Constructor& call) { return call_expr(call.head, call.args); },
      [](const Pattern::Named& named) {
        return make_expr(Expr::Product{keyed_exprs(named.components)});
      },
      [](const Pattern::Map& map) { return make_expr(Expr::Map{keyed_exprs(map.entries)}); });
}

// ---- Documents ----------------------------------------------------------------------------------

std::vector<Item> component_items(const Pattern& pattern, const ExprPointer& value,
                                  std::size_t line, Span span) {
  std::vector<ConstructorHead> heads;
  pattern.collect_heads(heads);
  std::vector<Item> items;
  for (NamePath& path : pattern_paths(pattern)) {
    ItemKind::PatternBinding binding{std::move(path.reads), std::exchange(heads, {})};
    items.push_back({.name = std::move(path.name),
                     .kind = {std::move(binding)},
                     .value = value,
                     .line = line,
                     .span = span});
  }
  return items;
}

void Written::Kept::keep(const Expr& expr, std::string_view text) {
  entries_.push_back({&expr, texts_.size(), text.size()});
  texts_ += text;
}

Written::Written(Kept kept) : texts_(std::move(kept.texts_)), entries_(std::move(kept.entries_)) {
  auto by_expression = [](const Entry& a, const Entry& b) { return a.expr < b.expr; };
  std::ranges::stable_sort(entries_, by_expression);
  auto repeats = std::ranges::unique(
      entries_, [](const Entry& a, const Entry& b) { return a.expr == b.expr; });
  entries_.erase(repeats.begin(), repeats.end());
}

std::optional<std::string_view> Written::find(const Expr& expr) const {
  auto entry = std::ranges::lower_bound(entries_, &expr, std::less{}, &Entry::expr);
  if (entry == entries_.end() || entry->expr != &expr) return std::nullopt;
  return std::string_view(texts_).substr(entry->start, entry->size);
}

SourceLines::SourceLines(std::string_view source) : source_(source), lines_(base::lines(source)) {}

std::optional<Src> SourceLines::quote(std::size_t line, std::optional<std::size_t> at) const {
  if (line == 0 || line > lines_.size()) return std::nullopt;
  const std::string_view whole = lines_[line - 1];
  const auto line_start = static_cast<std::size_t>(whole.data() - source_.data());
  const bool holds_at = at && *at >= line_start && *at <= line_start + whole.size();
  auto [kept, cut_before, cut_after] = window_of(whole, holds_at ? *at - line_start : 0);
  std::string text = cut_before ? "…" : "";
  std::size_t column = cut_before;
  for (char byte : kept) {
    if (byte == '\t') {
      std::size_t width = tab_stop - column % tab_stop;
      text.append(width, ' ');
      column += width;
    } else {
      text += byte;
      column += !base::utf8::is_continuation(byte);
    }
  }
  if (cut_after) text += "…";
  return Src{std::move(text), line};
}

}  // namespace sorvel::ast
