#include "sorvel-eval/eval/compute/call.h"

#include <unordered_set>

#include "base/match.h"
#include "sorvel-eval/arith/construct.h"
#include "sorvel-eval/builtins/dispatch.h"
#include "sorvel-eval/eval/request.h"
#include "sorvel-eval/eval/select.h"
#include "sorvel/value/map.h"
#include "sorvel/value/read.h"

namespace sorvel_eval::eval::compute {
namespace {

using Kind = Callee::Kind;
using sorvel::builtins::BuiltinId;
using sorvel::graph::Called;

/// The position of the colours among the four arguments of `points`.
constexpr std::size_t colour_position = 2;

base::Failure not_an_entry(const Value& yielded) {
  return base::fail("a Map literal's walk yields entries; this walk yielded {}",
                    yielded.type_name());
}

/// Each walk is a List of pairs of a key and a value.
Result<Value> map_built(std::span<const Value> walks) {
  std::vector<value::MapEntry> entries;
  std::unordered_set<std::string_view> keys;
  for (const Value& walk : walks) {
    if (!walk.is_list()) return not_an_entry(walk);
    for (const Value& entry : walk.as_list()) {
      if (!entry.is_list() || entry.as_list().size() != 2) return not_an_entry(entry);
      const Value& key = entry.as_list().front();
      if (!key.is_str()) {
        return base::fail("a Map's key is a Str; this computed key is {}", key.type_name());
      }
      if (!keys.insert(key.as_str()).second) {
        return base::fail("a Map's keys are distinct, and this literal builds `{}` twice",
                          key.as_str());
      }
      entries.push_back({key.as_str(), entry.as_list().back()});
    }
  }
  return value::within_depth(Value::map(value::MapVal::held(std::move(entries))));
}

Result<Value> apply(const Callee& callee, std::string_view name, std::span<const Value> arguments,
                    builtins::HeldChannel channel) {
  switch (callee.kind) {
    case Kind::Builtin:
    case Kind::Refuse: return builtins::call_owned(*callee.builtin, arguments, channel);
    case Kind::Product: return arith::fiber::product_ctor(*callee.fiber, arguments);
    case Kind::Affine: return arith::fiber::affine_ctor(name, *callee.fiber, arguments);
    case Kind::Generic: return arith::fiber::generic_ctor(*callee.generic, arguments);
    case Kind::StatedProduct: return arith::fiber::product_stated(callee.components, arguments);
    case Kind::MemberRows: return select::member_rows(arguments);
    case Kind::BuiltMap: return map_built(arguments);
  }
  base::unreachable("a callee is of one of its kinds");
}

}  // namespace

Callee resolve(const Graph& graph, const Op::Call& call) {
  return base::match(
      call.called.form,
      [](BuiltinId id) -> Callee {
        return {.kind = id == BuiltinId::Refuse ? Kind::Refuse : Kind::Builtin,
                .builtin = &builtins::find_builtin(id)};
      },
      [&](const Called::Constructor& constructor) -> Callee {
        const std::string& name = constructor.fiber;
        if (const Elem* product = graph.fiber(name))
          return {.kind = Kind::Product, .fiber = product};
        if (const Elem* affine = graph.affine(name)) return {.kind = Kind::Affine, .fiber = affine};
        return {.kind = Kind::Generic, .generic = graph.generic(name)};
      },
      [](const Called::Product& product) -> Callee {
        std::optional<std::vector<std::string>> components =
            value::product_head_names(product.head);
        if (!components) base::unreachable("a product's head is written by `product_head`");
        return {.kind = Kind::StatedProduct, .components = *std::move(components)};
      },
      [](Called::BuiltMap) -> Callee { return {.kind = Kind::BuiltMap}; },
      [](Called::MemberRows) -> Callee { return {.kind = Kind::MemberRows}; });
}

std::optional<NodeId> owned_channel(const Evaluator& evaluator, const Op::Call& call) {
  if (!evaluator.custody || call.args.size() != 4 || call.builtin() != BuiltinId::Points) {
    return std::nullopt;
  }
  NodeId colours = call.args[colour_position];
  return evaluator.custody->owns(colours) ? std::optional(colours) : std::nullopt;
}

EvalResult operate(Request& request, NodeId node, const Op::Call& call) {
  const Callee& callee = request.callee(node, call);
  builtins::HeldChannel channel;
  if (callee.kind == Kind::Builtin) channel = owned_channel(request.evaluator, call);
  Request::Operands arguments;
  for (NodeId argument : call.args) {
    bool held = channel && arguments.size() == colour_position;
    arguments.push_back(held ? Value::absent() : TRY(request.child(argument)));
  }
  Result<Value> result = apply(callee, sorvel::graph::spelling(call.called), arguments, channel);
  if (!result && callee.kind == Kind::Refuse) return refuse_at(node, std::move(result).error());
  return result;
}

}  // namespace sorvel_eval::eval::compute
