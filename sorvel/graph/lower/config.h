// Reads a configuration against the keyword parameters of what it configures. Its keys must be
// known now, so a choice among Maps is turned into one choice for each key.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/function_ref.h"
#include "sorvel/graph/lower/context.h"

namespace sorvel::builtins {
struct BuiltinSig;
}  // namespace sorvel::builtins

namespace sorvel::graph::lower {

struct Lowerer;

/// The keyword parameters of a builtin, a function or a fold.
struct Keywords {
  std::string_view owner;
  std::size_t count;
  /// For each parameter, which of the written keys names it.
  base::FunctionRef<Result<std::vector<std::optional<std::size_t>>>(std::span<const std::string>)>
      bind;
  /// The default of the parameter at a position, for a branch that does not give it.
  base::FunctionRef<NodeId(std::size_t, Line)> fill;
};

/// For each keyword parameter, the value that one configuration gives it.
using Slots = std::vector<std::optional<NodeId>>;

using SlotsMemo = std::unordered_map<NodeId, Slots>;

/// The value of a keyword parameter in the last configuration that gives it.
struct Given {
  NodeId node;
  Line line;
};

using GivenKeys = std::vector<std::optional<Given>>;

class Configurations {
 public:
  Configurations(Lowerer& lowerer, Context& context) : lowerer_(lowerer), context_(context) {}

  // Each of these answers none after a refusal.

  /// Every keyword parameter of `row`, given or defaulted.
  std::optional<std::vector<NamedNode>> lower_config(const builtins::BuiltinSig& row,
                                                     Configs configs, const Scope& scope,
                                                     const Scope& parameters, Line line);
  /// What `configs` give the `keys` that the function or fold `owner` declares.
  std::optional<GivenKeys> decl_slots(std::string_view owner,
                                      std::span<const std::string_view> keys,
                                      base::FunctionRef<NodeId(std::size_t)> fill, Configs configs,
                                      const Scope& scope, Line line);

 private:
  std::optional<GivenKeys> given_keys(const Keywords& keywords, Configs configs, const Scope& scope,
                                      Line line);
  std::optional<Slots> config_slots(const Keywords& keywords, NodeId config, Line line,
                                    SlotsMemo& memo);
  std::optional<Slots> chosen_slots(const Keywords& keywords, std::span<const NodeId> alternatives,
                                    base::FunctionRef<NodeId(Nodes)> choose, Line line,
                                    SlotsMemo& memo);

  Lowerer& lowerer_;
  Context& context_;
};

}  // namespace sorvel::graph::lower
