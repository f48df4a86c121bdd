#include "tests/syntax/show.h"

#include "base/format.h"
#include "base/match.h"
#include "base/text.h"

namespace sorvel::ast {
namespace {

using ast::show;
using base::format;

template <class T>
std::string show(const std::vector<T>& items);
template <class T>
std::string show(const std::optional<T>& item);

std::string show(std::string_view text) { return std::string(text); }
std::string show(const std::string& text) { return text; }
std::string show(const char* text) { return text; }
std::string show(const Pattern& pattern) { return to_string(pattern); }
std::string show(const TypeAst& type) { return to_string(type); }
std::string show(const ProtoAst& proto) { return ":" + to_string(proto); }
std::string show(const Body& body);

/// The parts that are not empty, with blanks between them.
template <class... Parts>
std::string row(const Parts&... parts) {
  std::vector<std::string> texts = {show(parts)...};
  std::erase(texts, "");
  return base::join(texts, " ");
}

std::string flag(bool set, const char* word) { return set ? word : ""; }
std::string labelled(const char* label, const ExprPointer& expr) {
  return expr ? label + show(expr) : "";
}
std::string quoted(std::string_view text) { return format("'{}'", text); }
std::string doc(const std::optional<std::string>& text) { return text ? quoted(*text) : ""; }

std::string show(const NamedExpr& named) { return named.name + "=" + show(named.value); }
std::string show(const TypeMember& member) { return member.name + ":" + show(member.type); }
std::string show(const MarkedArgument& slot) {
  return std::string(slot.marks, ':') + show(slot.value);
}
std::string show(const SiteEntry& entry) {
  return format("[{}]={}", show(entry.coordinates), show(entry.value));
}
std::string show(const MatchArm& arm) {
  return format("[{}]", row(arm.variant, arm.pattern, arm.body));
}
std::string show(const Clause& clause) {
  return format("in@{} {} {}", clause.line, show(clause.space), show(clause.body));
}

std::string show(const Local& local) {
  return format("{}{}{}:={};", flag(local.state, "state "), show(local.pattern), show(local.fiber),
                show(local.value));
}

std::string show(const Body& body) { return format("{{{}}}", row(body.locals, body.items)); }

std::string show(const ForAst& header) {
  std::string body = base::match(header.body.form, [](const auto& form) { return show(form); });
  return format("({})",
                row(header.each ? "each" : "for", header.binders, "in", header.collection, body));
}

std::string show(const MapItem& item) {
  if (const auto* walk = item.as<MapItem::Walk>()) return show(*walk);
  return show(item.as<MapItem::Entry>()->key) + "=" + show(item.as<MapItem::Entry>()->value);
}

std::string show(const Piece& piece) {
  if (const auto* text = piece.as<Piece::Text>()) return quoted(text->text);
  const auto& [expr, spec] = *piece.as<Piece::Hole>();
  if (!spec) return show(expr);
  return format(
      "{}:{}{}", show(expr), spec->digits ? format(".{}", *spec->digits) : "",
      flag(spec->notation == Notation::Sci, "sci") + flag(spec->notation == Notation::Eng, "eng"));
}

std::string show(const Slice& slice) {
  if (const auto* at = slice.as<Slice::At>()) return show(at->expr);
  const auto& [start, end, inclusive] = *slice.as<Slice::Range>();
  return show(start) + (inclusive ? "..=" : "..") + show(end);
}

std::string show(const Read& read) {
  return base::match(
      read.form, [](const Read::Component& r) { return "." + r.key; },
      [](const Read::Site& r) { return format("#{}", r.axis); },
      [](const Read::Constructor& r) { return format("{}#{}", r.head, r.position); },
      [](const Read::Key& r) { return format("[{}]", r.key); });
}

std::string show(const ConstructorHead& head) { return format("{}/{}", head.name, head.arity); }
std::string show(const ParamAst& param) {
  return param.text + show(param.fiber) + labelled("=", param.default_);
}
std::string show(const HoleParam& param) { return param.name + show(param.fiber); }

std::string show(const HoleAst& hole) {
  return hole.name + (hole.params ? format("({})", show(*hole.params)) : "") + show(hole.fiber) +
         labelled("=", hole.default_);
}

std::string show(const Item& item) {
  std::string kind = base::match(
      item.kind.form, [](const ItemKind::Port&) { return row("port"); },
      [](const ItemKind::State&) { return row("state"); },
      [](const ItemKind::Binding&) { return row(""); },
      [](const ItemKind::Function& k) { return row(format("({})", show(k.params)), k.config); },
      [](const ItemKind::Fiber& k) {
        return row(k.sum ? "sum" : "fiber", k.param, k.shape, k.module);
      },
      [](const ItemKind::PatternBinding& k) { return row("reads", k.reads, k.heads); });
  return row(format("{}:", item.line), item.name, kind, item.stated, "=", item.value,
             doc(item.doc));
}

std::string show(const UseAst& use) {
  const auto* path = use.target.as<UseTarget::Path>();
  std::string imports;
  if (use.imports)
    imports = use.imports->as<Imports::All>()
                  ? "*"
                  : format("{{{}}}", show(use.imports->as<Imports::Names>()->names));
  return row(format("{}: use", use.line),
             path ? quoted(path->path) : use.target.as<UseTarget::Namespace>()->name, imports,
             use.alias, use.holes);
}

template <class T>
std::string show(const std::vector<T>& items) {
  return base::join(items, " ", [](const T& item) { return show(item); });
}

template <class T>
std::string show(const std::optional<T>& item) {
  return item ? show(*item) : "";
}

template <class... Parts>
std::string list(const Parts&... parts) {
  return "(" + row(parts...) + ")";
}

std::string key(const value::CompKey& key) {
  if (key.name()) return quoted(*key.name());
  return base::join(*key.positions(), ",", [](std::size_t i) { return std::to_string(i); });
}

std::string fold(const FoldAst& fold) {
  return list(fold.reduce ? "reduce" : "fold", fold.accumulator, fold.seed,
              fold.driver ? row("for", fold.driver->element, fold.driver->sequence) : "",
              labelled("while ", fold.guard), fold.configs, fold.body);
}

}  // namespace

std::string show(const ExprPointer& expr) {
  if (!expr) return "";
  return base::match(
      expr->form, [](const Expr::Line& e) { return format("@{}:{}", e.line, show(e.expr)); },
      [](const Expr::Int& e) { return format("{}", e.value); },
      [](const Expr::Real& e) { return format("{}r", e.value); },
      [](const Expr::Boolean& e) { return format("#{}", e.value); },
      [](const Expr::None&) { return show("#none"); },
      [](const Expr::String& e) { return quoted(e.text); },
      [](const Expr::Identifier& e) { return e.name; },
      [](const Expr::List& e) { return format("[{}]", show(e.items)); },
      [](const Expr::UnaryPlus& e) { return list("+", e.operand); },
      [](const Expr::UnaryMinus& e) { return list("-", e.operand); },
      [](const Expr::Not& e) { return list("not", e.operand); },
      [](const Expr::Binary& e) { return list(spelling(e.op), e.left, e.right); },
      [](const Expr::Join& e) { return list("<>", e.left, e.right); },
      [](const Expr::TemplateString& e) { return list("text", e.pieces); },
      [](const Expr::Range& e) { return list(e.inclusive ? "..=" : "..", e.start, e.end); },
      [](const Expr::Conditional& e) {
        return list("if", e.condition, e.consequence, e.alternative);
      },
      [](const Expr::Call& e) { return list(e.function, e.arguments); },
      [](const Expr::Product& e) { return list("product", e.components); },
      [](const Expr::SiteProduct& e) { return list("sites", e.entries); },
      [](const Expr::VariantCall& e) {
        return list("variant", base::match(e.head.form, [](const auto& h) { return show(h); }),
                    e.arguments);
      },
      [](const Expr::Match& e) {
        return list("match", e.scrutinee, e.arms, labelled("else ", e.otherwise));
      },
      [](const Expr::Described& e) { return list("described", e.value, e.fiber); },
      [](const Expr::PrimedCall& e) {
        return list(format("{}'{}", e.function, e.order), e.arguments);
      },
      [](const Expr::Absent& e) { return list("?", e.value); },
      [](const Expr::Index& e) { return list("index", e.target, e.slices); },
      [](const Expr::Component& e) { return list("of", key(e.key), e.value); },
      [](const Expr::Config& e) { return list(format("config@{}", e.line), e.target, e.config); },
      [](const Expr::Map& e) { return list("map", e.entries); },
      [](const Expr::MapItems& e) { return list("items", e.items); },
      [](const Expr::Payload& e) { return list("payload", e.target, e.body); },
      [](const Expr::Body& e) { return show(e.body); },
      [](const Expr::With& e) { return list("with", e.target, e.control); },
      [](const Expr::But& e) { return list("but", e.target, e.override); },
      [](const Expr::Tap& e) { return list("tap", e.configs, e.locals, e.writes); },
      [](const Expr::Writes& e) { return list("writes", e.head, e.locals, e.writes); },
      [](const Expr::Fold& e) { return fold(*e.fold); },
      [](const Expr::For& e) { return show(*e.header); });
}

std::string show(const Document& document) {
  std::vector<std::string> lines;
  if (document.doc) lines.push_back(doc(document.doc));
  for (const UseAst& use : document.uses) lines.push_back(show(use));
  for (const ModuleAst& m : document.modules) {
    lines.push_back(row(format("{}: module", m.line), m.name, m.holes, doc(m.doc)));
    for (const Item& item : m.items) lines.push_back("  " + show(item));
  }
  for (const Item& item : document.items) lines.push_back(show(item));
  for (const AgentAst& a : document.agents) {
    lines.push_back(row(format("{}: every", a.line), a.period, labelled("while ", a.guard),
                        doc(a.guard_text), a.configs, a.locals, a.writes, doc(a.doc)));
  }
  return base::join(lines, "\n");
}

}  // namespace sorvel::ast
