#include "sorvel/graph/lower/prototypes.h"

#include <algorithm>
#include <array>
#include <memory>

#include "base/contains.h"
#include "base/depth.h"
#include "base/scope.h"
#include "sorvel/graph/lower/lowerer.h"
#include "sorvel/value/space.h"

namespace sorvel::graph::lower {
namespace {

using ast::TypeArg;
using ast::TypeAst;
using fit::Proto;
using Args = std::span<const TypeArg>;

constexpr std::array<std::string_view, 6> protocols = {"Scalar", "Shape", "IndexSpace",
                                                       "Frame",  "Color", "Interval"};
constexpr std::array<std::string_view, 5> view_kinds = {"element1d", "element2d", "element3d",
                                                        "control", "view"};

/// Builtin fibers that can be stated at any widths.
struct Family {
  std::string_view name;
  std::string_view slots;
};

constexpr Family families[] = {
    {"Vector", "_, _"},   {"Extent", "_"},  {"Mat", "_, _"},
    {"Covector", "_, _"}, {"Form", "_, _"}, {"Metric", "_"},
};

bool is_wildcard(const TypeArg& arg) {
  const auto* type = arg.as<TypeArg::Type>();
  const auto* named = type ? type->as<TypeAst::Named>() : nullptr;
  return named && named->name == "_" && named->args.empty();
}

base::Failure misshapen(const TypeAst& type, std::string_view wanted, std::string_view example) {
  return base::fail("`{}` takes {} in `<…>` — write `{}`", to_string(type), wanted, example);
}

Proto any_instance_of(const Generic& generic) {
  Proto::Generic any;
  for (const Generic::Instance& instance : generic.instances)
    any.instances.push_back(instance.elem);
  return any;
}

/// What a word of the language states without arguments.
std::optional<Proto> builtin_word(const std::string& name) {
  if (name == "_") return Proto::Any{};
  if (name == "Str") return Proto::Str{};
  if (base::contains(protocols, name)) return Proto::Protocol{name};
  if (base::contains(view_kinds, name)) return Proto::ViewProtocol{name};
  return std::nullopt;
}

}  // namespace

void Prototypes::check_annotations(DocumentIndex doc) {
  base::ScopedValue author(context_.doc, doc);
  for (const ast::Item* item : context_.current().items()) {
    const auto* function = item->kind.as<ast::ItemKind::Function>();
    if (!function) continue;
    for (const ast::ParamAst& param : function->params) {
      if (!param.fiber) continue;
      if (Result<Proto> proto = resolve_proto(param.fiber->fiber); !proto) {
        context_.diag(item->line, "`{}`: `{}`: {}", item->name, param.text, proto.error());
      }
    }
  }
}

Result<Proto> Prototypes::resolve_proto(const TypeAst& type) {
  base::DepthGuard guard(context_.nesting, base::chain_limit);
  if (guard.exceeded()) return base::Failure(guard.refusal("this type"));

  const auto* named = type.as<TypeAst::Named>();
  if (!named || (named->args.empty() && lowerer_.fibers.declared_fiber(named->name)))
    return Proto::Fiber{TRY(lowerer_.fibers.resolve_type(type))};

  const auto& [name, args] = *named;
  const bool states_no_width = std::all_of(args.begin(), args.end(), is_wildcard);
  if (const Generic* generic = context_.graph.generic(name); generic && states_no_width) {
    if (args.empty()) return any_instance_of(*generic);
    return base::fail(
        "`{0}` states one width in `<…>` — write `{0}<2>`; the bare `{0}` is the statement that "
        "admits any of them",
        name);
  }
  if (std::optional<Proto> word = args.empty() ? builtin_word(name) : std::nullopt) return *word;
  for (const Family& family : families) {
    if (family.name != name || !states_no_width) continue;
    if (args.empty())
      return misshapen(type, "its slots", base::format("{}<{}>", name, family.slots));
    return Proto::Family{name};
  }
  if (name == "List") return resolve_list(type, args);
  if (name == "Map") return resolve_map(type, args);
  if (name == "Array") return resolve_array(type, args);

  Result<value::Elem> fiber = lowerer_.fibers.resolve_type(type);
  if (fiber) return Proto::Fiber{*std::move(fiber)};
  if (!fiber.error().contains(not_a_fiber_type)) return base::Failure(std::move(fiber).error());
  return base::fail(
      "`{}` names no type — see spec §6 for the fiber grammar and §7 for the protocols a slot may "
      "name",
      to_string(type));
}

Result<Proto> Prototypes::resolve_list(const TypeAst& type, Args args) {
  if (args.empty()) return misshapen(type, "an item type", "List<_>");
  if (args.size() > 1) return misshapen(type, "one item type", "List<Str>");
  const auto* item = args[0].as<TypeArg::Type>();
  if (!item) return misshapen(type, "what its items are", "List<Str>");
  if (is_wildcard(args[0])) return Proto::List{};
  return Proto::List{std::make_shared<const Proto>(TRY(resolve_proto(*item)))};
}

Result<Proto> Prototypes::resolve_map(const TypeAst& type, Args args) {
  constexpr std::string_view wanted = "a key type and a value type";
  if (args.size() != 2) return misshapen(type, wanted, "Map<_, _>");
  const auto* key_type = args[0].as<TypeArg::Type>();
  const auto* value_type = args[1].as<TypeArg::Type>();
  if (!key_type || !value_type) return misshapen(type, wanted, "Map<Str, Real>");

  Proto::Map map;
  if (is_wildcard(args[0]) && is_wildcard(args[1])) return map;
  map.key = std::make_shared<const Proto>(TRY(resolve_proto(*key_type)));
  map.value = std::make_shared<const Proto>(TRY(resolve_proto(*value_type)));
  return map;
}

Result<Proto> Prototypes::resolve_array(const TypeAst& type, Args args) {
  constexpr std::string_view example = "Array<Real, 2>";
  if (args.size() != 2) return misshapen(type, "a fiber and a rank", example);
  const auto* fiber = args[0].as<TypeArg::Type>();
  const auto* rank = args[1].as<TypeArg::Width>();
  if (!fiber) return misshapen(type, "a fiber first", example);
  if (!rank) return misshapen(type, "a rank second", example);
  if (*rank < 1 || *rank > value::max_rank) {
    return base::fail("`Array` takes a rank from 1 to {}; for rank 0, write the bare fiber name",
                      value::max_rank);
  }
  return Proto::Array{TRY(lowerer_.fibers.resolve_type(*fiber)), *rank};
}

}  // namespace sorvel::graph::lower
