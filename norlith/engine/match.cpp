// Matches references and rule forms, and builds their nodes.
#include <algorithm>
#include <bit>

#include "base/depth.h"
#include "base/scope.h"
#include "norlith/automaton.h"
#include "norlith/engine/engine.h"
#include "norlith/parse.h"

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
Outcome Engine::wrap(KindId kind, std::size_t base, Offset start, Offset end) {
  Edge node = adopt(base);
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

}  // namespace norlith::parse
