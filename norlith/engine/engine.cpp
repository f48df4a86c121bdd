#include "norlith/engine/engine.h"

#include <algorithm>
#include <bit>

#include "base/contains.h"
#include "base/depth.h"
#include "base/format.h"
#include "base/result.h"
#include "base/scope.h"
#include "base/text.h"
#include "base/utf8.h"
#include "norlith/automaton.h"
#include "norlith/engine/height.h"

namespace norlith::parse {
namespace {

using tree::Edge;
using Code = Step::Code;

constexpr std::size_t no_match = pattern::Automaton::no_match;

/// A plain definition's result depends on the flags, and a climb's on the exclusions.
std::uint64_t memo_key(EntryIndex index, const Entry& entry, Offset at, Ctx ctx) {
  std::uint64_t variant = ctx.in_token() ? 1 : ctx.in_extra() ? 2 : 0;
  if (entry.form == Entry::Form::Climb) variant = ctx.exclusions();
  return variant << 48 | std::uint64_t{index} << 32 | at;
}

/// Removes the earliest operator from the set, and returns it.
const Operator& take_first(OperatorSet& set, const OperatorTable& table) {
  const Operator& first = table.operators[std::countr_zero(set)];
  set &= set - 1;
  return first;
}

bool is_single(std::span<const tree::Edge> run, std::span<const KindId> kinds) {
  return run.size() == 1 && std::ranges::find(kinds, run.front().kind) != kinds.end();
}

/// A recovery this near the start definition stands around a top-level item.
constexpr std::size_t item_depth = 2;

bool is_blank(std::string_view text) { return base::trim_start(text).empty(); }

/// `_format_spec` reads as "format spec".
std::string display_name(std::string name) {
  name.erase(0, name.find_first_not_of('_'));
  std::ranges::replace(name, '_', ' ');
  return name;
}

/// The height of a link of a chain `a + b + c …`, `u but a with b …` or `u[0]?[1] …`: its first
/// operand, the chain so far, stands at the link's own level, since a chain is written flat and
/// walkers follow it by a loop. So does the last operand of a link of `a ^ b ^ c …`, the chain
/// still to come.
std::uint16_t chain_height(std::span<const Edge> run, const Edge& continued) {
  std::uint16_t height = continued.height;
  for (const Edge& child : run) {
    if (&child != &continued)
      height = std::max(height, static_cast<std::uint16_t>(child.height + 1));
  }
  return height;
}

}  // namespace

Engine::Engine(const Program& program, tree::Arena& arena, Pass pass)
    : program_(program),
      source_(arena.source),
      edges_(arena.edges),
      is_quick_(pass == Pass::Quick),
      automata_(program.patterns.size()),
      recording_(pass == Pass::Recording) {
  edges_.clear();
}

std::optional<std::vector<tree::Diag>> Engine::run(KindId start) && {
  const auto size = static_cast<Offset>(source_.size());
  Outcome outcome = reference(std::to_underlying(start), 0, {}, nullptr);
  Offset end = outcome.is_match() ? skip_extras(outcome.end()) : size;
  if (is_quick_ && (gave_up_ || !outcome.is_match() || end < size)) return std::nullopt;

  if (!outcome.is_match()) {
    diags_.push_back(take_diag(outcome));
    cut(0);
    push_error(0, size);
  } else if (end > outcome.end()) {
    push_extras(outcome.end());
  }
  if (end < size) {
    diags_.push_back(leftover_diag(end));
    push_error(end, size);
  }

  bool is_own_root = stack_.size() == 1 && stack_[0].named && stack_[0].kind == start;
  Edge root = is_own_root ? stack_[0] : adopt(0);
  if (!is_own_root) {
    root.kind = start;
    root.end = size;
  }
  edges_.push_back(root);
  std::ranges::stable_sort(diags_, {}, &tree::Diag::offset);
  return std::move(diags_);
}

// References and rule forms, and the nodes that they build.

inline bool Engine::may_begin(const Step& step, Offset at, Offset after_extras) const {
  const Opening& opening = program_.openings[step.opening];
  return opening.after_extras.contains(byte_at(after_extras)) ||
         opening.immediate.contains(byte_at(at));
}

/// Matches a step that is expected to miss much of the time.
inline Outcome Engine::attempt(const Step& step, Offset at, Ctx ctx, const Scope* scope) {
  if (is_quick_ && !may_begin(step, at, token_start(at, ctx))) return Outcome::miss();
  return match(step, at, ctx, scope);
}

Outcome Engine::reference(EntryIndex index, Offset at, Ctx ctx, const Scope* scope) {
  const Entry& entry = program_.entries[index];
  const std::size_t base = stack_.size();
  const std::uint64_t key = memo_key(index, entry, at, ctx);
  Outcome outcome = Outcome::miss();
  if (const Remembered* remembered = memo_.find(key)) {
    outcome = recall(*remembered);
  } else {
    base::DepthGuard guard(depth_, max_height);
    if (guard.exceeded()) return too_deep(token_start(at, ctx));
    outcome = entry.form == Entry::Form::Climb ? climb(entry, at, ctx.unfielded())
                                               : definition(entry, at, ctx, scope);
    if (outcome.is_hard()) return outcome;
    remember(key, base, outcome);
  }
  if (ctx.field() != FieldId::None) give_field(run_from(base), ctx.field());
  return outcome;
}

inline Outcome Engine::definition(const Entry& entry, Offset at, Ctx ctx, const Scope* scope) {
  if (entry.form == Entry::Form::Undefined) {
    undefined_rule(program_.names->kinds[&entry - program_.entries.data()]);
  }
  const std::size_t base = stack_.size();
  Outcome outcome = match(program_.steps[entry.rule], at, ctx.unfielded().excluding(0), scope);
  if (!outcome.is_match() || ctx.in_token() || entry.form == Entry::Form::Hidden) return outcome;
  return wrap(entry.kind, base, at, outcome.end());
}

inline void Engine::remember(std::uint64_t key, std::size_t base, Outcome outcome) {
  Remembered& remembered = memo_.add(key);
  if (outcome.is_miss()) return;
  remembered.outcome = outcome;
  remembered.is_single = stack_.size() == base + 1;
  remembered.edge = remembered.is_single ? stack_.back() : adopt(base);
}

inline Outcome Engine::recall(const Remembered& remembered) {
  if (remembered.is_single) {
    stack_.push_back(remembered.edge);
  } else if (remembered.edge.child_count > 0) {
    stack_.append(
        std::span(edges_).subspan(remembered.edge.first_child, remembered.edge.child_count));
  }
  return remembered.outcome;
}

/// Copies a run into the arena, and gives a node that has it as children, with no kind or span yet.
inline Edge Engine::adopt(std::size_t base) {
  Edge parent{.first_child = static_cast<std::uint32_t>(edges_.size()),
              .child_count = static_cast<std::uint32_t>(stack_.size() - base),
              .named = true};
  for (const Edge& child : run_from(base)) {
    parent.height = std::max(parent.height, static_cast<std::uint16_t>(child.height + 1));
    edges_.push_back(child);
  }
  return parent;
}

/// Replaces a run by one node over it. The offsets are the node's span only when the run is empty.
Outcome Engine::wrap(KindId kind, std::size_t base, Offset start, Offset end, Link link) {
  Edge node = adopt(base);
  if (link == Link::Chain) node.height = chain_height(run_from(base), stack_[base]);
  if (link == Link::RightChain) node.height = chain_height(run_from(base), stack_.back());
  node.kind = kind;
  node.start = node.child_count == 0 ? start : stack_[base].start;
  node.end = node.child_count == 0 ? end : stack_.back().end;
  // The outermost node is let through, since it stands above every recovery.
  if (node.height > max_height && (depth_ > 1 || node.height > max_height + 1)) {
    return too_deep(node.start);
  }
  cut(base);
  stack_.push_back(node);
  return Outcome::match(end);
}

inline std::size_t Engine::longest(std::uint32_t pattern, Offset start) {
  if (!automata_[pattern]) automata_[pattern] = &program_.patterns[pattern].automaton();
  return automata_[pattern]->longest(source_, start);
}

inline std::size_t Engine::literal_end(const Step& step, Offset start) {
  const std::string& text = program_.texts[step.operand];
  const std::size_t end = start + text.size();
  if (end > source_.size()) return no_match;
  // Literals are too short to be worth a call of `memcmp`.
  for (std::size_t index = 0; index < text.size(); ++index) {
    if (source_[start + index] != text[index]) return no_match;
  }
  return step.word && longest(*program_.word_pattern, start) != end ? no_match : end;
}

inline std::size_t Engine::pattern_end(const Step& step, Offset start) {
  const std::size_t end = longest(step.operand, start);
  if (end == no_match || !step.word) return end;
  return program_.is_keyword(source_.substr(start, end - start)) ? no_match : end;
}

Outcome Engine::terminal(const Step& step, Offset at, Ctx ctx) {
  const Offset start = step.immediate ? at : token_start(at, ctx);
  std::size_t found_end =
      step.code == Code::Literal ? literal_end(step, start) : pattern_end(step, start);
  if (found_end == no_match) {
    if (recording_) miss(start, step);
    return Outcome::miss();
  }
  const auto end = static_cast<Offset>(found_end);
  if (start > at) push_extras(at);
  if (!ctx.in_token()) {
    stack_.push_back({.start = start, .end = end, .kind = step.alias, .field = ctx.field()});
  }
  return Outcome::match(end);
}

Outcome Engine::token(const Step& step, Offset at, Ctx ctx, const Scope* scope) {
  const std::size_t base = stack_.size();
  const Offset start = step.immediate ? at : token_start(at, ctx);
  Outcome outcome = match(program_.inner(step), start, ctx.for_token(), scope);
  if (!outcome.is_match()) return outcome;
  cut(base);
  if (start > at) push_extras(at);
  if (!ctx.in_token())
    stack_.push_back({.start = start, .end = outcome.end(), .field = ctx.field()});
  return outcome;
}

Outcome Engine::sequence(const Step& step, Offset at, Ctx ctx, const Scope* scope) {
  const std::size_t base = stack_.size();
  Scope so_far =
      step.continues && scope ? Scope{scope->begin, base, scope->outer} : Scope{base, base, scope};
  for (const Step& item : program_.items(step)) {
    // Most of what a sequence may hold is absent, and most sequences that are tried miss at a
    // reference. Both are cheaper to rule out here than in a call.
    if (is_quick_ && item.is_dispensable()) {
      if (!may_begin(program_.inner(item), at, token_start(at, ctx))) continue;
    } else if (is_quick_ && item.opening != 0 && !may_begin(item, at, token_start(at, ctx))) {
      cut(base);
      return Outcome::miss();
    }
    Outcome outcome = match(item, at, ctx, &so_far);
    if (!outcome.is_match()) {
      cut(base);
      return outcome;
    }
    at = outcome.end();
    so_far.end = stack_.size();
  }
  return Outcome::match(at);
}

Outcome Engine::choice(const Step& step, Offset at, Ctx ctx, const Scope* scope) {
  const Offset start = token_start(at, ctx);
  if (is_quick_ && step.operand != 0) {
    const ChoiceTable& table = program_.choices[step.operand - 1];
    for (std::uint64_t untried = table.after_extras[byte_at(start)] | table.immediate[byte_at(at)];
         untried != 0; untried &= untried - 1) {
      const Step& item = program_.steps[step.first_item + std::countr_zero(untried)];
      Outcome outcome = match(item, at, ctx, scope);
      if (!outcome.is_miss()) return outcome;
    }
    return Outcome::miss();
  }
  for (const Step& item : program_.items(step)) {
    if (is_quick_ && !may_begin(item, at, start)) continue;
    Outcome outcome = match(item, at, ctx, scope);
    if (!outcome.is_miss()) return outcome;
  }
  return Outcome::miss();
}

Outcome Engine::optional(const Step& step, Offset at, Ctx ctx, const Scope* scope) {
  Outcome outcome = attempt(program_.inner(step), at, ctx, scope);
  return outcome.is_miss() ? Outcome::match(at) : outcome;
}

Outcome Engine::repeat(const Step& step, Offset at, Ctx ctx, const Scope* scope) {
  for (std::size_t count = 0;; ++count) {
    const std::size_t base = stack_.size();
    Outcome outcome = attempt(program_.inner(step), at, ctx, scope);
    if (outcome.is_hard()) return outcome;
    if (outcome.is_miss() || outcome.end() == at) {
      cut(base);
      return count < step.operand ? Outcome::miss() : Outcome::match(at);
    }
    at = outcome.end();
  }
}

Outcome Engine::alias(const Step& step, Offset at, Ctx ctx, const Scope* scope) {
  const std::size_t base = stack_.size();
  base::ScopedValue innermost(alias_, KindId{step.name});
  Outcome outcome = match(program_.inner(step), at, ctx, scope);
  for (Edge& node : run_from(base)) {
    if (!node.extra) node.kind = alias_;
  }
  return outcome;
}

Outcome Engine::label(const Step& step, Offset at, Ctx ctx, const Scope* scope) {
  base::ScopedValue innermost(label_, &program_.texts[step.operand]);
  return match(program_.inner(step), at, ctx, scope);
}

Outcome Engine::lookahead(const Step& step, Offset at, Ctx ctx, const Scope* scope) {
  const std::size_t base = stack_.size();
  base::ScopedValue quiet(recording_, false);
  Outcome outcome = match(program_.inner(step), at, ctx.unfielded(), scope);
  if (outcome.is_hard()) return outcome;
  cut(base);
  return outcome.is_match() == (step.code == Code::Ahead) ? Outcome::match(at) : Outcome::miss();
}

void Engine::scan_extras(Offset at) {
  PlainExtras& plain = plain_extras_[at % plain_extras_.size()];
  extras_.start = at;
  extras_.nodes.clear();
  if (plain.start == at) {
    extras_.end = plain.end;
    return;
  }

  base::ScopedValue quiet(recording_, false);
  // The result is kept for later callers, so it must not depend on how deep this one is.
  base::ScopedValue fresh(depth_, std::size_t{0});
  const std::size_t base = stack_.size();
  Offset end = at;
  bool is_plain = true;
  // Recovery passes the extras before an item that failed hard, and that failure must stand.
  const bool was_failing = hard_.has_value();
  auto consumes = [&](StepIndex index) {
    const Step& extra = program_.steps[index];
    if (!may_begin(extra, end, end)) return false;
    const std::size_t before = stack_.size();
    Outcome outcome = match(extra, end, Ctx().for_extra(), nullptr);
    if (outcome.is_hard()) {
      if (!was_failing) hard_.reset();
      is_plain = false;
    }
    if (!outcome.is_match() || outcome.end() == end) {
      cut(before);
      return false;
    }
    end = outcome.end();
    return true;
  };
  while (program_.extra_bytes.contains(byte_at(end))) {
    if (std::ranges::none_of(program_.extras, consumes)) break;
  }

  extras_.end = end;
  for (Edge& node : run_from(base)) {
    node.extra = true;
    if (node.named) extras_.nodes.push_back(node);
  }
  if (is_plain && extras_.nodes.empty()) plain = {at, end};
  cut(base);
}

inline void Engine::push_extras(Offset at) {
  if (at != extras_.start) scan_extras(at);
  for (const Edge& node : extras_.nodes) stack_.push_back(node);
}

// Precedence climbing: an operand, extended to the right by every operator that binds tightly
// enough.

Outcome Engine::climb(const Entry& entry, Offset at, Ctx ctx, const Operator* stop) {
  const std::size_t base = stack_.size();
  return extend_all(entry, base, operand(entry, at, ctx), ctx, stop);
}

Outcome Engine::extend_all(const Entry& entry, std::size_t base, Outcome next, Ctx ctx,
                           const Operator* stop) {
  Outcome longest_match = Outcome::miss();
  tree::Edge target;
  for (; next.is_match(); next = extend(entry, base, next.end(), ctx, stop)) {
    if (entry.is_targeted) {
      if (!is_single(run_from(base), {&entry.kind, 1})) continue;
      target = stack_.back();
    }
    longest_match = next;
  }
  if (next.is_hard()) return next;
  if (entry.is_targeted) {
    cut(base);
    if (longest_match.is_match()) stack_.push_back(target);
  }
  return longest_match;
}

/// A prefix operator with its operand, or else an atom. Prefix operators ignore the minimum level.
/// A run of prefixes, `- - x`, `0 of 1 of v` or `if a then b else if …`, would recurse once per
/// operator, so each operator whose token matches opens a frame that waits for its operand, and
/// the frames are closed from the innermost out, each as its own recursion would close it.
Outcome Engine::operand(const Entry& entry, Offset at, Ctx ctx) {
  /// An operand being read, and its prefixes not yet tried.
  struct Reading {
    const Entry* entry;
    Offset at;
    Ctx ctx;
    OperatorSet untried;
  };
  /// A prefix whose token matched, waiting for the climb of its own operand.
  struct Prefixed {
    Reading reading;
    const Operator* op;
    std::size_t base;          ///< Where the token's run begins.
    std::size_t operand_base;  ///< Where the operand's run begins.
    Offset operand_at;
  };
  auto begin = [&](const Entry& read, Offset from, Ctx within) {
    const OperatorTable& table = program_.tables[read.table];
    return Reading{&read, from, within, candidates(table, table.prefixes, from, within)};
  };
  std::vector<Prefixed> pending;
  Reading reading = begin(entry, at, ctx);
  for (;;) {
    std::optional<Prefixed> opened;
    while (reading.untried != 0 && !opened) {
      const Operator& op = take_first(reading.untried, program_.tables[reading.entry->table]);
      const std::size_t base = stack_.size();
      Outcome token = match(program_.steps[op.token], reading.at, reading.ctx, nullptr);
      if (token.is_hard()) return token;
      if (token.is_match()) opened = Prefixed{reading, &op, base, stack_.size(), token.end()};
    }
    Outcome outcome = Outcome::miss();
    bool recalled = false;
    if (opened) {
      const Operator& op = *opened->op;
      const Ctx operand_ctx = reading.ctx.under(op.right_field);
      pending.push_back(*opened);
      const std::uint64_t key =
          memo_key(op.right, program_.entries[op.right], opened->operand_at, operand_ctx);
      const Remembered* remembered = memo_.find(key);
      if (!remembered) {
        reading = begin(program_.entries[op.right], opened->operand_at, operand_ctx.unfielded());
        continue;
      }
      outcome = recall(*remembered);
      recalled = true;
    } else {
      outcome = match(program_.steps[reading.entry->rule], reading.at, reading.ctx, nullptr);
    }
    for (;;) {
      if (pending.empty()) return outcome;
      const Prefixed frame = pending.back();
      pending.pop_back();
      const Operator& op = *frame.op;
      const Entry& right = program_.entries[op.right];
      const Ctx operand_ctx = frame.reading.ctx.under(op.right_field);
      if (!recalled) {
        outcome = extend_all(right, frame.operand_base, outcome, operand_ctx.unfielded(), nullptr);
        if (outcome.is_hard()) return outcome;
        remember(memo_key(op.right, right, frame.operand_at, operand_ctx), frame.operand_base,
                 outcome);
      }
      recalled = false;
      if (operand_ctx.field() != FieldId::None)
        give_field(run_from(frame.operand_base), operand_ctx.field());
      if (outcome.is_miss()) {
        cut(frame.base);
        reading = frame.reading;
        break;
      }
      const Edge& last = stack_.back();
      const bool continues_chain =
          stack_.size() - frame.operand_base == 1 && last.named && last.kind == op.kind;
      outcome = wrap(op.kind, frame.base, frame.reading.at, outcome.end(),
                     continues_chain ? Link::RightChain : Link::Nest);
      if (outcome.is_hard()) return outcome;
    }
  }
}

/// Applies the first operator that fits to the run from `base`, which ends at `at`. A miss leaves
/// that run alone.
Outcome Engine::extend(const Entry& entry, std::size_t base, Offset at, Ctx ctx,
                       const Operator* stop) {
  const OperatorTable& table = program_.tables[entry.table];
  const Scope left{base, stack_.size(), nullptr};
  for (OperatorSet untried = candidates(table, entry.extending, at, ctx); untried != 0;) {
    const Operator& op = take_first(untried, table);
    if (op.targets && !is_single(run_from(base), *op.targets)) continue;
    if (&op == stop) {
      Outcome token = match(program_.steps[op.token], at, ctx, nullptr);
      cut(left.end);
      if (token.is_hard()) return token;
      if (token.is_match()) return Outcome::miss();
      continue;
    }
    Outcome outcome = op.groups_right ? right_chain(op, at, ctx)
                      : op.is_infix   ? token_and_operand(op, at, ctx)
                                      : match(program_.steps[op.token], at, ctx, &left);
    if (outcome.is_hard()) return outcome;
    if (outcome.is_match() && outcome.end() > at) {
      give_field(run_from(base).first(left.end - base), op.left_field);
      const Edge& first = stack_[base];
      const Edge& last = stack_.back();
      Link link = Link::Nest;
      if (left.end - base == 1 && first.named && base::contains(op.chained, first.kind)) {
        link = Link::Chain;
      } else if (op.groups_right && last.named && last.kind == op.kind &&
                 last.field == op.right_field) {
        link = Link::RightChain;
      }
      return wrap(op.kind, base, at, outcome.end(), link);
    }
    cut(left.end);
  }
  return Outcome::miss();
}

Outcome Engine::token_and_operand(const Operator& op, Offset at, Ctx ctx) {
  const std::size_t base = stack_.size();
  Outcome outcome = match(program_.steps[op.token], at, ctx, nullptr);
  if (!outcome.is_match()) return outcome;
  outcome = reference(op.right, outcome.end(), ctx.under(op.right_field), nullptr);
  if (outcome.is_miss()) cut(base);
  return outcome;
}

/// As `token_and_operand`, for an operator that groups to the right. A chain `a ^ b ^ c …` would
/// recurse once per link, so its operands are read left to right by a loop, each by a climb that
/// stops at the operator's next token, and its links are then made from the right, each operand's
/// climb going on over its link as the recursion's would.
Outcome Engine::right_chain(const Operator& op, Offset at, Ctx ctx) {
  struct Operand {
    std::size_t base;        ///< Where its run begins on the stack.
    std::size_t token_base;  ///< Where the token after it begins; the stack's size for the last.
    Offset start;
    Offset end;
  };
  const Entry& right = program_.entries[op.right];
  const Ctx operand_ctx = ctx.under(op.right_field);
  const std::size_t base = stack_.size();
  Outcome outcome = match(program_.steps[op.token], at, ctx, nullptr);
  if (!outcome.is_match()) return outcome;
  std::vector<Operand> operands;
  for (;;) {
    const Offset start = outcome.end();
    const std::size_t operand_base = stack_.size();
    outcome = climb(right, start, operand_ctx.unfielded(), &op);
    if (outcome.is_hard()) return outcome;
    if (outcome.is_miss()) {
      if (operands.empty()) {
        cut(base);
        return outcome;
      }
      // The token has no operand, so the operand before it goes on without this link.
      cut(operands.back().token_base);
      outcome = extend_all(right, operands.back().base, Outcome::match(operands.back().end),
                           operand_ctx.unfielded(), nullptr);
      if (outcome.is_hard()) return outcome;
      operands.back().end = outcome.end();
      break;
    }
    operands.push_back({operand_base, stack_.size(), start, outcome.end()});
    Outcome token = match(program_.steps[op.token], outcome.end(), ctx, nullptr);
    if (token.is_hard()) return token;
    if (!token.is_match()) break;
    outcome = token;
  }
  for (std::size_t k = operands.size(); k-- > 0;) {
    Operand& made = operands[k];
    if (k + 1 < operands.size()) {
      give_field(run_from(made.base).first(made.token_base - made.base), op.left_field);
      outcome = wrap(op.kind, made.base, made.start, operands[k + 1].end, Link::RightChain);
      if (outcome.is_hard()) return outcome;
      outcome = extend_all(right, made.base, outcome, operand_ctx.unfielded(), nullptr);
      if (outcome.is_hard()) return outcome;
      made.end = outcome.end();
    }
    remember(memo_key(op.right, right, made.start, operand_ctx), made.base,
             Outcome::match(made.end));
    give_field(run_from(made.base), op.right_field);
  }
  return Outcome::match(operands.front().end);
}

OperatorSet Engine::candidates(const OperatorTable& table, OperatorSet wanted, Offset at, Ctx ctx) {
  wanted &= ~table.excluded[ctx.exclusions()];
  if (!is_quick_) return wanted;
  const Offset start = token_start(at, ctx);
  OperatorSet found = table.after_extras[byte_at(start)] | table.immediate[byte_at(at)];
  if (is_blank(byte_at(start))) {
    Offset past = start;
    while (is_blank(byte_at(past))) ++past;
    found &= table.past_blanks[byte_at(past)];
  }
  return wanted & found;
}

void undefined_rule(std::string_view name) {
  base::unreachable(base::format("norlith: the grammar names no rule `{}`", name));
}

// Failures: turned into diagnostics, and where the parse can go on.

Outcome Engine::expect(const Step& step, Offset at, Ctx ctx, const Scope* scope) {
  Outcome outcome = match(program_.inner(step), at, ctx, scope);
  if (!outcome.is_miss()) return outcome;
  const Offset start = past_extras(at, ctx);
  return fail_hard(start, message(program_.texts[step.operand], scope, start), start + 1);
}

Outcome Engine::refuse(const Step& step, Offset at, Ctx ctx, const Scope* scope) {
  const std::size_t base = stack_.size();
  base::ScopedValue quiet(recording_, false);
  Outcome outcome = match(program_.inner(step), at, ctx.unfielded(), scope);
  if (outcome.is_miss()) return Outcome::match(at);
  if (outcome.is_hard()) return outcome;
  const Scope refused{base, stack_.size(), scope};
  const Offset start = past_extras(at, ctx);
  std::optional<Offset> outranked_from;
  if (step.yields) outranked_from = outcome.end();
  return fail_hard(start, message(program_.texts[step.operand], &refused, start), outranked_from);
}

Outcome Engine::recover(const Step& step, Offset at, Ctx ctx, const Scope* scope) {
  const std::size_t base = stack_.size();
  Outcome outcome = match(program_.inner(step), at, ctx, scope);
  if (!outcome.is_match()) {
    cut(base);
    outcome = skip_failure(outcome, program_.items(step).back(), at, ctx);
  }
  // The parse does not go back over a whole item. Forgetting it keeps the memo in the cache, and
  // its size apart from the length of the text.
  if (outcome.is_match() && depth_ <= item_depth && !ctx.in_extra()) {
    memo_.forget_before(outcome.end());
  }
  return outcome;
}

/// Reports a failure, and matches the text up to where the parse can go on as an error node.
Outcome Engine::skip_failure(Outcome failure, const Step& synchronising, Offset at, Ctx ctx) {
  const Offset start = past_extras(at, ctx);
  if (start == source_.size()) {
    hard_.reset();
    return Outcome::miss();
  }
  if (is_quick_) {
    gave_up_ = true;
    return Outcome::hard();
  }
  diags_.push_back(take_diag(failure));
  furthest_ = boundary(start, synchronising, ctx.unfielded());
  expected_.clear();
  push_error(start, furthest_);
  return Outcome::match(furthest_);
}

/// The first place after `at`, between tokens and outside brackets, where `synchronising` matches.
Offset Engine::boundary(Offset at, const Step& synchronising, Ctx ctx) {
  base::ScopedValue quiet(recording_, false);
  const std::size_t base = stack_.size();
  int bracket_depth = 0;
  do {
    at = past_extras(step_over(at, bracket_depth), ctx);
    cut(base);
  } while (at < source_.size() &&
           (bracket_depth > 0 || !match(synchronising, at, ctx, nullptr).is_match()));
  cut(base);
  // What failed hard in skipped text is no one's error.
  hard_.reset();
  return at;
}

/// The end of the bracket, else of the longest token, else of the character at `at`.
Offset Engine::step_over(Offset at, int& bracket_depth) {
  const std::string_view rest = source_.substr(at);
  std::size_t length = 0;
  for (const auto& [open, close] : program_.brackets) {
    if (rest.starts_with(open)) {
      ++bracket_depth;
      length = std::max(length, open.size());
    } else if (rest.starts_with(close)) {
      --bracket_depth;
      length = std::max(length, close.size());
    }
  }
  if (length == 0) {
    for (StepIndex index : program_.skippable) {
      Outcome outcome = match(program_.steps[index], at, Ctx().for_token(), nullptr);
      if (outcome.is_match()) length = std::max<std::size_t>(length, outcome.end() - at);
    }
  }
  if (length == 0) length = base::utf8::decode(source_, at).bytes;
  return at + static_cast<Offset>(length);
}

void Engine::push_error(Offset start, Offset end) {
  stack_.push_back({.start = start, .end = end, .kind = program_.error_kind, .named = true});
}

void Engine::miss(Offset at, const Step& terminal) {
  if (at < furthest_) return;
  if (at > furthest_) expected_.clear();
  furthest_ = at;
  expected_.push_back(
      {&terminal, terminal.alias == KindId::Anonymous ? alias_ : terminal.alias, label_});
}

/// The first hard failure wins.
Outcome Engine::fail_hard(Offset at, std::string message, std::optional<Offset> outranked_from) {
  if (!hard_) hard_ = {{std::move(message), at, is_blank(source_.substr(at))}, outranked_from};
  return Outcome::hard();
}

Outcome Engine::too_deep(Offset at) {
  return fail_hard(at, base::too_deep("this text", max_height), std::nullopt);
}

/// An expectation gives way when the parse had got further elsewhere, and so does a refusal of how
/// a form opens when the parse had got past the refused text; any other refusal never does.
tree::Diag Engine::take_diag(Outcome failure) {
  if (failure.is_miss()) return soft_diag();
  HardFailure hard = *std::exchange(hard_, std::nullopt);
  bool outranked = hard.outranked_from && furthest_ >= *hard.outranked_from;
  return outranked ? soft_diag() : std::move(hard.diag);
}

tree::Diag Engine::soft_diag() const {
  std::vector<std::string> wanted;
  for (const Expectation& expectation : expected_) {
    std::string description = describe(expectation);
    if (std::ranges::find(wanted, description) == wanted.end()) wanted.push_back(description);
  }
  if (wanted.empty()) return {base::format("unexpected `{}`", found(furthest_)), furthest_, false};

  std::string listed = std::move(wanted.back());
  wanted.pop_back();
  if (!wanted.empty()) listed = base::format("{} or {}", base::join(wanted, ", "), listed);
  return {base::format("expected {}, found `{}`", listed, found(furthest_)), furthest_,
          is_blank(source_.substr(furthest_))};
}

tree::Diag Engine::leftover_diag(Offset at) const {
  if (at <= furthest_) return soft_diag();
  return {base::format("unexpected `{}`", found(at)), at, false};
}

std::string Engine::describe(const Expectation& expectation) const {
  const Step& step = *expectation.terminal;
  const std::vector<std::string>& kinds = program_.names->kinds;
  if (expectation.label) return *expectation.label;
  if (step.code == Step::Code::Literal) return base::format("`{}`", program_.texts[step.operand]);
  if (KindId{step.name} != KindId::Anonymous) return display_name(kinds[step.name]);
  if (expectation.alias == KindId::Anonymous) return program_.patterns[step.operand].to_js();
  return base::format("`{}`", kinds[std::to_underlying(expectation.alias)]);
}

/// The character at `at`, whatever it is, and the word that follows it. A character that would
/// show as nothing, or as a mere blank, is named by its code point.
std::string Engine::found(Offset at) const {
  if (at == source_.size()) return "end of input";
  const base::utf8::Char first = base::utf8::decode(source_, at);
  std::size_t end = at + first.bytes;
  while (end < source_.size()) {
    auto [character, length] = base::utf8::decode(source_, end);
    if (character != U'_' && !base::utf8::is_alphanumeric(character)) break;
    end += length;
  }
  std::string_view word = source_.substr(at + first.bytes, end - at - first.bytes);
  if (first.code == '\n') return base::format("\\n{}", word);
  if (base::utf8::is_invisible(first.code)) {
    return base::format("\\u{{{:x}}}{}", static_cast<std::uint32_t>(first.code), word);
  }
  return std::string(source_.substr(at, end - at));
}

std::string Engine::message(std::string_view pattern, const Scope* scope, Offset at) const {
  std::string text;
  while (true) {
    const std::size_t open = pattern.find('{');
    const std::size_t close = pattern.find('}', open);
    if (close == pattern.npos) break;
    std::string_view placeholder = pattern.substr(open, close + 1 - open);
    std::string_view name = placeholder.substr(1, placeholder.size() - 2);
    text.append(pattern.substr(0, open)).append(field_text(name, scope).value_or(placeholder));
    pattern.remove_prefix(close + 1);
  }
  // A separate stage, because a lone brace before `{found}` hides it from the scan above.
  return base::replace_all(text.append(pattern), "{found}", found(at));
}

std::optional<std::string_view> Engine::field_text(std::string_view name,
                                                   const Scope* scope) const {
  const std::vector<std::string>& fields = program_.names->fields;
  for (; scope; scope = scope->outer) {
    for (std::size_t index = scope->begin; index < scope->end; ++index) {
      const tree::Edge& node = stack_[index];
      if (node.field == FieldId::None || fields[std::to_underlying(node.field)] != name) continue;
      return source_.substr(node.start, node.end - node.start);
    }
  }
  return std::nullopt;
}

}  // namespace norlith::parse
