#include "norlith/engine/compile.h"

#include <algorithm>
#include <limits>
#include <map>
#include <unordered_map>

#include "base/contains.h"
#include "base/match.h"
#include "base/result.h"
#include "norlith/engine/factor.h"
#include "norlith/engine/openings.h"

namespace norlith::parse {
namespace {

using rule::Def;
using rule::Op;
using rule::Rule;
using Code = Step::Code;
using Kind = Rule::Kind;

constexpr std::size_t usual_steps_per_definition = 24;

/// Numbers names in the order met. The texts must outlive it.
template <typename Id>
class Numbering {
 public:
  explicit Numbering(std::span<const std::string_view> first) : names_(first.begin(), first.end()) {
    for (std::size_t index = 0; index < first.size(); ++index) {
      ids_.try_emplace(first[index], static_cast<Id>(index));
    }
  }

  Id operator()(std::string_view name) {
    auto [place, is_new] = ids_.try_emplace(name, static_cast<Id>(names_.size()));
    if (is_new) names_.emplace_back(name);
    return place->second;
  }

  std::size_t size() const { return names_.size(); }
  std::vector<std::string> names() && { return std::move(names_); }

 private:
  std::vector<std::string> names_;
  std::unordered_map<std::string_view, Id> ids_;
};

template <typename Item, typename Value>
std::uint32_t append(std::vector<Item>& list, Value&& value) {
  list.push_back(std::forward<Value>(value));
  return static_cast<std::uint32_t>(list.size() - 1);
}

bool is_terminal(const Rule& rule) {
  return rule.kind() == Kind::Literal || rule.kind() == Kind::Pattern;
}

OperatorSet operators_where(const std::vector<Op>& ops, auto holds) {
  OperatorSet set = 0;
  for (std::size_t index = 0; index < ops.size(); ++index) {
    if (holds(ops[index])) set |= OperatorSet{1} << index;
  }
  return set;
}

bool is_prefix(const Op& op) { return std::holds_alternative<rule::Prefix>(op.form); }

/// Gives each rule the step that leads it, before its items are written, with the operands that
/// the step names numbered in the program's tables.
class Heads {
 public:
  Heads(Program& program, Numbering<KindId>& kinds) : program_(program), kinds_(kinds) {}

  Step of(const Rule& rule) {
    switch (rule.kind()) {
      case Kind::Blank:
      case Kind::Seq: return {.code = Code::Seq};
      case Kind::Literal:
        return {
            .code = Code::Literal, .word = program_.is_keyword(rule.text()), .operand = text(rule)};
      case Kind::Pattern:
        return {.code = Code::Pattern, .operand = append(program_.patterns, rule.pattern())};
      case Kind::Sym: return {.code = Code::Reference, .name = kind(rule)};
      case Kind::Without:
        return {.code = Code::Without, .name = kind(rule), .operand = exclusion(rule.excluded())};
      case Kind::Choice: return {.code = Code::Choice};
      case Kind::Repeat: return {.code = Code::Repeat, .operand = 0};
      case Kind::Repeat1: return {.code = Code::Repeat, .operand = 1};
      case Kind::Optional: return {.code = Code::Optional};
      case Kind::Token:
      case Kind::Immediate: return {.code = Code::Token};
      case Kind::Alias: return {.code = Code::Alias, .name = kind(rule)};
      case Kind::Not: return {.code = Code::Not};
      case Kind::Ahead: return {.code = Code::Ahead};
      case Kind::Expect: return {.code = Code::Expect, .operand = text(rule)};
      case Kind::Label: return {.code = Code::Label, .operand = text(rule)};
      case Kind::Refuse:
        return {.code = Code::Refuse, .yields = rule.yields(), .operand = text(rule)};
      case Kind::Recover: return {.code = Code::Recover};
      case Kind::Prec:
      case Kind::PrecLeft:
      case Kind::PrecRight:
      case Kind::PrecDynamic:
      case Kind::Field: break;
    }
    base::unreachable("norlith: a precedence or a field is no step of its own");
  }

  /// The exclusion lists that `Without` rules name, by number; the first is empty.
  const std::vector<std::vector<std::string>>& exclusions() const { return exclusions_; }

 private:
  std::uint32_t text(const Rule& rule) { return append(program_.texts, rule.text()); }
  std::uint16_t kind(const Rule& rule) { return std::to_underlying(kinds_(rule.text())); }

  std::uint32_t exclusion(const std::vector<std::string>& names) {
    auto found = std::ranges::find(exclusions_, names);
    if (found == exclusions_.end()) return append(exclusions_, names);
    return static_cast<std::uint32_t>(found - exclusions_.begin());
  }

  Program& program_;
  Numbering<KindId>& kinds_;
  std::vector<std::vector<std::string>> exclusions_{1};
};

/// Writes rules as steps of the program, each rule's items one after another. A precedence and a
/// field are no steps of their own, and neither is a token or an alias around a terminal: each
/// marks the step of what it holds.
class StepWriter {
 public:
  StepWriter(Program& program, Numbering<KindId>& kinds, Numbering<FieldId>& fields)
      : program_(program), kinds_(kinds), fields_(fields), heads_(program, kinds) {}

  StepIndex add_rule(const Rule& rule) { return append(program_.steps, make_step(rule)); }

  const std::vector<std::vector<std::string>>& exclusions() const { return heads_.exclusions(); }
  /// Of the items of rules, by step; as long as the program's steps.
  std::vector<const Rule*>& origins() {
    origins_.resize(program_.steps.size());
    return origins_;
  }

 private:
  Step make_step(const Rule& rule) {
    switch (rule.kind()) {
      case Kind::Literal:
      case Kind::Pattern:
      case Kind::Sym:
      case Kind::Without: return heads_.of(rule);
      case Kind::Prec:
      case Kind::PrecLeft:
      case Kind::PrecRight:
      case Kind::PrecDynamic: return make_step(rule.inner());
      case Kind::Token:
      case Kind::Immediate: return make_token(rule);
      case Kind::Field: return make_field(rule);
      case Kind::Alias: return make_alias(rule);
      case Kind::Blank:
      case Kind::Seq:
      case Kind::Choice:
      case Kind::Repeat:
      case Kind::Repeat1:
      case Kind::Optional:
      case Kind::Not:
      case Kind::Ahead:
      case Kind::Expect:
      case Kind::Label:
      case Kind::Refuse:
      case Kind::Recover: return with_items(rule);
    }
    base::unreachable("norlith: a rule has no form");
  }

  Step make_field(const Rule& rule) {
    Step step = make_step(rule.inner());
    if (step.field == FieldId::None) step.field = fields_(rule.text());
    return step;
  }

  Step make_alias(const Rule& rule) {
    const Rule& inner = rule.inner();
    if (!is_terminal(inner.kind() == Kind::Token ? inner.inner() : inner)) return with_items(rule);
    const KindId kind = kinds_(rule.text());
    Step step = make_step(inner);
    step.alias = kind;
    return step;
  }

  Step make_token(const Rule& rule) {
    Step step = is_terminal(rule.inner()) ? make_step(rule.inner()) : with_items(rule);
    step.immediate = rule.kind() == Kind::Immediate;
    return step;
  }

  Step with_items(const Rule& rule) {
    Step step = heads_.of(rule);
    step.first_item = static_cast<StepIndex>(program_.steps.size());
    step.item_count = static_cast<std::uint16_t>(rule.items().size());
    program_.steps.resize(step.first_item + step.item_count);
    for (StepIndex slot = step.first_item; const Rule& item : rule.items()) {
      Step made = make_step(item);
      if (origins_.size() <= slot) origins_.resize(program_.steps.size());
      origins_[slot] = &item;
      program_.steps[slot++] = made;
    }
    return step;
  }

  Program& program_;
  Numbering<KindId>& kinds_;
  Numbering<FieldId>& fields_;
  Heads heads_;
  std::vector<const Rule*> origins_;  ///< Of the items of rules, by step.
};

class Compiler {
 public:
  Compiler(const rule::Grammar& grammar, std::span<const std::string_view> kinds,
           std::span<const std::string_view> fields)
      : grammar_(grammar), kinds_(kinds), fields_(fields) {}

  Program run() && {
    begin_program();
    add_keywords();
    for (const Rule& extra : grammar_.extras) program_.extras.push_back(steps_.add_rule(extra));
    add_definitions();
    name_kinds_and_fields();
    find_openings(program_);
    factor_choices(program_, steps_.origins());
    index_choices(program_);
    return std::move(program_);
  }

 private:
  Entry& entry_of(KindId kind) { return program_.entries[std::to_underlying(kind)]; }

  void begin_program() {
    // Growing a table touches twice the memory, and every process pays for each page it touches.
    program_.steps.reserve(grammar_.defs.size() * usual_steps_per_definition);
    program_.texts.reserve(program_.steps.capacity() / 4);
    program_.error_kind = kinds_(tree::error_kind);
    program_.brackets = grammar_.brackets;
  }

  /// A climbing definition's ways in are added last: only then is every name numbered, and every
  /// exclusion list known.
  void add_definitions() {
    std::vector<Entry> plain;
    std::vector<std::pair<const Def*, Entry>> climbing;
    for (const Def& def : grammar_.defs) {
      if (def.ops) {
        climbing.emplace_back(&def, add_climbing(def));
      } else {
        plain.push_back(add_plain(def));
      }
    }
    program_.entries.resize(kinds_.size());
    for (const Entry& entry : plain) entry_of(entry.kind) = entry;
    for (const auto& [def, entry] : climbing) add_climbs(*def->ops, entry);
  }

  void name_kinds_and_fields() {
    program_.names = std::make_shared<const tree::Names>(
        tree::Names{std::move(kinds_).names(), std::move(fields_).names()});
  }

  void add_keywords() {
    program_.keywords = grammar_.keywords();
    for (const std::string& keyword : program_.keywords) {
      program_.keyword_lengths[static_cast<std::uint8_t>(keyword[0])] |= 1U << keyword.size() % 32;
    }
  }

  Entry add_plain(const Def& def) {
    Entry entry{.form = rule::is_hidden(def.name) ? Entry::Form::Hidden : Entry::Form::Visible,
                .kind = kinds_(def.name),
                .rule = steps_.add_rule(def.rule)};
    // A label changes only the words of a message, and not what the definition is.
    const Rule& stated = def.rule.kind() == Kind::Label ? def.rule.inner() : def.rule;
    Kind form = stated.kind();
    Step& step =
        program_
            .steps[stated.is_same(def.rule) ? entry.rule : program_.steps[entry.rule].first_item];
    bool is_immediate_pattern = form == Kind::Immediate && stated.inner().kind() == Kind::Pattern;
    if (form == Kind::Pattern || is_immediate_pattern) step.name = std::to_underlying(entry.kind);
    if (form == Kind::Pattern && def.name == grammar_.word) {
      step.word = true;
      program_.word_pattern = step.operand;
    }
    // An immediate token means something only after its opener. Tried anywhere, the content of a
    // string would swallow the rest of the file.
    if (form == Kind::Pattern || form == Kind::Token || def.name == rule::triple_string_name) {
      program_.skippable.push_back(entry.rule);
    }
    return entry;
  }

  Entry add_climbing(const Def& def) {
    if (def.ops->size() > std::numeric_limits<OperatorSet>::digits) {
      base::unreachable("norlith: a climbing definition holds at most 64 operators");
    }
    OperatorTable table;
    for (const Op& op : *def.ops) table.operators.push_back(make_operator(op));
    table.prefixes = operators_where(*def.ops, is_prefix);
    return {.form = Entry::Form::Climb,
            .kind = kinds_(def.name),
            .rule = steps_.add_rule(def.rule),
            .table = static_cast<std::uint16_t>(append(program_.tables, std::move(table)))};
  }

  Operator make_operator(const Op& op) {
    Operator made{.token = steps_.add_rule(op.token), .kind = kinds_(op.name)};
    base::match(
        op.form, [&](const rule::Prefix& form) { made.right_field = fields_(form.operand_field); },
        [&](const rule::Infix& form) {
          made.is_infix = true;
          made.left_field = fields_(form.left_field);
          made.right_field = fields_(form.right_field);
        },
        [&](const rule::Postfix& form) {
          made.left_field = fields_(form.operand_field);
          if (!form.targets) return;
          made.targets.emplace();
          for (const std::string& target : *form.targets) made.targets->push_back(kinds_(target));
        });
    return made;
  }

  /// Adds every way into one climbing definition.
  void add_climbs(const std::vector<Op>& ops, const Entry& definition) {
    auto climb_from = [&](std::int64_t level) {
      Entry entry = definition;
      entry.extending =
          operators_where(ops, [&](const Op& op) { return !is_prefix(op) && op.level >= level; });
      return entry;
    };
    const Entry whole = climb_from(0);
    entry_of(definition.kind) = whole;

    OperatorTable& table = program_.tables[definition.table];
    auto groups_left = [&](std::size_t index) {
      const Operator& made = table.operators[index];
      return !made.is_infix ? !is_prefix(ops[index]) : ops[index].assoc != rule::Assoc::Right;
    };
    std::map<std::int64_t, EntryIndex> by_level{{0, std::to_underlying(definition.kind)}};
    for (std::size_t index = 0; index < ops.size(); ++index) {
      Operator& made = table.operators[index];
      for (std::size_t other = 0; other < ops.size(); ++other) {
        const KindId kind = table.operators[other].kind;
        if (ops[other].level == ops[index].level && groups_left(other) &&
            !base::contains(made.chained, kind)) {
          made.chained.push_back(kind);
        }
      }
      made.groups_right = made.is_infix && ops[index].assoc == rule::Assoc::Right;
      bool nests_left = made.is_infix && !made.groups_right;
      std::int64_t level = std::int64_t{ops[index].level} + (nests_left ? 1 : 0);
      if (!by_level.contains(level)) {
        by_level[level] = static_cast<EntryIndex>(append(program_.entries, climb_from(level)));
      }
      made.right = by_level[level];

      Entry& targeted = entry_of(made.kind) = whole;
      targeted.kind = made.kind;
      targeted.is_targeted = true;
    }

    for (const std::vector<std::string>& names : steps_.exclusions()) {
      table.excluded.push_back(operators_where(
          ops, [&](const Op& op) { return std::ranges::find(names, op.name) != names.end(); }));
    }
  }

  const rule::Grammar& grammar_;
  Program program_;
  Numbering<KindId> kinds_;
  Numbering<FieldId> fields_;
  StepWriter steps_{program_, kinds_, fields_};
};

}  // namespace

Program compile(const rule::Grammar& grammar, std::span<const std::string_view> kinds,
                std::span<const std::string_view> fields) {
  return Compiler(grammar, kinds, fields).run();
}

}  // namespace norlith::parse
