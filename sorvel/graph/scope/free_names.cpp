#include "sorvel/graph/scope/free_names.h"

#include <algorithm>

#include "base/contains.h"
#include "base/match.h"

namespace sorvel::graph::scope {
namespace {

using ast::Expr;
using Names = std::vector<std::string_view>;

/// Recurses as deep as the syntax tree is high, which the parser bounds. A chain is as long as a
/// line may be, so its spine is walked by loops: the links of `a + b + c …` from the innermost
/// out, and a form that ends in an operand of its own kind, `- - x` or `if … else if …`, along
/// that last operand.
class Collector {
 public:
  explicit Collector(Names& names) : names_(names) {}

  void read(const Expr& expr) {
    for (const Expr* next = &expr; next;) next = read_head(*next);
  }

 private:
  /// Reads `expr` but for the operand that it ends with, and answers that operand; null when
  /// nothing is left to read.
  const Expr* read_head(const Expr& expr) {
    return base::match(
        expr.form, [&](const Expr::Binary&) { return read_chain(expr); },
        [&](const Expr::Join&) { return read_chain(expr); },
        [&](const Expr::But&) { return read_chain(expr); },
        [&](const Expr::Index& e) {
          return ast::chain_left(expr) ? read_chain(expr) : read_tail(e);
        },
        [&](const auto& form) { return read_tail(form); });
  }

  const Expr* read_chain(const Expr& outermost) {
    std::vector<const Expr*> links = ast::chain_links(outermost);
    read(*ast::chain_left(*links.back()));
    for (std::size_t i = links.size(); --i > 0;) {
      if (const Expr* rest = read_link(*links[i])) read(*rest);
    }
    return read_link(outermost);
  }

  /// Reads a link of a chain but for its first operand and the operand that it ends with, which
  /// it answers.
  const Expr* read_link(const Expr& link) {
    if (const auto* binary = std::get_if<Expr::Binary>(&link.form)) return binary->right.get();
    if (const auto* join = std::get_if<Expr::Join>(&link.form)) return join->right.get();
    if (const auto* but = std::get_if<Expr::But>(&link.form)) return but->override.get();
    read(std::get<Expr::Index>(link.form).slices);
    return nullptr;
  }

  const Expr* read_tail(const Expr::Line& e) { return e.expr.get(); }
  const Expr* read_tail(const Expr::UnaryPlus& e) { return e.operand.get(); }
  const Expr* read_tail(const Expr::UnaryMinus& e) { return e.operand.get(); }
  const Expr* read_tail(const Expr::Not& e) { return e.operand.get(); }
  const Expr* read_tail(const Expr::Component& e) { return e.value.get(); }
  const Expr* read_tail(const Expr::Conditional& e) {
    read_all(e.condition, e.consequence);
    return e.alternative.get();
  }
  template <class Form>
  const Expr* read_tail(const Form& form) {
    read(form);
    return nullptr;
  }

  void read(const ast::ExprPointer& expr) {
    if (expr) read(*expr);
  }
  template <class Part>
  void read(const std::vector<Part>& parts) {
    for (const Part& part : parts) read(part);
  }
  template <class... Parts>
  void read_all(const Parts&... parts) {
    (read(parts), ...);
  }
  template <class... Parts>
  void read_under(const Names& bound, const Parts&... parts) {
    std::size_t first = names_.size();
    read_all(parts...);
    auto is_bound = [&](std::string_view name) { return base::contains(bound, name); };
    names_.erase(std::remove_if(names_.begin() + first, names_.end(), is_bound), names_.end());
  }

  void read(const Expr::Int&) {}
  void read(const Expr::Real&) {}
  void read(const Expr::Boolean&) {}
  void read(const Expr::None&) {}
  void read(const Expr::String&) {}
  void read(const Expr::Identifier& e) { names_.push_back(e.name); }
  void read(const Expr::List& e) { read(e.items); }
  void read(const Expr::TemplateString& e) { read(e.pieces); }
  void read(const Expr::Range& e) { read_all(e.start, e.end); }
  void read(const Expr::Product& e) { read(e.components); }
  void read(const Expr::SiteProduct& e) { read(e.entries); }
  void read(const Expr::VariantCall& e) { read(e.arguments); }
  void read(const Expr::Match& e) { read_all(e.scrutinee, e.arms, e.otherwise); }
  void read(const Expr::Described& e) { read(e.value); }
  void read(const Expr::Absent& e) { read(e.value); }
  void read(const Expr::Index& e) { read_all(e.target, e.slices); }
  void read(const Expr::Config& e) { read_all(e.target, e.config); }
  void read(const Expr::Map& e) { read(e.entries); }
  void read(const Expr::MapItems& e) { read(e.items); }
  void read(const Expr::Payload& e) { read_all(e.target, e.body); }
  void read(const Expr::Body& e) { read(e.body); }
  void read(const Expr::With& e) { read_all(e.target, e.control); }
  void read(const Expr::Tap& e) { read_all(e.configs, e.locals, e.writes); }
  void read(const Expr::Writes& e) { read_all(e.head, e.locals, e.writes); }
  void read(const Expr::Fold& e) { read(*e.fold); }
  void read(const Expr::For& e) { read(*e.header); }

  void read(const Expr::Call& call) {
    names_.push_back(call.function);
    read(call.arguments);
  }
  void read(const Expr::PrimedCall& call) {
    names_.push_back(call.function);
    read(call.arguments);
  }

  void read(const ast::NamedExpr& named) { read(named.value); }
  void read(const ast::MarkedArgument& argument) { read(argument.value); }
  void read(const ast::Local& local) { read(local.value); }
  void read(const ast::Body& body) { read_all(body.locals, body.items); }
  void read(const ast::SiteEntry& entry) { read_all(entry.coordinates, entry.value); }

  void read(const ast::Piece& piece) {
    if (const auto* hole = piece.as<ast::Piece::Hole>()) read(hole->expr);
  }
  void read(const ast::Slice& slice) {
    if (const auto* at = slice.as<ast::Slice::At>()) read(at->expr);
    if (const auto* range = slice.as<ast::Slice::Range>()) read_all(range->start, range->end);
  }
  void read(const ast::MapItem& item) {
    if (const auto* entry = item.as<ast::MapItem::Entry>()) read_all(entry->key, entry->value);
    if (const auto* walk = item.as<ast::MapItem::Walk>()) read(*walk);
  }

  void read(const ast::MatchArm& arm) {
    Names bound;
    arm.pattern.collect_names(bound);
    read_under(bound, arm.body);
  }

  void read(const ast::ForAst& header) {
    Names bound;
    for (const ast::Pattern& binder : header.binders) binder.collect_names(bound);
    read(header.collection);
    if (const auto* clauses = header.body.as<ast::ForBody::Clauses>()) {
      for (const ast::Clause& clause : *clauses) read(clause.space);
      for (const ast::Clause& clause : *clauses) read_under(bound, clause.body);
    } else {
      read_under(bound, *header.body.as<ast::ForBody::Body>());
    }
  }

  void read(const ast::FoldAst& fold) {
    Names bound = {fold.accumulator};
    read(fold.seed);
    if (fold.driver) {
      bound.push_back(fold.driver->element);
      read(fold.driver->sequence);
    }
    read(fold.configs);
    read_under(bound, fold.guard, fold.body);
  }

  Names& names_;
};

}  // namespace

Names free_names(const Expr& expr) {
  Names names;
  Collector(names).read(expr);
  return names;
}

}  // namespace sorvel::graph::scope
