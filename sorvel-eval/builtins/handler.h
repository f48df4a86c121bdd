// What the implementation of a builtin function looks like, and the rows that name them.
#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <span>
#include <string_view>

#include "sorvel-eval/vocabulary.h"
#include "sorvel/graph/builtin_id.h"
#include "sorvel/value/node_id.h"

namespace sorvel_eval::builtins {

/// The node of the colours of `points`, when the host keeps them on its device. That argument is
/// then Absent.
using HeldChannel = std::optional<sorvel::graph::NodeId>;

/// A call as its handler sees it. Under a signature there is an argument for each parameter and
/// then for each option, adapted to its protocol; but Absent passes every protocol.
struct BuiltinCall {
  sorvel::builtins::BuiltinId builtin;
  std::string_view name;  ///< A static text.
  std::span<const Value> arguments;
  HeldChannel channel = std::nullopt;

  std::size_t size() const { return arguments.size(); }
  const Value& operator[](std::size_t position) const { return arguments[position]; }
};

using Handler = Result<Value> (*)(const BuiltinCall&);

/// The numbers of arguments from `least` to `most`.
struct Arity {
  static constexpr std::size_t unbounded = std::numeric_limits<std::size_t>::max();

  std::size_t least = 0;
  std::size_t most = unbounded;
};

constexpr Arity exactly(std::size_t count) { return {count, count}; }
constexpr Arity at_least(std::size_t count) { return {count, Arity::unbounded}; }

/// Refuses a `count` outside `range`.
Result<> arity(std::string_view name, std::size_t count, Arity range);

/// A handler that serves several names tells them apart by `BuiltinCall::name`, or takes its mode
/// from a lambda in the row.
struct HandlerRow {
  sorvel::builtins::BuiltinId id;
  Handler handler = nullptr;
  /// Checked before the handler runs. Left out where a signature counts the arguments, or the
  /// handler words its own refusal.
  Arity arity = {};

  std::string_view name() const { return sorvel::builtins::builtin_name(id); }
};

}  // namespace sorvel_eval::builtins
