#include "norlith/roster.h"

#include "base/match.h"
#include "norlith/js.h"

namespace norlith::query {
namespace {

using rule::Op;
using rule::Rule;
using Kind = Rule::Kind;

void add_all(TypeSet& set, const auto& more) { set.insert(more.begin(), more.end()); }

bool shows(const Op& op) { return !print::js_parts(op.token, Kind::Seq, {}).empty(); }

bool is_sole_literal(const Rule& rule) {
  bool is_token = rule.kind() == Kind::Token || rule.kind() == Kind::Immediate;
  return is_token ? is_sole_literal(rule.inner()) : rule.kind() == Kind::Literal;
}

/// Walks rules the way the parser builds nodes, inlining hidden definitions.
class Walker {
 public:
  explicit Walker(const rule::Grammar& grammar) : grammar_(grammar) {}

  void walk(const Rule& rule, NodeType& out) {
    if (rule.is_probe()) return;
    switch (rule.kind()) {
      case Kind::Sym:
        if (rule::is_hidden(rule.text())) return walk_def(rule.text(), out);
        [[fallthrough]];
      case Kind::Literal:
      case Kind::Alias: out.children.insert(rule.text()); return;
      case Kind::Token:
      case Kind::Immediate:
        if (rule.inner().kind() == Kind::Literal) walk(rule.inner(), out);
        return;
      case Kind::Field: return add_all(out.fields[rule.text()], produces_in(rule.inner()));
      case Kind::Without: return walk_without(rule, out);
      case Kind::Blank:
      case Kind::Pattern:
      case Kind::Seq:
      case Kind::Choice:
      case Kind::Repeat:
      case Kind::Repeat1:
      case Kind::Optional:
      case Kind::Prec:
      case Kind::PrecLeft:
      case Kind::PrecRight:
      case Kind::PrecDynamic:
      case Kind::Not:
      case Kind::Ahead:
      case Kind::Expect:
      case Kind::Label:
      case Kind::Refuse:
      case Kind::Recover:
        for (const Rule& item : rule.stated_items()) walk(item, out);
    }
  }

  void walk_def(const std::string& name, NodeType& out) {
    const rule::Def* def = grammar_.find(name);
    if (!def || !visiting_.insert(def).second) return;
    // A visible definition of one literal is itself the token.
    if (def->ops || rule::is_hidden(name) || !is_sole_literal(def->rule)) walk(def->rule, out);
    if (def->ops) {
      for (const Op& op : *def->ops) {
        if (shows(op)) out.children.insert(op.name);
      }
    }
    visiting_.erase(def);
  }

  TypeSet produces_in(const Rule& rule) {
    NodeType produced;
    walk(rule, produced);
    return produced.contents();
  }

 private:
  void walk_without(const Rule& rule, NodeType& out) {
    NodeType whole;
    walk_def(rule.text(), whole);
    for (const std::string& kind : rule.excluded()) whole.children.erase(kind);
    add_all(out.children, whole.children);
    for (const auto& [field, types] : whole.fields) add_all(out.fields[field], types);
  }

  const rule::Grammar& grammar_;
  std::set<const rule::Def*> visiting_;
};

void add_operators(const rule::Def& def, Walker& walker, Roster& roster) {
  const TypeSet operands = walker.produces_in(rule::sym(def.name));
  for (const Op& op : *def.ops) {
    if (!shows(op)) continue;
    roster.types.insert(op.name);
    NodeType& node = roster.nodes[op.name];
    walker.walk(op.token, node);
    base::match(
        op.form,
        [&](const rule::Prefix& form) { add_all(node.fields[form.operand_field], operands); },
        [&](const rule::Infix& form) {
          add_all(node.fields[form.left_field], operands);
          add_all(node.fields[form.right_field], operands);
        },
        [&](const rule::Postfix& form) {
          TypeSet& types = node.fields[form.operand_field];
          form.targets ? add_all(types, *form.targets) : add_all(types, operands);
        });
  }
}

}  // namespace

TypeSet NodeType::contents() const {
  TypeSet all = children;
  for (const auto& [field, types] : fields) add_all(all, types);
  return all;
}

Roster roster(const rule::Grammar& grammar) {
  Roster found;
  Walker walker(grammar);
  for (const rule::Def& def : grammar.defs) {
    if (!rule::is_hidden(def.name)) {
      found.types.insert(def.name);
      walker.walk_def(def.name, found.nodes[def.name] = {});
    }
    if (def.ops) add_operators(def, walker, found);
  }
  for (const auto& [name, node] : found.nodes) {
    add_all(found.tokens, node.contents());
    for (const auto& [field, types] : node.fields) found.fields.insert(field);
  }
  for (const std::string& type : found.types) found.tokens.erase(type);
  for (const Rule& extra : grammar.extras) {
    if (extra.kind() == Kind::Sym && !rule::is_hidden(extra.text())) {
      found.extras.insert(extra.text());
    }
  }
  return found;
}

}  // namespace norlith::query
