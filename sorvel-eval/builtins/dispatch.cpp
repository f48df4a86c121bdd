#include "sorvel-eval/builtins/dispatch.h"

#include <array>
#include <utility>

#include "base/text.h"
#include "sorvel-eval/builtins/handler.h"
#include "sorvel-eval/builtins/law.h"
#include "sorvel-eval/builtins/numeric_rows.h"
#include "sorvel-eval/builtins/structural_rows.h"
#include "sorvel-eval/data/read.h"

namespace sorvel_eval::builtins {

struct BuiltinEntry {
  HandlerRow row;
  std::span<const law::BuiltinSig> overloads;
};

namespace {

using sorvel::builtins::builtin_count;
using sorvel::builtins::BuiltinId;
using Table = std::array<BuiltinEntry, builtin_count>;

/// The second argument is the file's stamp, which only makes the call depend on that port.
Result<Value> load_builtin(const BuiltinCall& call) {
  if (!call[0].is_str()) {
    return base::fail("`load`: the path must be a Str; this argument is {}", call[0].type_name());
  }
  Result<Value> loaded = data::read(call[0].as_str());
  if (!loaded) return base::fail("`load`: {}", loaded.error());
  return loaded;
}

constexpr HandlerRow file_rows[] = {{BuiltinId::Load, load_builtin, exactly(2)}};

constexpr std::array<HandlerRow, builtin_count> handlers =
    sorvel::builtins::by_id(numeric::rows, structural::rows, file_rows);

Table gather_builtins() {
  Table table;
  for (std::size_t position = 0; position < builtin_count; ++position) {
    table[position] = {handlers[position], law::overloads(handlers[position].name())};
  }
  return table;
}

[[gnu::cold]] base::Failure miscounted(std::string_view name, std::size_t count, Arity range) {
  std::string expected = std::to_string(range.least);
  if (range.most == Arity::unbounded) {
    expected += " and up";
  } else if (range.most != range.least) {
    base::append(expected, " to {}", range.most);
  }
  return base::fail("`{}`: expected {}, got {}", name, base::counted(expected, "argument"), count);
}

Result<Value> dispatch(const HandlerRow& row, std::span<const Value> arguments,
                       HeldChannel channel) {
  TRY(arity(row.name(), arguments.size(), row.arity));
  return row.handler({row.id, row.name(), arguments, channel});
}

}  // namespace

Result<> arity(std::string_view name, std::size_t count, Arity range) {
  if (count < range.least || count > range.most) return miscounted(name, count, range);
  return {};
}

const BuiltinEntry& find_builtin(BuiltinId id) {
  // Never destroyed: another thread may still be evaluating when the process exits.
  static const Table& table = *new Table(gather_builtins());
  return table[std::to_underlying(id)];
}

const BuiltinEntry* find_builtin(std::string_view name) {
  std::optional<BuiltinId> id = sorvel::builtins::find_builtin_id(name);
  return id ? &find_builtin(*id) : nullptr;
}

Result<Value> call_owned(const BuiltinEntry& builtin, std::span<const Value> arguments,
                         HeldChannel channel) {
  if (builtin.overloads.empty()) return dispatch(builtin.row, arguments, channel);
  Result<law::Adapted> adapted = law::adapt(builtin.overloads, arguments);
  if (!adapted) return base::Failure(std::move(adapted).error());
  return dispatch(builtin.row, *adapted, channel);
}

Result<Value> call_owned(std::string_view name, std::span<const Value> arguments,
                         HeldChannel channel) {
  const BuiltinEntry* builtin = find_builtin(name);
  if (!builtin) return base::fail("unknown function `{}`", name);
  return call_owned(*builtin, arguments, channel);
}

}  // namespace sorvel_eval::builtins
