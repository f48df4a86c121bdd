#include "sorvel/kernel/lower/nodes/conditionals.h"

#include <algorithm>

#include "sorvel/kernel/kinds/planes.h"
#include "sorvel/kernel/lower/nodes/planes.h"

namespace sorvel::kernel::lower {
namespace {

/// The field of an arm, in the carriers of the `if`: one of Ints may stand beside one of Reals.
val::Field arm_field(Lowering& lowering, NodeId node, NodeId arm) {
  val::Field field = lowering.bindings.field_of(arm);
  if (lowering.context.carriers(arm) == lowering.context.carriers(node)) return field;
  std::vector<Ex> planes = alloc_planes(lowering, "f", node, field.count);
  lowering.emitter.for_each_site("i", field.count, [&](Ex site) {
    store_site(lowering, planes, site,
               [&](std::size_t j) { return lowering.build.load(field.planes[j], site); });
  });
  field.planes = std::move(planes);
  return field;
}

/// Whether every plane of `field` is scratch of just its size that this level takes, as the loops
/// that compute a field fill: those loops can then fuse into a loop that copies it.
bool made_here(Lowering& lowering, const val::Field& field) {
  return std::ranges::all_of(field.planes, [&](Ex plane) {
    return scratch_taken(lowering, lowering.emitter.block(), plane, field.count).has_value();
  });
}

void choose_field(Lowering& lowering, NodeId node, const Op::Conditional& op) {
  val::Field then = arm_field(lowering, node, op.then_branch);
  val::Field otherwise = arm_field(lowering, node, op.else_branch);
  Ex condition = lowering.values.truth_at(op.cond);
  auto choose = [&](Ex a, Ex b) { return a == b ? a : lowering.build.sel(condition, a, b); };

  Ex count = lowering.emitter.atom(reg_name("n", node), choose(then.count, otherwise.count));
  val::Field chosen{alloc_planes(lowering, "t", node, count), count, {}, true};
  bool uniform = !lowering.context.graph.is_open(op.cond);
  if (then.count == otherwise.count && uniform) {
    // A condition that is the same at every site chooses site by site, so that the loops of both
    // arms can fuse into this one and the loop then run only the arm that the condition takes.
    lowering.emitter.for_each_site("i", count, [&](Ex site) {
      store_site(lowering, chosen.planes, site, [&](std::size_t j) {
        return choose(lowering.build.load(then.planes[j], site),
                      lowering.build.load(otherwise.planes[j], site));
      });
    });
  } else if (uniform && made_here(lowering, then) && made_here(lowering, otherwise)) {
    // Arms whose boxes are known only as they run, each computed only where it is taken, are
    // copied site by site under a branch: the work of each arm moves into its side of the branch
    // and fuses into the copy there, so the chosen arm computes straight into the chosen planes.
    auto copy = [&](const val::Field& arm) {
      return lowering.emitter.scope([&] {
        lowering.emitter.for_each_site("i", arm.count, [&](Ex site) {
          store_site(lowering, chosen.planes, site,
                     [&](std::size_t j) { return lowering.build.load(arm.planes[j], site); });
        });
      });
    };
    lowering.emitter.emit(stmt::If{condition, copy(then), copy(otherwise)});
  } else {
    for (std::size_t j = 0; j < chosen.planes.size(); ++j) {
      Ex source = choose(then.planes[j], otherwise.planes[j]);
      lowering.emitter.emit(stmt::Copy{chosen.planes[j], source, lowering.build.integer(0), count});
    }
  }
  for (std::size_t a = 0; a < then.box.size(); ++a) {
    Axis first = then.box[a];
    Axis second = otherwise.box[a];
    chosen.box.push_back(
        {lowering.emitter.atom(reg_name("s", node, {a}), choose(first.start, second.start)),
         lowering.emitter.atom(reg_name("e", node, {a}), choose(first.extent, second.extent))});
  }
  lowering.bindings.bind(node, std::move(chosen));
}

void choose_single(Lowering& lowering, NodeId node, const Op::Conditional& op) {
  Ex condition = lowering.values.truth_at(op.cond);
  if (lowering.context.kinds.of(node).is(KernelKind::Truth)) {
    return lowering.values.put(
        node, lowering.build.sel(condition, lowering.values.truth_at(op.then_branch),
                                 lowering.values.truth_at(op.else_branch)));
  }
  auto then =
      kinds::embed_leaves(lowering.context.elem_of(node), lowering.context.elem_of(op.then_branch));
  auto otherwise =
      kinds::embed_leaves(lowering.context.elem_of(node), lowering.context.elem_of(op.else_branch));
  if (!then || !otherwise) base::unreachable("the kind pass admitted this arm's embedding");
  std::vector<Ty> carriers = lowering.context.carriers(node);
  lowering.values.put(node, [&](std::size_t j) {
    Ex a = lowering.build.conv(
        embedded(lowering, lowering.bindings.value_of(op.then_branch), *then, j), carriers[j]);
    Ex b = lowering.build.conv(
        embedded(lowering, lowering.bindings.value_of(op.else_branch), *otherwise, j), carriers[j]);
    return lowering.build.sel(condition, a, b);
  });
}

/// Fails with the text of `call`, a `refuse`, where the guard holds and `condition` is `truth`.
Result<> refusal(Lowering& lowering, NodeId call, NodeId condition, bool truth) {
  const std::string& text =
      lowering.context.graph.as<Op::Str>(lowering.context.graph.as<Op::Call>(call)->args.front())
          ->text;
  Arms taken = lowering.guards.arms.and_lit(condition, truth);
  if (!lowering.guards.arms_whole(taken)) {
    return base::fail(
        "the cone holds a stated refusal this realization cannot place — `refuse(…)` runs where "
        "the `if` guarding it is taken, and this one stands under arms the emitted check has no "
        "condition to read (R:function-refusal): {}",
        text);
  }
  std::vector<std::string>& table = lowering.context.unit.refusals;
  std::size_t row = std::ranges::find(table, text) - table.begin();
  if (row == table.size()) table.push_back(text);
  lowering.emitter.emit(stmt::Check{refused(row), lowering.build.boolean(false),
                                    lowering.guards.arms_ex(taken), text});
  return {};
}

}  // namespace

Result<> conditional(Lowering& lowering, NodeId node, const Op::Conditional& op) {
  bool then_has_value = lowering.context.kinds.of(op.then_branch).has_value();
  if (then_has_value && lowering.context.kinds.of(op.else_branch).has_value()) {
    (lowering.context.kinds.of(node).is_field() ? choose_field : choose_single)(lowering, node, op);
    return {};
  }
  NodeId valueless = then_has_value ? op.else_branch : op.then_branch;
  if (lowering.context.kinds.of(valueless).is(KernelKind::Refused))
    TRY(refusal(lowering, valueless, op.cond, !then_has_value));
  lowering.bindings.bind(
      node, lowering.bindings.value_of(then_has_value ? op.then_branch : op.else_branch));
  return {};
}

}  // namespace sorvel::kernel::lower
