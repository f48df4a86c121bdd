#include "sorvel/graph/kind/calls.h"

#include <algorithm>

#include "sorvel/graph/function_table.h"
#include "sorvel/graph/kind/pass.h"
#include "sorvel/graph/queries.h"
#include "sorvel/value/space.h"

namespace sorvel::graph::kind {
namespace {

using kernel::table::Out;
using kernel::table::Res;
using value::Elem;
using value::ElemKind;

/// The readings of `rot` and `extent` that their rows in the table do not describe.
std::optional<Kind> second_reading(Out out, std::span<const Kind> arguments) {
  if (arguments.size() != 1) return std::nullopt;
  const Kind& argument = arguments[0];
  if (const auto* list = argument.as<Case::List>(); list && out == Out::Rot) {
    std::optional<Elem> fiber = kernel::table::fiber_of(argument);
    bool is_axis = list->items->size() == 3 && fiber && is_real_or_int(*fiber);
    return is_axis ? Kind::of(Elem::so3()) : Kind{};
  }
  // Anything but one Int is samples, whose span is an interval.
  bool is_one_int = argument.single() && argument.single()->is(ElemKind::Int);
  return out == Out::Extent && !is_one_int ? std::optional(Kind{}) : std::nullopt;
}

/// Whether the constructor of `fiber` takes arguments of these fibers: one for each component of a
/// product, or one for each leaf of a position.
bool takes(const value::Field& field, const Elem& given) {
  return given == field.fiber || (field.fiber.is(ElemKind::Real) && given.is(ElemKind::Int));
}

bool builds(const Elem& fiber, std::span<const Elem> arguments) {
  if (const value::ProductDef* product = fiber.product_def()) {
    return std::ranges::equal(product->fields, arguments, takes);
  }
  std::optional<Elem> module = fiber.affine_module();
  if (!module || module->dim() != arguments.size()) return false;
  return std::ranges::equal(module->leaves(), arguments, [](value::Leaf leaf, const Elem& given) {
    return leaf == value::Leaf::Int ? given.is(ElemKind::Int) : is_real_or_int(given);
  });
}

std::optional<Elem> anonymous_product(std::string_view head, std::span<const Elem> arguments) {
  std::vector<std::string_view> names = head_components(head);
  if (names.size() != arguments.size()) return std::nullopt;
  std::vector<value::Field> fields;
  for (std::size_t i = 0; i < names.size(); ++i) {
    fields.push_back({std::string(names[i]), arguments[i]});
  }
  Result<Elem> product = value::within_depth(Elem::product("", "", std::move(fields)));
  return product ? std::optional(*std::move(product)) : std::nullopt;
}

/// A product's arguments each state the first width whose component takes them, and must state
/// one; a position takes the first width that has as many coordinates.
std::optional<Elem> generic_instance(const Generic& generic, std::span<const Elem> arguments) {
  if (!generic.instances.front().elem.product_def()) {
    for (const Generic::Instance& instance : generic.instances) {
      if (builds(instance.elem, arguments)) return instance.elem;
    }
    return std::nullopt;
  }
  const Generic::Instance* chosen = &generic.instances.front();
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    auto stated = std::ranges::find_if(generic.instances, [&](const Generic::Instance& instance) {
      const std::vector<value::Field>& fields = instance.elem.product_def()->fields;
      return i < fields.size() && takes(fields[i], arguments[i]);
    });
    if (stated == generic.instances.end() || (i > 0 && &*stated != chosen)) return std::nullopt;
    chosen = &*stated;
  }
  return builds(chosen->elem, arguments) ? std::optional(chosen->elem) : std::nullopt;
}

std::optional<Elem> constructed(const Graph& graph, const Called& called,
                                std::span<const Elem> arguments) {
  if (const auto* product = called.as<Called::Product>())
    return anonymous_product(product->head, arguments);
  const auto* constructor = called.as<Called::Constructor>();
  if (!constructor) return std::nullopt;
  const std::string& name = constructor->fiber;
  if (const Elem* declared = graph.fiber(name) ? graph.fiber(name) : graph.affine(name)) {
    return builds(*declared, arguments) ? std::optional(*declared) : std::nullopt;
  }
  if (const Generic* generic = graph.generic(name)) return generic_instance(*generic, arguments);
  return std::nullopt;
}

}  // namespace

Kind CallRules::call(const Op::Call& op) {
  std::vector<Kind> arguments = pass_.kinds_of(op.args);
  std::optional<builtins::BuiltinId> id = op.builtin();
  if (!id) return constructor(op.called, arguments);
  const kernel::table::FnSig* builtin = &kernel::table::fn_sig(*id);
  if (builtin->res.is<Res::View>()) return pass_.views_.element(*id, op.args);
  if (const auto* fixed = builtin->res.as<Res::Fixed>(); fixed && !arguments.empty()) {
    if (fixed->out == Out::Space) {
      std::optional<std::size_t> rank = pass_.binders_.walked_as(op.args[0], false).rank;
      return rank ? Kind::of(value::space_def(*rank)) : Kind{};
    }
    if (const auto* field = arguments[0].as<Case::Elem>();
        fixed->out == Out::Shape && field && field->rank > 0) {
      return Kind::of(Elem::extent(field->rank));
    }
    if (std::optional<Kind> kind = second_reading(fixed->out, arguments)) return *std::move(kind);
  }
  return builtin->res.apply(arguments).value_or(Kind{});
}

Kind CallRules::constructor(const Called& called, std::span<const Kind> arguments) const {
  std::optional<std::size_t> rank = 0;
  std::vector<Elem> fibers;
  for (const Kind& argument : arguments) {
    const auto* of_fiber = argument.as<Case::Elem>();
    rank = of_fiber ? common_rank(*rank, of_fiber->rank) : std::nullopt;
    if (!rank) return {};
    fibers.push_back(of_fiber->elem);
  }
  std::optional<Elem> built = constructed(pass_.graph_, called, fibers);
  return built ? Kind::of(*std::move(built), *rank) : Kind{};
}

}  // namespace sorvel::graph::kind
