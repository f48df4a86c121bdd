// `fold` and `reduce`. The seed, the driver and the configuration stand outside the recurrence; the
// guard and the body read its accumulator and its element.

#include "base/scope.h"
#include "sorvel/graph/lower/lowerer.h"

namespace sorvel::graph::lower {
namespace {

constexpr std::string_view fold_keys[] = {"max_iter"};
constexpr std::int64_t default_max_iter = 100'000;

}  // namespace

NodeId Lowerer::lower_fold(const ast::FoldAst& fold, const Scope& scope, Line line) {
  const std::string_view keyword = fold.reduce ? "reduce" : "fold";
  if (!fold.driver && !fold.guard) {
    return refuse(line,
                  "a {0} must state a bound — a driver (`for x in seq`), a pre-test guard (`while "
                  "g`), or both (R:fold-header); this {0} states neither",
                  keyword);
  }
  if (fold.driver && fold.driver->element == fold.accumulator) {
    return refuse(line, "a {}'s two binders must be distinct names; `{}` is both of them", keyword,
                  fold.accumulator);
  }

  Op::Fold lowered = {
      .base = depth_, .seed = lower(*fold.seed, scope, line), .reduce = fold.reduce};
  if (fold.driver) lowered.driver = lower(*fold.driver->sequence, scope, line);

  auto default_cap = [&](std::size_t) { return intern(Op::Int{default_max_iter}); };
  auto given =
      decl_slots(keyword, fold_keys, default_cap, scope::links_on(line, fold.configs), scope, line);
  lowered.max_iter = !given ? refused() : given->front() ? given->front()->node : default_cap(0);

  Scope bound = scope.inner();
  bind_slot({SlotRole::Accumulator, depth_}, {ast::Pattern::Name{fold.accumulator}}, bound, line);
  if (fold.driver)
    bind_slot({SlotRole::Element, depth_}, {ast::Pattern::Name{fold.driver->element}}, bound, line);

  base::ScopedValue inside(depth_, depth_ + 1);
  if (fold.guard) lowered.guard = lower(*fold.guard, bound, line);
  lowered.body = lower_body(fold.body, bound, line);
  return intern(lowered);
}

}  // namespace sorvel::graph::lower
