#include "sorvel-eval/arith/construct.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "base/text.h"
#include "sorvel-eval/arith/lift.h"
#include "sorvel-eval/arith/sum.h"
#include "sorvel/graph/records.h"
#include "sorvel/value/read.h"

namespace sorvel_eval::eval::arith::fiber {
namespace {

namespace lift = arith::lift;
using sorvel::graph::Generic;
using value::Field;

Result<> require_components(std::string_view name, std::size_t components, std::size_t given) {
  if (components == given) return {};
  return base::fail("`{}` takes {}; this call gives {}", name,
                    base::counted(components, "component"), given);
}

/// An alias of a plain fiber is its own module.
Elem module_of(const Elem& fiber) { return fiber.affine_module().value_or(fiber); }

/// `2 through 4`, `2, 4`
std::string widths(const std::vector<Generic::Instance>& instances) {
  if (instances.size() > 1) {
    std::size_t first = instances.front().width;
    std::size_t last = instances.back().width;
    if (instances.size() == last - first + 1) return base::format("{} through {}", first, last);
  }
  return base::join(instances, ", ", [](const Generic::Instance& instance) {
    return std::to_string(instance.width);
  });
}

/// Whether the instance takes `argument` as its component `i`.
bool accepts(const Generic::Instance& instance, std::size_t i, const Value& argument) {
  std::optional<Elem> fiber = argument.site_fiber();
  return fiber && value::embed_plan(instance.elem.product_def()->fields[i].fiber, *fiber);
}

/// The first instance that accepts `argument` as its component `i`, or null.
const Generic::Instance* stated_instance(const Generic& generic, std::size_t i,
                                         const Value& argument) {
  auto found = std::ranges::find_if(generic.instances, [&](const Generic::Instance& instance) {
    return accepts(instance, i, argument);
  });
  return found == generic.instances.end() ? nullptr : &*found;
}

base::Failure err_widths(const Generic& generic, std::span<const Value> arguments) {
  const std::vector<Field>& components = generic.instances.front().elem.product_def()->fields;
  std::vector<std::string> stated;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& name = components[i].name;
    std::string type = arguments[i].type_name();
    const Generic::Instance* instance = stated_instance(generic, i, arguments[i]);
    stated.push_back(instance
                         ? base::format("`{}` states width {} ({})", name, instance->width, type)
                         : base::format("`{}` is {}, which fits no width", name, type));
  }
  return base::fail(
      "`{}<k>` takes every component at one width k, and this call's components state {} — it "
      "admits {}",
      generic.name, base::join(stated, ", "), widths(generic.instances));
}

/// Each argument states the width of the first instance that takes it, and all must state the
/// same one. So a component that fits every width, such as a radius beside a centre, states the
/// first, and the others must state it too.
Result<Value> generic_product(const Generic& generic, std::span<const Value> arguments) {
  TRY(require_components(generic.name, generic.instances.front().elem.product_def()->fields.size(),
                         arguments.size()));
  const Generic::Instance* chosen = &generic.instances.front();
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const Generic::Instance* stated = stated_instance(generic, i, arguments[i]);
    if (!stated || (i > 0 && stated != chosen)) return err_widths(generic, arguments);
    chosen = stated;
  }
  return product_ctor(chosen->elem, arguments);
}

Result<Value> generic_point(const Generic& generic, std::span<const Value> arguments) {
  for (const Generic::Instance& instance : generic.instances) {
    Elem module = module_of(instance.elem);
    const value::ProductDef* product = module.product_def();
    std::size_t coordinates = product ? product->fields.size() : module.dim();
    if (coordinates == arguments.size()) return affine_ctor(generic.name, instance.elem, arguments);
  }
  return base::fail("`{}` takes {} coordinates; this call gives {}", generic.name,
                    widths(generic.instances), arguments.size());
}

}  // namespace

Result<Value> product_ctor(const Elem& product, std::span<const Value> arguments) {
  const value::ProductDef& def = *product.product_def();
  std::string_view name = def.name.empty() ? std::string_view("(…: …)") : def.name;
  TRY(require_components(name, def.fields.size(), arguments.size()));
  auto component = [&](std::size_t i) { return def.fields[i].fiber; };
  auto misfit = [&](std::size_t i) {
    return base::format("`{}`: component `{}` must be {}, or a field of them; this argument is {}",
                        name, def.fields[i].name, component(i).fmt(), arguments[i].type_name());
  };
  return lift::construct(name, arguments, product, component, misfit);
}

Result<Value> product_stated(std::span<const std::string> names, std::span<const Value> arguments) {
  std::vector<Field> fields;
  for (std::size_t i = 0; i < std::min(names.size(), arguments.size()); ++i) {
    std::optional<Elem> fiber = arguments[i].site_fiber();
    if (!fiber) {
      return base::fail(
          "a component must be a number, a fiber's own rank-0 value, or a field of them; component "
          "`{}` is {}",
          names[i], arguments[i].type_name());
    }
    fields.push_back({names[i], *std::move(fiber)});
  }
  Elem product = TRY(value::within_depth(Elem::product("", "", std::move(fields))));
  return product_ctor(product, arguments);
}

Result<Value> affine_ctor(std::string_view name, const Elem& affine,
                          std::span<const Value> arguments) {
  Elem module = module_of(affine);
  if (module.is(ElemKind::Product)) {
    Result<Value> displacement = product_ctor(module, arguments);
    if (!displacement) return base::fail("`{}`: {}", name, displacement.error());
    return Value::array(displacement->as_array().part(affine, 0));
  }
  if (module.dim() != arguments.size()) {
    return base::fail("`{}` takes {} over its module {}; this call gives {}", name,
                      base::counted(module.dim(), "coordinate"), module.fmt(), arguments.size());
  }
  auto coordinate = [&](std::size_t i) {
    return module.leaf_at(i) == Leaf::Int ? Elem::integer() : Elem::real();
  };
  auto misfit = [&](std::size_t i) {
    return base::format("`{}`: coordinate {} must be {}, or a field of them; this argument is {}",
                        name, i, coordinate(i).fmt(), arguments[i].type_name());
  };
  return lift::construct(name, arguments, affine, coordinate, misfit);
}

Result<Value> generic_ctor(const Generic& generic, std::span<const Value> arguments) {
  bool product = !generic.instances.empty() && generic.instances.front().elem.is(ElemKind::Product);
  return product ? generic_product(generic, arguments) : generic_point(generic, arguments);
}

Result<Value> variant_ctor(const Elem& sum, std::size_t variant, const Value& payload) {
  const value::SumDef& def = *sum.sum_def();
  const Field& held = def.variants[variant];
  lift::Lift box = TRY(lift::shared_box(def.name, {&payload, 1}));
  TRY(value::checked_sites(box.shape, sum));
  std::optional<Planes> own = lift::component_planes(held.fiber, payload, box.count);
  if (!own) {
    return base::fail("`{}`: variant `{}` holds {}, or a field of them; this payload is {}",
                      sum_named(sum), held.name, held.fiber.fmt(), payload.type_name());
  }

  Planes planes;
  planes.reserve(sum.dim());
  auto zeros_up_to = [&](std::size_t end) {
    while (planes.size() < end) {
      planes.push_back(Plane::zeros(value::plane_kind(sum.leaf_at(planes.size())), box.count));
    }
  };
  planes.push_back(Plane::filled(PlaneKind::I64, box.count, Sample::integer(variant)));
  zeros_up_to(def.offset(variant));
  planes.append(*own);
  zeros_up_to(sum.dim());
  return lift::finish(box, sum, std::move(planes));
}

}  // namespace sorvel_eval::eval::arith::fiber
