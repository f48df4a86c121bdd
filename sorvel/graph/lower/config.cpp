#include "sorvel/graph/lower/config.h"

#include <algorithm>

#include "base/depth.h"
#include "sorvel/graph/lower/lowerer.h"
#include "sorvel/graph/view_table.h"

namespace sorvel::graph::lower {
namespace {

using KeyPositions = std::vector<std::optional<std::size_t>>;
using Keys = std::span<const std::string>;

Result<KeyPositions> bind_builtin_keys(const builtins::BuiltinSig& row, Keys written) {
  KeyPositions positions;
  std::vector<builtins::BoundKey> bound = TRY(builtins::resolve_config(row, written));
  for (const builtins::BoundKey& parameter : bound) positions.push_back(parameter.key);
  return positions;
}

Result<KeyPositions> bind_declared_keys(std::string_view owner,
                                        std::span<const std::string_view> declared, Keys written) {
  KeyPositions positions(declared.size());
  for (std::size_t key = 0; key < written.size(); ++key) {
    auto parameter = std::find(declared.begin(), declared.end(), written[key]);
    if (parameter == declared.end()) {
      return base::fail("`{}` has no keyword parameter `{}` — it declares {}", owner, written[key],
                        declared.empty() ? "none" : builtins::backticked(declared));
    }
    positions[parameter - declared.begin()] = key;
  }
  return positions;
}

}  // namespace

std::optional<std::vector<NamedNode>> Configurations::lower_config(const builtins::BuiltinSig& row,
                                                                   Configs configs,
                                                                   const Scope& scope,
                                                                   const Scope& parameters,
                                                                   Line line) {
  auto bind = [&](Keys written) { return bind_builtin_keys(row, written); };
  auto fill = [&](std::size_t key, Line at) {
    return lowerer_.view_calls.fill_node(row.config[key], parameters, at);
  };
  auto given = given_keys({row.name, row.config.size(), bind, fill}, configs, scope, line);
  if (!given) return std::nullopt;

  std::vector<NamedNode> entries;
  for (std::size_t key = 0; key < row.config.size(); ++key) {
    const builtins::Param& param = row.config[key];
    const std::optional<Given>& entry = (*given)[key];
    NodeId node = entry ? entry->node : fill(key, line);
    if (entry && context_.graph.is<Op::None>(node) && !param.fill.is<builtins::Fill::None>()) {
      node = context_.refuse(
          entry->line,
          "`{}`: the keyword parameter `{}` takes `none` only where its signature "
          "declares `T|None`, and this one declares `{}` — omit the key to take its "
          "default (R:absence-value)",
          row.name, param.name, param.proto_text());
    }
    entries.push_back({std::string(param.name), node});
  }
  return entries;
}

std::optional<GivenKeys> Configurations::decl_slots(std::string_view owner,
                                                    std::span<const std::string_view> keys,
                                                    base::FunctionRef<NodeId(std::size_t)> fill,
                                                    Configs configs, const Scope& scope,
                                                    Line line) {
  auto bind = [&](Keys written) { return bind_declared_keys(owner, keys, written); };
  auto fill_where_declared = [&](std::size_t key, Line) { return fill(key); };
  return given_keys({owner, keys.size(), bind, fill_where_declared}, configs, scope, line);
}

std::optional<GivenKeys> Configurations::given_keys(const Keywords& keywords, Configs configs,
                                                    const Scope& scope, Line line) {
  GivenKeys given(keywords.count);
  for (const scope::ConfigLink& link : configs) {
    SlotsMemo memo;
    std::optional<Slots> slots =
        config_slots(keywords, lowerer_.lower(*link.config, scope, line), link.line, memo);
    if (!slots) return std::nullopt;
    for (std::size_t key = 0; key < keywords.count; ++key) {
      if ((*slots)[key]) given[key] = Given{*(*slots)[key], link.line};
    }
  }
  return given;
}

std::optional<Slots> Configurations::config_slots(const Keywords& keywords, NodeId config,
                                                  Line line, SlotsMemo& memo) {
  base::DepthGuard guard(context_.nesting, base::chain_limit);
  if (guard.exceeded()) {
    context_.diag(line, guard.refusal("this configuration"));
    return std::nullopt;
  }

  if (const auto* map = context_.graph.as<Op::Map>(config)) {
    Result<KeyPositions> positions = keywords.bind(map->keys);
    if (!positions) {
      context_.diag(line, positions.error());
      return std::nullopt;
    }
    Slots slots;
    for (std::optional<std::size_t> key : *positions)
      slots.push_back(key ? std::optional(map->values[*key]) : std::nullopt);
    return slots;
  }
  if (const auto* choice = context_.graph.as<Op::Conditional>(config)) {
    auto choose = [&](Nodes values) {
      return context_.intern(Op::Conditional{choice->cond, values[0], values[1]});
    };
    return chosen_slots(keywords, Nodes{choice->then_branch, choice->else_branch}, choose, line,
                        memo);
  }
  const auto* pick = context_.graph.as<Op::Subscript>(config);
  if (const auto* list = pick ? context_.graph.as<Op::List>(pick->base) : nullptr) {
    auto choose = [&](Nodes values) {
      return context_.intern(
          Op::Subscript{context_.intern(Op::List{std::move(values)}), pick->selectors});
    };
    return chosen_slots(keywords, list->items, choose, line, memo);
  }

  if (!context_.graph.is<Op::Refused>(pick ? pick->base : config)) {
    context_.diag(
        line,
        "`{}`: configuration is a Map whose keys elaboration can enumerate — a Map literal, a name "
        "bound to one, a selection among them with `if`, or an index into a list of them. A Map "
        "read from a port or a file states its keys too late to be checked against a signature",
        keywords.owner);
  }
  return std::nullopt;
}

/// For each key that some alternative gives, what `choose` makes of every alternative's value.
std::optional<Slots> Configurations::chosen_slots(const Keywords& keywords,
                                                  std::span<const NodeId> alternatives,
                                                  base::FunctionRef<NodeId(Nodes)> choose,
                                                  Line line, SlotsMemo& memo) {
  for (NodeId alternative : alternatives) {
    if (memo.contains(alternative)) continue;
    std::optional<Slots> slots = config_slots(keywords, alternative, line, memo);
    if (!slots) return std::nullopt;
    memo.emplace(alternative, *std::move(slots));
  }

  Slots chosen(keywords.count);
  for (std::size_t key = 0; key < keywords.count; ++key) {
    auto gives_key = [&](NodeId alternative) { return memo.at(alternative)[key].has_value(); };
    if (std::none_of(alternatives.begin(), alternatives.end(), gives_key)) continue;
    Nodes values;
    for (NodeId alternative : alternatives) {
      values.push_back(gives_key(alternative) ? *memo.at(alternative)[key]
                                              : keywords.fill(key, line));
    }
    chosen[key] = choose(std::move(values));
  }
  return chosen;
}

}  // namespace sorvel::graph::lower
