// The one road by which a builtin function runs: its arguments are adapted to its signature, if it
// has one, and handed to its handler. Calls keep no state, and follow the thread's compute width.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "sorvel-eval/builtins/handler.h"
#include "sorvel-eval/vocabulary.h"
#include "sorvel/graph/builtin_id.h"
#include "sorvel/value/node_id.h"

namespace sorvel_eval::builtins {

/// A builtin's handler and its signature, as the evaluator holds them.
struct BuiltinEntry;

/// Good for ever, so a caller that repeats a call looks it up once.
const BuiltinEntry& find_builtin(sorvel::builtins::BuiltinId id);

/// Null for a name that is no builtin; else as above.
const BuiltinEntry* find_builtin(std::string_view name);

/// Over plain numbers, a builtin without a signature allocates nothing here.
Result<Value> call_owned(const BuiltinEntry& builtin, std::span<const Value> arguments,
                         HeldChannel channel = std::nullopt);

/// By name. One that is no builtin is refused.
Result<Value> call_owned(std::string_view name, std::span<const Value> arguments,
                         HeldChannel channel = std::nullopt);

inline Result<Value> call_builtin(std::string_view name, std::span<const Value> arguments) {
  return call_owned(name, arguments);
}

}  // namespace sorvel_eval::builtins
