#include "sorvel/graph/lower/fold.h"

#include "base/scope.h"
#include "sorvel/graph/lower/lowerer.h"

namespace sorvel::graph::lower {
namespace {

constexpr std::string_view fold_keys[] = {"max_iter"};
constexpr std::int64_t default_max_iter = 100'000;

}  // namespace

NodeId Folds::lower_fold(const ast::FoldAst& fold, const Scope& scope, Line line) {
  const std::string_view keyword = fold.reduce ? "reduce" : "fold";
  if (!fold.driver && !fold.guard) {
    return context_.refuse(
        line,
        "a {0} must state a bound — a driver (`for x in seq`), a pre-test guard (`while "
        "g`), or both (R:fold-header); this {0} states neither",
        keyword);
  }
  if (fold.driver && fold.driver->element == fold.accumulator) {
    return context_.refuse(line, "a {}'s two binders must be distinct names; `{}` is both of them",
                           keyword, fold.accumulator);
  }

  Op::Fold lowered = {.base = context_.depth,
                      .seed = lowerer_.lower(*fold.seed, scope, line),
                      .reduce = fold.reduce};
  if (fold.driver) lowered.driver = lowerer_.lower(*fold.driver->sequence, scope, line);

  auto default_cap = [&](std::size_t) { return context_.intern(Op::Int{default_max_iter}); };
  auto given = lowerer_.configurations.decl_slots(keyword, fold_keys, default_cap,
                                                  scope::links_on(line, fold.configs), scope, line);
  lowered.max_iter = !given           ? context_.refused()
                     : given->front() ? given->front()->node
                                      : default_cap(0);

  Scope bound = scope.inner();
  lowerer_.comprehensions.bind_slot({SlotRole::Accumulator, context_.depth},
                                    {ast::Pattern::Name{fold.accumulator}}, bound, line);
  if (fold.driver)
    lowerer_.comprehensions.bind_slot({SlotRole::Element, context_.depth},
                                      {ast::Pattern::Name{fold.driver->element}}, bound, line);

  base::ScopedValue inside(context_.depth, context_.depth + 1);
  if (fold.guard) lowered.guard = lowerer_.lower(*fold.guard, bound, line);
  lowered.body = lowerer_.lower_body(fold.body, bound, line);
  return context_.intern(lowered);
}

}  // namespace sorvel::graph::lower
