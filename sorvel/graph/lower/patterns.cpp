#include "sorvel/graph/lower/patterns.h"

#include <utility>

#include "base/match.h"
#include "sorvel/graph/lower/lowerer.h"
#include "sorvel/graph/wording.h"

namespace sorvel::graph::lower {
namespace {

using ast::Pattern;
using ast::Read;
using value::CompKey;
using value::Elem;

struct Components {
  std::size_t count;
  std::vector<std::string> names = {};  ///< Empty when they are only counted.
};

/// None for a fiber whose parts no pattern reads.
std::optional<Components> components_of(const Elem& fiber) {
  const value::AffineDef* affine = fiber.affine_def();
  if (const value::ProductDef* product = (affine ? affine->module : fiber).product_def()) {
    Components components = {product->fields.size()};
    for (const value::Field& field : product->fields) components.names.push_back(field.name);
    return components;
  }
  switch (fiber.kind()) {
    case Elem::Kind::Color: return Components{4, {"r", "g", "b", "a"}};
    case Elem::Kind::Complex: return Components{2, {"re", "im"}};
    case Elem::Kind::Vec:
    case Elem::Kind::Site:
    case Elem::Kind::Extent: return Components{fiber.width()};
    case Elem::Kind::Affine: return Components{fiber.dim()};
    case Elem::Kind::Real:
    case Elem::Kind::Int:
    case Elem::Kind::Rational:
    case Elem::Kind::Bool:
    case Elem::Kind::SO2:
    case Elem::Kind::SO3:
    case Elem::Kind::Mat:
    case Elem::Kind::Form:
    case Elem::Kind::Metric:
    case Elem::Kind::Product:
    case Elem::Kind::Sum: return std::nullopt;
  }
  std::unreachable();
}

}  // namespace

void Patterns::bind_pattern(const Pattern& pattern, NodeId value, Absence absence, Scope& scope,
                            Line line) {
  auto bind = [&](const Pattern& part, const Read& read) {
    bind_part(part, value, read, absence, scope, line);
  };
  base::match(
      pattern.form, [&](const Pattern::Name& whole) { scope.bind(whole.name, value); },
      [](const Pattern::Wildcard&) {},
      [&](const Pattern::Site& site) {
        for (std::size_t i = 0; i < site.axes.size(); ++i) bind(site.axes[i], {Read::Site{i}});
      },
      [&](const Pattern::Constructor& built) {
        if (!check_ctor_arity({built.head, built.args.size()}, line)) return;
        for (std::size_t i = 0; i < built.args.size(); ++i)
          bind(built.args[i], {Read::Constructor{built.head, i}});
      },
      [&](const Pattern::Named& named) {
        for (const auto& [key, part] : named.components) bind(part, {Read::Component{key}});
      },
      [&](const Pattern::Map& map) {
        for (const auto& [key, part] : map.entries) bind(part, {Read::Key{key}});
      });
}

void Patterns::bind_stated(const Pattern& pattern, const std::optional<ast::ProtoAst>& stated,
                           NodeId value, Absence absence, Scope& scope, Line line) {
  const auto* tuple = pattern.as<Pattern::Site>();
  std::vector<std::string> names;
  if (tuple && stated) names = positional(tuple->axes.size(), stated->fiber, line);
  if (names.empty()) return bind_pattern(pattern, value, absence, scope, line);

  for (std::size_t i = 0; i < names.size(); ++i) {
    bind_part(tuple->axes[i], value, {Read::Component{names[i]}}, absence, scope, line);
  }
}

std::vector<std::string> Patterns::positional(std::size_t count, const ast::TypeAst& stated,
                                              Line line) {
  Result<Elem> fiber = lowerer_.fibers.resolve_type(stated);
  if (stated.as<ast::TypeAst::Sum>() || (fiber && fiber->sum_def())) {
    context_.diag(
        line,
        "a sum fiber's value is read by `match`, which states an arm per variant; `{}` states a "
        "positional pattern's fiber here — write `match s {{ A(x) then … }}`",
        to_string(stated));
    return {};
  }
  std::optional<Components> components = fiber ? components_of(*fiber) : std::nullopt;
  if (!components) {
    context_.diag(
        line,
        "a positional pattern's stated fiber must be one that states components (a declared "
        "product fiber, a `Vector<T, k>`, a `Site<k>`, an `Extent<k>`, a `Space<k>`, a `Complex` "
        "or a `Color`); `{}` states none — read the value under one name, or state a fiber whose "
        "components the pattern reads",
        to_string(stated));
    return {};
  }
  if (components->count != count) {
    context_.diag(
        line,
        "a positional pattern must state one sub-pattern per component of the fiber it states "
        "(`{}` declares {}{}{}); this pattern states {} — write `_` for a component the pattern "
        "reads past",
        to_string(stated), counted(components->count, "component"),
        components->names.empty() ? "" : ": ", base::join(components->names, ", "), count);
    return {};
  }
  return std::move(components->names);
}

bool Patterns::check_ctor_arity(const ast::ConstructorHead& head, Line line) {
  if (std::optional<std::vector<std::string>> fields = context_.graph.ctor_fields(head.name)) {
    if (fields->size() == head.arity) return true;
    context_.diag(
        line,
        "a `{0}` pattern must state one sub-pattern per component (`{0}` declares {1}: {2}); this "
        "pattern states {3} — write `_` for a component the pattern reads past",
        head.name, fields->size(), base::join(*fields, ", "), head.arity);
    return false;
  }
  if (head.name == "vec" || head.name == "site" || head.name == "extent" ||
      context_.graph.affine(head.name))
    return true;
  context_.diag(
      line,
      "a constructor pattern's head must name `vec`, `site`, `extent` or a declared product fiber "
      "(the head states what the value is); `{0}` names none of them — declare it with `fiber {0} "
      "= (…)`, or read the components by name with `(a: p, …)`",
      head.name);
  return false;
}

void Patterns::bind_part(const Pattern& part, NodeId whole, const Read& read, Absence absence,
                         Scope& scope, Line line) {
  NodeId node = read_part(whole, read);
  if (absence == Absence::Flows)
    node = lowerer_.matches.unless_none(whole, context_.intern(Op::None{}), node);
  bind_pattern(part, node, absence, scope, line);
}

NodeId Patterns::read_part(NodeId whole, const Read& read) {
  auto component = [&](CompKey key) {
    return context_.intern(Op::Component{std::move(key), whole});
  };
  return base::match(
      read.form, [&](const Read::Component& step) { return component(CompKey::read(step.key)); },
      [&](const Read::Site& step) { return component(CompKey::at({step.axis})); },
      [&](const Read::Constructor& step) {
        std::optional<std::vector<std::string>> fields = context_.graph.ctor_fields(step.head);
        if (!fields) return component(CompKey::at({step.position}));
        // A pattern with too many parts has been reported by `check_ctor_arity`.
        return step.position < fields->size() ? component(CompKey::read((*fields)[step.position]))
                                              : context_.refused();
      },
      [&](const Read::Key& step) {
        return context_.intern(
            Op::Subscript{whole, {SelOp::Index{context_.intern(Op::Str{step.key})}}});
      });
}

}  // namespace sorvel::graph::lower
