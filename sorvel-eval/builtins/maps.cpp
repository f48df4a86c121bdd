#include "sorvel-eval/builtins/maps.h"

#include "sorvel-eval/arith/unary.h"
#include "sorvel/value/map.h"

namespace sorvel_eval::builtins::maps {
namespace {

using value::MapVal;

Result<const MapVal*> want_map(std::string_view name, const Value& value) {
  if (value.is_map()) return &value.as_map();
  return base::fail("`{}`: the argument is a Map, and this is {}", name, value.type_name());
}

}  // namespace

Result<Value> keys(const BuiltinCall& call) {
  const MapVal* map = TRY(want_map(call.name, call[0]));
  Value::List texts;
  for (const std::string& key : map->keys()) texts.push_back(Value::str(key));
  return Value::list(std::move(texts));
}

Result<Value> values(const BuiltinCall& call) {
  const MapVal* map = TRY(want_map(call.name, call[0]));
  Value::List items;
  for (std::size_t i = 0; i < map->size(); ++i) {
    Result<Value> item = map->at(i);
    if (!item) return base::fail("`{}`: `{}`: {}", call.name, map->key(i), item.error());
    items.push_back(*std::move(item));
  }
  return value::within_depth(Value::list(std::move(items)));
}

Result<Value> merge(const BuiltinCall& call) {
  if (!call[0].is_map() || !call[1].is_map()) {
    return base::fail("`merge`: both arguments are Maps, and these are {} and {}",
                      call[0].type_name(), call[1].type_name());
  }
  Result<Value> merged = eval::arith::binop::join(call[0], call[1]);
  if (!merged) return base::fail("`merge`: {}", merged.error());
  return merged;
}

}  // namespace sorvel_eval::builtins::maps
