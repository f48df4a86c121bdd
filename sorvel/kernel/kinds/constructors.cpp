#include "sorvel/kernel/kinds/constructors.h"

#include <algorithm>

#include "base/text.h"
#include "sorvel/kernel/kinds/operators.h"
#include "sorvel/value/read.h"

namespace sorvel::kernel::kinds {
namespace {

using graph::Generic;

Elem coordinate_fiber(const Elem& module, std::size_t leaf) {
  return module.leaf_at(leaf) == value::Leaf::Int ? Elem::integer() : Elem::real();
}

Result<> admit_head(Pass& pass, const Op::Call& op) {
  std::string_view name = graph::spelling(op.called);
  std::vector<std::string_view> members = graph::head_components(name);
  std::size_t rank = 0;
  for (std::size_t i = 0; i < std::min(members.size(), op.args.size()); ++i) {
    KernelKind kind = TRY(pass.admit(op.args[i]));
    if (!kind.has_value()) {
      return base::fail(
          "a component must be a number, a fiber's own rank-0 value, or a field of them; component "
          "`{}` is a {}",
          members[i], pass.kinds.word(kind));
    }
    rank = TRY(zips(name, rank, kind.rank));
  }
  return {};
}

Result<> admit_product(Pass& pass, const Op::Call& op, std::span<const value::Field> members) {
  std::string_view name = graph::spelling(op.called);
  std::size_t rank = 0;
  for (std::size_t i = 0; i < std::min(members.size(), op.args.size()); ++i) {
    KernelKind kind = TRY(pass.admit(op.args[i]));
    // A Bool component is held in the carrier, as a Bool leaf of a port is.
    bool truth = kind.is(KernelKind::Truth) && members[i].fiber.is(ElemKind::Bool);
    bool fiber = kind.is(KernelKind::Fiber) && stands_for(pass.kinds.elem(kind), members[i].fiber);
    if (!truth && !fiber) {
      return base::fail(
          "`{}`: component `{}` must be {}, or a field of them; this argument is a {} "
          "(R:product-fiber)",
          name, members[i].name, members[i].fiber.fmt(), pass.kinds.word(kind));
    }
    rank = TRY(zips(name, rank, kind.rank));
  }
  return {};
}

Result<> admit_point(Pass& pass, const Op::Call& op, const Elem& module) {
  std::string_view name = graph::spelling(op.called);
  if (op.args.size() != module.dim()) {
    return base::fail("`{}` takes {} coordinates; this call gives {}", name, module.dim(),
                      op.args.size());
  }
  std::size_t rank = 0;
  for (std::size_t i = 0; i < op.args.size(); ++i) {
    KernelKind kind = TRY(pass.admit(op.args[i]));
    const Elem* given = pass.kinds.fiber(kind);
    Elem wanted = coordinate_fiber(module, i);
    if (!given || !stands_for(*given, wanted)) {
      return base::fail("`{}`: a coordinate must be {}, or a field of them; this argument is a {}",
                        name, wanted.fmt(),
                        given ? given->fmt() + " (R:affine-fiber)" : pass.kinds.word(kind));
    }
    rank = TRY(zips(name, rank, kind.rank));
  }
  return {};
}

bool instance_takes(const Elem& instance, std::span<const Elem> arguments) {
  if (const value::ProductDef* product = instance.product_def()) {
    return std::ranges::equal(arguments, product->fields, stands_for, {}, &value::Field::fiber);
  }
  std::optional<Elem> module = instance.affine_module();
  if (!module || module->dim() != arguments.size()) return false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] != coordinate_fiber(*module, i)) return false;
  }
  return true;
}

/// The evaluator lets each argument choose the first width that takes it, and they must agree.
bool narrower_product_takes_one(std::span<const Generic::Instance> narrower,
                                std::span<const Elem> arguments) {
  for (const Generic::Instance& instance : narrower) {
    const value::ProductDef* product = instance.elem.product_def();
    for (std::size_t i = 0; product && i < arguments.size(); ++i) {
      if (value::embed_plan(product->fields[i].fiber, arguments[i])) return true;
    }
  }
  return false;
}

Result<> admit_generic(Pass& pass, const Op::Call& op, const Generic& generic) {
  std::string_view name = graph::spelling(op.called);
  std::vector<Elem> fibers;
  for (NodeId argument : op.args) {
    KernelKind kind = TRY(pass.admit(argument));
    if (!kind.is(KernelKind::Fiber)) {
      return base::fail(
          "`{}`: an argument must be a fiber's value, or a field of them; this argument is a {}",
          name, pass.kinds.word(kind));
    }
    fibers.push_back(pass.kinds.elem(kind));
  }
  std::size_t rank = 0;
  for (NodeId argument : op.args) rank = TRY(zips(name, rank, pass.kinds.of(argument).rank));

  std::span<const Generic::Instance> instances = generic.instances;
  for (std::size_t i = 0; i < instances.size(); ++i) {
    if (!instance_takes(instances[i].elem, fibers)) continue;
    if (narrower_product_takes_one(instances.first(i), fibers))
      return outside_slice(base::format("`{}`", name));
    return {};
  }
  return base::fail("`{0}`: no width of `{0}<k>` takes these arguments ({1}) (R:product-fiber)",
                    name, base::join(fibers, ", ", std::mem_fn(&Elem::fmt)));
}

}  // namespace

Result<> admit_constructor(Pass& pass, const Op::Call& op) {
  const Graph& graph = pass.graph;
  if (op.called.is<graph::Called::Product>()) return admit_head(pass, op);
  if (const Elem* product = graph::constructed_product(graph, op)) {
    return admit_product(pass, op, product->product_def()->fields);
  }
  const std::string& fiber = op.called.as<graph::Called::Constructor>()->fiber;
  if (const Elem* affine = graph.affine(fiber)) {
    return admit_point(pass, op, *affine->affine_module());
  }
  return admit_generic(pass, op, *graph.generic(fiber));
}

}  // namespace sorvel::kernel::kinds
