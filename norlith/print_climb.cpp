#include "norlith/print_climb.h"

#include <algorithm>

#include "base/format.h"
#include "base/match.h"
#include "base/text.h"
#include "norlith/js.h"

namespace norlith::print {
namespace {

using rule::Op;
using Kind = rule::Rule::Kind;

constexpr std::string_view copy_comment = R"(`{0}` without {1}:
the rule a reference through `without` in the grammar's source
reads — a loop header's expression, whose brace and colon belong
to the header. Every node is aliased to its name in `{0}`, so
the tree is the same tree; the precedences are lifted to
`2p + 1` so the header's reading wins wherever the two could
take the same text.)";

void rename(Js& expression, const Js& from, const Js& to) {
  if (expression == from) expression = to;
  for (Js& part : expression.parts) rename(part, from, to);
}

bool contains(const std::vector<std::string>& names, std::string_view name) {
  return std::ranges::find(names, name) != names.end();
}

/// The rules of a climbing definition, or of one copy of it.
class Family {
 public:
  Family(const rule::Def& def, std::span<const Copy> copies, const Copy* copy)
      : def_(def), copies_(copies), copy_(copy) {}

  void append_to(std::vector<Entry>& entries) const {
    std::vector<std::string> kinds;
    for (const Op& op : *def_.ops) {
      if (token_parts(op).empty() || is_excluded(op.name) || contains(kinds, op.name)) continue;
      kinds.push_back(op.name);
    }
    entries.push_back(top_rule(kinds));
    for (const std::string& kind : kinds) entries.push_back(kind_rule(kind));
  }

 private:
  std::string name_of(const std::string& rule) const { return copy_ ? copy_->name_of(rule) : rule; }
  bool is_excluded(std::string_view kind) const { return copy_ && contains(copy_->without, kind); }
  std::vector<Js> token_parts(const Op& op) const { return js_parts(op.token, Kind::Seq, copies_); }

  /// A copy's nodes are aliased back, so that the tree is the same tree.
  Js node_ref(const std::string& kind) const {
    if (!copy_) return Js::symbol(kind);
    return Js::call("alias", {Js::symbol(name_of(kind)), Js::symbol(kind)});
  }

  Entry top_rule(const std::vector<std::string>& kinds) const {
    std::vector<Js> alternatives = js_parts(def_.rule, Kind::Choice, copies_);
    for (const std::string& kind : kinds) alternatives.push_back(node_ref(kind));
    Js choice = Js::call("choice", std::move(alternatives));
    if (!copy_) return {def_.name, def_.doc, std::move(choice)};
    std::string excluded = base::join(copy_->without, " and ",
                                      [](const std::string& kind) { return '`' + kind + '`'; });
    return {name_of(def_.name), base::format(copy_comment, def_.name, excluded),
            Js::call("prec", {Js::num(1), std::move(choice)})};
  }

  Entry kind_rule(const std::string& kind) const {
    std::vector<Js> alternatives;
    std::vector<std::string_view> docs;
    for (const Op& op : *def_.ops) {
      if (op.name != kind) continue;
      if (!token_parts(op).empty()) alternatives.push_back(with_precedence(op, sequence(op)));
      if (!copy_ && !op.doc.empty()) docs.push_back(op.doc);
    }
    return {name_of(kind), base::join(docs, "\n"),
            alternatives.size() == 1 ? alternatives.front() : Js::call("choice", alternatives)};
  }

  Js sequence(const Op& op) const {
    const Js self = Js::symbol(def_.name);
    std::vector<Js> parts = token_parts(op);
    auto add_operand = [&](auto place, std::string_view field, Js operand) {
      parts.insert(place, Js::call("field", {Js::string(field), std::move(operand)}));
    };
    base::match(
        op.form,
        [&](const rule::Prefix& form) { add_operand(parts.end(), form.operand_field, self); },
        [&](const rule::Infix& form) {
          add_operand(parts.begin(), form.left_field, self);
          add_operand(parts.end(), form.right_field, self);
        },
        [&](const rule::Postfix& form) {
          add_operand(parts.begin(), form.operand_field,
                      form.targets ? target_choice(*form.targets) : self);
        });
    Js whole = Js::call("seq", std::move(parts));
    if (copy_) rename(whole, self, Js::symbol(name_of(def_.name)));
    return whole;
  }

  Js target_choice(const std::vector<std::string>& targets) const {
    std::vector<Js> alternatives;
    for (const std::string& target : targets) {
      if (is_excluded(target)) continue;
      bool is_operator = std::ranges::find(*def_.ops, target, &Op::name) != def_.ops->end();
      alternatives.push_back(is_operator ? node_ref(target) : Js::symbol(target));
    }
    return Js::call("choice", std::move(alternatives));
  }

  Js with_precedence(const Op& op, Js rule) const {
    static constexpr const char* by_assoc[] = {"prec", "prec.left", "prec.right"};
    std::int64_t level = copy_ ? 2 * std::int64_t{op.level} + 1 : op.level;
    Js ranked = Js::call(by_assoc[std::to_underlying(op.assoc)], {Js::num(level), std::move(rule)});
    if (op.dynamic == 0) return ranked;
    return Js::call("prec.dynamic", {Js::num(op.dynamic), std::move(ranked)});
  }

  const rule::Def& def_;
  std::span<const Copy> copies_;
  const Copy* copy_;
};

}  // namespace

std::vector<Entry> climb_rules(const rule::Def& def, std::span<const Copy> copies) {
  std::vector<Entry> entries;
  Family(def, copies, nullptr).append_to(entries);
  for (const Copy& copy : copies) {
    if (copy.base == def.name) Family(def, copies, &copy).append_to(entries);
  }
  return entries;
}

}  // namespace norlith::print
