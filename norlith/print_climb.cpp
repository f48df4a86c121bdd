#include "norlith/print_climb.h"

#include <algorithm>
#include <iterator>
#include <variant>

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

constexpr std::string_view form_comment =
    R"(// An operator's rule: the operator's own `token`, with an `operand` on its side
// of it in the field of each name given, ranked by `rank` (`prec`, `prec.left`
// or `prec.right`) at `level`.
)";

/// A function that the rules of operators call, one for each form of operator.
struct FormFunction {
  std::string_view name;  ///< What the rules call it by.
  std::string_view text;
};

constexpr FormFunction form_functions[] = {
    {"prefix", R"(function prefix(rank, level, operand, name, ...token) {
  return rank(level, seq(...token, field(name, operand)));
}
)"},
    {"infix", R"(function infix(rank, level, operand, left, right, ...token) {
  return rank(
    level,
    seq(field(left, operand), ...token, field(right, operand)),
  );
}
)"},
    {"postfix", R"(function postfix(rank, level, operand, name, ...token) {
  return rank(level, seq(field(name, operand), ...token));
}
)"},
};
static_assert(std::size(form_functions) == std::variant_size_v<rule::Form>);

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
      if (!token_parts(op).empty()) alternatives.push_back(with_dynamic(op, form_call(op)));
      if (!copy_ && !op.doc.empty()) docs.push_back(op.doc);
    }
    return {name_of(kind), base::join(docs, "\n"),
            alternatives.size() == 1 ? alternatives.front() : Js::call("choice", alternatives)};
  }

  /// The call of the function for the operator's form, over the definition or this copy of it.
  Js form_call(const Op& op) const {
    static constexpr const char* by_assoc[] = {"prec", "prec.left", "prec.right"};
    const std::int64_t level = copy_ ? 2 * std::int64_t{op.level} + 1 : op.level;
    const Js self = Js::symbol(def_.name);
    std::vector<Js> args{Js::raw(by_assoc[std::to_underlying(op.assoc)]), Js::num(level)};
    auto operands = [&](Js operand, std::initializer_list<std::string_view> fields) {
      args.push_back(std::move(operand));
      for (std::string_view field : fields) args.push_back(Js::string(field));
    };
    base::match(
        op.form, [&](const rule::Prefix& form) { operands(self, {form.operand_field}); },
        [&](const rule::Infix& form) {
          operands(self, {form.left_field, form.right_field});
        },
        [&](const rule::Postfix& form) {
          operands(form.targets ? target_choice(*form.targets) : self, {form.operand_field});
        });
    const std::size_t leading = args.size();
    for (Js& part : token_parts(op)) args.push_back(std::move(part));
    Js call = Js::call(std::string(form_functions[op.form.index()].name), std::move(args), leading);
    if (copy_) rename(call, self, Js::symbol(name_of(def_.name)));
    return call;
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

  Js with_dynamic(const Op& op, Js ranked) const {
    if (op.dynamic == 0) return ranked;
    return Js::call("prec.dynamic", {Js::num(op.dynamic), std::move(ranked)});
  }

  const rule::Def& def_;
  std::span<const Copy> copies_;
  const Copy* copy_;
};

}  // namespace

std::string form_helpers(std::span<const Entry> entries) {
  std::vector<std::string_view> called;
  for (const FormFunction& function : form_functions) {
    auto calls_it = [&](const Entry& entry) { return calls(entry.expression, function.name); };
    if (std::ranges::any_of(entries, calls_it)) called.push_back(function.text);
  }
  if (called.empty()) return "";
  return base::format("{}{}\n", form_comment, base::join(called, "\n"));
}

std::vector<Entry> climb_rules(const rule::Def& def, std::span<const Copy> copies) {
  std::vector<Entry> entries;
  Family(def, copies, nullptr).append_to(entries);
  for (const Copy& copy : copies) {
    if (copy.base == def.name) Family(def, copies, &copy).append_to(entries);
  }
  return entries;
}

}  // namespace norlith::print
