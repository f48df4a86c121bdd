// Turns failures into diagnostics, and finds where the parse can go on.
#include <algorithm>

#include "base/depth.h"
#include "base/format.h"
#include "base/result.h"
#include "base/scope.h"
#include "base/text.h"
#include "base/utf8.h"
#include "norlith/engine/engine.h"
#include "norlith/parse.h"

namespace norlith::parse {
namespace {

/// A recovery this near the start definition stands around a top-level item.
constexpr std::size_t item_depth = 2;

bool is_blank(std::string_view text) { return base::trim_start(text).empty(); }

/// `_format_spec` reads as "format spec".
std::string display_name(std::string name) {
  name.erase(0, name.find_first_not_of('_'));
  std::ranges::replace(name, '_', ' ');
  return name;
}

}  // namespace

void undefined_rule(std::string_view name) {
  base::unreachable(base::format("norlith: the grammar names no rule `{}`", name));
}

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
  expected_.push_back({&terminal, terminal.alias == KindId::Anonymous ? alias_ : terminal.alias});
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
  if (step.code == Step::Code::Literal) return base::format("`{}`", program_.texts[step.operand]);
  if (KindId{step.name} != KindId::Anonymous) return display_name(kinds[step.name]);
  if (expectation.alias == KindId::Anonymous) return program_.patterns[step.operand].to_js();
  return base::format("`{}`", kinds[std::to_underlying(expectation.alias)]);
}

/// The character at `at`, whatever it is, and the word that follows it.
std::string Engine::found(Offset at) const {
  if (at == source_.size()) return "end of input";
  std::size_t end = at + base::utf8::decode(source_, at).bytes;
  while (end < source_.size()) {
    auto [character, length] = base::utf8::decode(source_, end);
    if (character != U'_' && !base::utf8::is_alphanumeric(character)) break;
    end += length;
  }
  return base::replace_all(source_.substr(at, end - at), "\n", "\\n");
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
