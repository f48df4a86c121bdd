#include "sorvel/kernel/kinds/planes.h"
#include "sorvel/kernel/lower/nodes/nodes.h"

namespace sorvel::kernel::lower {
namespace {

/// The field of an arm, in the carriers of the `if`: one of Ints may stand beside one of Reals.
val::Field arm_field(Lo& lo, NodeId node, NodeId arm) {
  val::Field field = lo.field_of(arm);
  if (lo.carriers(arm) == lo.carriers(node)) return field;
  std::vector<Ex> planes = alloc_planes(lo, "f", node, field.count);
  lo.for_each_site("i", field.count, [&](Ex site) {
    store_site(lo, planes, site, [&](std::size_t j) { return lo.load(field.planes[j], site); });
  });
  field.planes = std::move(planes);
  return field;
}

void choose_field(Lo& lo, NodeId node, const Op::Conditional& op) {
  val::Field then = arm_field(lo, node, op.then_branch);
  val::Field otherwise = arm_field(lo, node, op.else_branch);
  Ex condition = lo.truth_at(op.cond);
  auto choose = [&](Ex a, Ex b) { return a == b ? a : lo.sel(condition, a, b); };

  Ex count = lo.atom(reg_name("n", node), choose(then.count, otherwise.count));
  val::Field chosen{alloc_planes(lo, "t", node, count), count, {}, true};
  for (std::size_t j = 0; j < chosen.planes.size(); ++j) {
    Ex source = choose(then.planes[j], otherwise.planes[j]);
    lo.emit(stmt::Copy{chosen.planes[j], source, lo.integer(0), count});
  }
  for (std::size_t a = 0; a < then.box.size(); ++a) {
    Axis first = then.box[a];
    Axis second = otherwise.box[a];
    chosen.box.push_back({lo.atom(reg_name("s", node, {a}), choose(first.start, second.start)),
                          lo.atom(reg_name("e", node, {a}), choose(first.extent, second.extent))});
  }
  lo.bind(node, std::move(chosen));
}

void choose_single(Lo& lo, NodeId node, const Op::Conditional& op) {
  Ex condition = lo.truth_at(op.cond);
  if (lo.kinds.of(node).is(K::Truth)) {
    return lo.put(node,
                  lo.sel(condition, lo.truth_at(op.then_branch), lo.truth_at(op.else_branch)));
  }
  auto then = kinds::embed_leaves(lo.elem_of(node), lo.elem_of(op.then_branch));
  auto otherwise = kinds::embed_leaves(lo.elem_of(node), lo.elem_of(op.else_branch));
  if (!then || !otherwise) base::unreachable("the kind pass admitted this arm's embedding");
  std::vector<Ty> carriers = lo.carriers(node);
  lo.put(node, [&](std::size_t j) {
    Ex a = lo.conv(embedded(lo, lo.value_of(op.then_branch), *then, j), carriers[j]);
    Ex b = lo.conv(embedded(lo, lo.value_of(op.else_branch), *otherwise, j), carriers[j]);
    return lo.sel(condition, a, b);
  });
}

}  // namespace

Result<> conditional(Lo& lo, NodeId node, const Op::Conditional& op) {
  bool then_has_value = lo.kinds.of(op.then_branch).has_value();
  if (then_has_value && lo.kinds.of(op.else_branch).has_value()) {
    (lo.kinds.of(node).is_field() ? choose_field : choose_single)(lo, node, op);
    return {};
  }
  NodeId valueless = then_has_value ? op.else_branch : op.then_branch;
  if (lo.kinds.of(valueless).is(K::Refused)) TRY(lo.refusal(valueless, op.cond, !then_has_value));
  lo.bind(node, lo.value_of(then_has_value ? op.then_branch : op.else_branch));
  return {};
}

}  // namespace sorvel::kernel::lower
