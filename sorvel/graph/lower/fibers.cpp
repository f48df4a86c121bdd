#include "sorvel/graph/lower/fibers.h"

#include "base/checked.h"
#include "base/depth.h"
#include "base/scope.h"
#include "sorvel/graph/lower/lowerer.h"
#include "sorvel/graph/wording.h"
#include "sorvel/value/space.h"

namespace sorvel::graph::lower {
namespace {

using ast::TypeArg;
using ast::TypeAst;
using value::Elem;
using Widths = std::span<const std::size_t>;

/// A generic is instantiated at every width up to this one when it is declared.
constexpr std::size_t declared_widths = value::max_rank;

/// A fiber of the language whose arguments, if it has any, are all widths.
struct BuiltinFiber {
  std::string_view name;
  std::size_t arity;
  Result<Elem> (*make)(Widths);
};

template <Elem (*fiber)()>
Result<Elem> plain(Widths) {
  return fiber();
}

Result<Elem> make_extent(Widths widths) {
  if (widths[0] >= 1 && widths[0] <= value::max_rank) return Elem::extent(widths[0]);
  return base::fail("`Extent` takes a width from 1 to {}", value::max_rank);
}

Result<Elem> make_mat(Widths widths) {
  if (widths[0] > 0 && widths[1] > 0) return Elem::mat(widths[0], widths[1]);
  return base::fail("`Mat` takes two positive widths");
}

constexpr BuiltinFiber builtin_fibers[] = {
    {"Real", 0, plain<Elem::real>},
    {"Int", 0, plain<Elem::integer>},
    {"Rational", 0, plain<Elem::rational>},
    {"Bool", 0, plain<Elem::boolean>},
    {"Complex", 0, plain<Elem::complex>},
    {"Color", 0, plain<Elem::color>},
    {"SO2", 0, plain<Elem::so2>},
    {"SO3", 0, plain<Elem::so3>},
    {"Extent", 1, make_extent},
    {"Mat", 2, make_mat},
    {"Metric", 1, [](Widths widths) -> Result<Elem> { return Elem::metric(widths[0]); }},
    {"Form", 2, [](Widths widths) -> Result<Elem> { return Elem::form(widths[0], widths[1]); }},
};

base::Failure no_fiber(std::string_view name) {
  return base::fail("`{}` {} — see spec §6 for the fiber grammar", name, not_a_fiber_type);
}

Result<> check_arity(const TypeAst::Named& type, std::size_t arity) {
  if (type.args.size() == arity) return {};
  return base::fail("`{}` takes {} in `<…>`", type.name, counted(arity, "argument"));
}

Result<std::size_t> width_at(const TypeAst::Named& type, std::size_t position) {
  if (const auto* width = type.args[position].as<TypeArg::Width>()) return *width;
  return no_fiber(type.name);
}

Result<Elem> resolve_builtin_fiber(const BuiltinFiber& builtin, const TypeAst::Named& type) {
  TRY(check_arity(type, builtin.arity));
  base::SmallVector<std::size_t, 2> widths;
  for (std::size_t i = 0; i < builtin.arity; ++i) widths.push_back(TRY(width_at(type, i)));
  return builtin.make(widths);
}

/// A text of a few bytes can state a fiber that is too deep to walk, or too wide to hold.
Result<Elem> within_limits(Elem fiber) {
  TRY(base::checked_size("one site of this fiber", {fiber.dim()}, sizeof(double)));
  return value::within_depth(std::move(fiber));
}

std::string instance_widths(const Generic& generic) {
  return base::join(generic.instances, ", ", [](const Generic::Instance& instance) {
    return std::to_string(instance.width);
  });
}

/// Enters a fiber that was declared without a width parameter.
Result<> declare_plain(Graph& graph, const std::string& name, const Elem& fiber) {
  if (fiber.product_def()) {
    TRY(graph.declare_fiber(fiber));
  } else if (fiber.sum_def()) {
    TRY(graph.declare_sum(fiber));
  } else if (fiber.affine_def()) {
    TRY(graph.declare_affine(fiber));
  } else {
    // The points over an Extent are a Site, which has no name of its own: this is an alias.
    TRY(graph.declare_generic({name, {{fiber.dim(), fiber}}, std::nullopt}));
  }
  return {};
}

}  // namespace

void Fibers::declare_fibers(DocumentIndex doc) {
  base::ScopedValue author(context_.doc, doc);
  for (const ast::Item* item : context_.current().items()) {
    const auto* fiber = item->kind.as<ast::ItemKind::Fiber>();
    if (!fiber) continue;
    if (Result<> declared = declare_fiber(item->name, *fiber); !declared)
      context_.diag(item->line, declared.error());
  }
}

Result<> Fibers::declare_fiber(const std::string& name, const ast::ItemKind::Fiber& written) {
  base::ScopedValue declaring(declaring_, std::string_view(name));
  GenericDecl decl = {written.param.value_or(""), written.shape, written.module, written.sum};
  if (!written.param) {
    Result<Elem> fiber = instantiate(name, decl, std::nullopt);
    if (!fiber) return base::fail("`{}`: {}", name, fiber.error());
    return declare_plain(context_.graph, name, *fiber);
  }

  std::vector<Generic::Instance> instances;
  std::optional<std::string> first_refusal;
  for (std::size_t width = 1; width <= declared_widths; ++width) {
    if (Result<Elem> fiber = instantiate(name, decl, width)) {
      instances.push_back({width, *std::move(fiber)});
    } else if (!first_refusal) {
      first_refusal = std::move(fiber).error();
    }
  }
  if (instances.empty()) return base::fail("`{}`: {}", name, *first_refusal);
  return context_.graph.declare_generic({name, std::move(instances), std::move(decl)});
}

Result<Elem> Fibers::instantiate(const std::string& name, const GenericDecl& decl,
                                 std::optional<std::size_t> width) {
  auto specialised = [&](const TypeAst& type) {
    return width ? type.instantiated(decl.param, *width) : type;
  };

  if (decl.written) {
    Elem module = TRY(resolve_type(specialised(*decl.written)));
    if (!module.is_module()) {
      return base::fail(
          "`{}` is no module — an affine fiber states its points over a fiber that adds, subtracts "
          "and scales by a number: `Real`, `Int`, an `Extent<k>`, a `Vector` of Reals, or a "
          "product of those (R:affine-fiber)",
          module.fmt());
    }
    return within_limits(Elem::affine_over(module, name, name));
  }

  std::vector<ast::TypeMember> members;
  for (const ast::TypeMember& member : decl.components)
    members.push_back({member.name, specialised(member.type)});
  if (decl.sum)
    return within_limits(Elem::sum(name, name, TRY(resolve_members(members, "variant"))));
  std::vector<value::Field> fields = TRY(resolve_members(members, "component"));
  return within_limits(
      Elem::product(width ? base::format("{}<{}>", name, *width) : name, name, std::move(fields)));
}

Result<Elem> Fibers::resolve_type(const TypeAst& type) {
  base::DepthGuard guard(context_.nesting, base::chain_limit);
  if (guard.exceeded()) return base::Failure(guard.refusal("this type"));

  if (const auto* product = type.as<TypeAst::Product>()) {
    std::vector<value::Field> fields = TRY(resolve_members(product->components, "component"));
    return within_limits(Elem::product("", "", std::move(fields)));
  }
  if (const auto* sum = type.as<TypeAst::Sum>()) {
    std::vector<value::Field> variants = TRY(resolve_members(sum->variants, "variant"));
    return within_limits(Elem::sum("", "", std::move(variants)));
  }
  return within_limits(TRY(resolve_named(*type.as<TypeAst::Named>())));
}

Result<std::vector<value::Field>> Fibers::resolve_members(std::span<const ast::TypeMember> members,
                                                          std::string_view noun) {
  std::vector<value::Field> fields;
  for (const ast::TypeMember& member : members) {
    Result<Elem> fiber = resolve_type(member.type);
    if (!fiber) return base::fail("{} `{}`: {}", noun, member.name, fiber.error());
    fields.push_back({member.name, *std::move(fiber)});
  }
  return fields;
}

Result<Elem> Fibers::resolve_named(const TypeAst::Named& type) {
  const std::string& name = type.name;
  for (const BuiltinFiber& builtin : builtin_fibers) {
    if (builtin.name == name) return resolve_builtin_fiber(builtin, type);
  }
  if (name == "Vector") return resolve_vector(type);
  if (name == "Covector") {
    TRY(check_arity(type, 2));
    return Elem::form(1, TRY(width_at(type, 1)));
  }
  if (name == "Array") {
    return base::fail(
        "a fiber is what one site holds, so an array is a parameter's type rather than a "
        "component's (spec §6)");
  }
  if (const Generic* generic = context_.graph.generic(name)) return resolve_generic(*generic, type);

  TRY(check_arity(type, 0));
  if (const Elem* declared = declared_fiber(name)) return *declared;
  if (name == declaring_) {
    return base::fail(
        "a fiber cannot hold itself: a site holds a fixed number of values, and a `{0}` inside "
        "each `{0}` never ends — give the component a fiber declared above this one",
        name);
  }
  if (const ast::Item* item = context_.current().def(name);
      item && item->kind.is<ast::ItemKind::Fiber>()) {
    return base::fail(
        "a component's fiber must be declared above the fiber that reads it; `{}` is declared "
        "below this fiber",
        name);
  }
  return no_fiber(name);
}

const Elem* Fibers::declared_fiber(std::string_view name) const {
  if (const Elem* product = context_.graph.fiber(name)) return product;
  if (const Elem* sum = context_.graph.sum(name)) return sum;
  return context_.graph.affine(name);
}

Result<Elem> Fibers::resolve_vector(const TypeAst::Named& type) {
  TRY(check_arity(type, 2));
  const auto* written = type.args[0].as<TypeArg::Type>();
  if (!written) return no_fiber(type.name);
  std::size_t width = TRY(width_at(type, 1));
  if (width == 0) return base::fail("`Vector` takes a width of 1 or more");

  Elem element = TRY(resolve_type(*written));
  Elem leaf = element.leaf();
  if (!leaf.is(Elem::Kind::Real) && !leaf.is(Elem::Kind::Rational) &&
      !leaf.is(Elem::Kind::Complex)) {
    return base::fail(
        "`Vector<{}, {}>`: a vector's components are Real-, Complex- or Rational-leafed "
        "(R:int-fiber, R:rational-fiber)",
        element.fmt(), width);
  }
  return Elem::vec_of(element, width);
}

Result<Elem> Fibers::resolve_generic(const Generic& generic, const TypeAst::Named& type) {
  if (type.args.empty()) {
    if (generic.instances.size() == 1) return generic.instances.front().elem;
    bool takes_any_width =
        generic.decl && instantiate(generic.name, *generic.decl, declared_widths + 1);
    return base::fail(
        "`{0}` takes a width in `<…>` here — write `{0}<2>`; it admits {1}", generic.name,
        takes_any_width ? "any width from 1" : "the widths " + instance_widths(generic));
  }

  TRY(check_arity(type, 1));
  std::size_t width = TRY(width_at(type, 0));
  if (const Elem* instance = context_.graph.generic_at(generic.name, width)) return *instance;
  if (!generic.decl) {
    return base::fail("`{0}<{1}>`: `{0}` admits the widths {2}", generic.name, width,
                      instance_widths(generic));
  }
  return generic_width(generic, width);
}

/// The graph learns of the new width only at the end, so that what a bare generic admits does not
/// depend on the order in which definitions are lowered.
Result<Elem> Fibers::generic_width(const Generic& generic, std::size_t width) {
  std::pair instance(generic.name, width);
  if (auto known = pending_widths_.find(instance); known != pending_widths_.end())
    return known->second;

  Result<Elem> fiber = instantiate(generic.name, *generic.decl, width);
  if (!fiber) return base::fail("`{}<{}>`: {}", generic.name, width, fiber.error());
  pending_widths_.emplace(std::move(instance), *fiber);
  return fiber;
}

void Fibers::install_widths() {
  for (const auto& [instance, fiber] : pending_widths_)
    context_.graph.widen_generic(instance.first, instance.second, fiber);
  pending_widths_.clear();
}

}  // namespace sorvel::graph::lower
