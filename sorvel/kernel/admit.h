// Whether a binding or an update compiles on each engine, and at which widths. It runs the real
// lowering and back end, so it never promises what a build would refuse.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "sorvel/graph/graph.h"
#include "sorvel/kernel/cut.h"
#include "sorvel/kernel/lower/ir.h"
#include "sorvel/kernel/spec.h"

namespace sorvel::kernel::admit {

/// What the WebAssembly generator asks of a realization, and of a unit's answer.
Result<> wasm_accept(spec::Realization realization);
Result<> wasm_answer(const std::optional<lower::Val>& answer);

/// For the cone of the binding `name`, whose host supplies the values of the `cuts`.
Result<> cone(const graph::Graph& graph, std::span<const graph::Symbol> symbols,
              spec::Target target, std::string_view name, spec::Width width,
              std::span<const lower::Cut> cuts = {});

/// For the update that writes `port`; `line` chooses among several.
Result<> step(const graph::Graph& graph, std::span<const graph::Symbol> symbols,
              std::span<const graph::AgentDef> updates, spec::Target target, std::string_view port,
              std::optional<std::size_t> line, spec::Width width);

/// The widths that a target offers, narrowest first, or its refusal.
Result<std::vector<spec::Width>> cone_widths(const graph::Graph& graph,
                                             std::span<const graph::Symbol> symbols,
                                             spec::Target target, std::string_view name,
                                             std::span<const lower::Cut> cuts = {});
Result<std::vector<spec::Width>> step_widths(const graph::Graph& graph,
                                             std::span<const graph::Symbol> symbols,
                                             std::span<const graph::AgentDef> updates,
                                             spec::Target target, std::string_view port,
                                             std::optional<std::size_t> line);

}  // namespace sorvel::kernel::admit
