// From a document to what a back end makes of it. Each entry checks the realization, lowers the
// piece and hands the unit to its back end, and answers the first refusal of the three.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "sorvel/graph/graph.h"
#include "sorvel/kernel/bytecode/program.h"
#include "sorvel/kernel/cut.h"
#include "sorvel/kernel/spec.h"
#include "sorvel/kernel/wgsl/emit.h"

namespace sorvel::kernel {

namespace bytecode {

/// The program, called `name`, that computes the field `node` from ports and from the `cuts`.
Result<Program> compile_cut(const graph::Graph& graph, std::span<const graph::Symbol> symbols,
                            graph::NodeId node, std::string_view name,
                            std::span<const lower::Cut> cuts, spec::Realization realization);

/// The program of the update that writes `port`; `line` chooses among several.
Result<Program> compile_step(const graph::Graph& graph, std::span<const graph::Symbol> symbols,
                             std::span<const graph::AgentDef> updates, std::string_view port,
                             std::optional<std::size_t> line, spec::Realization realization);

}  // namespace bytecode

namespace c {

/// The C of the cone of the derived binding `name`, which takes the values of the `cuts` that it
/// reaches as ports.
Result<std::string> emit(const graph::Graph& graph, std::span<const graph::Symbol> symbols,
                         std::string_view name, spec::Realization realization,
                         std::span<const lower::Cut> cuts = {});

Result<std::string> emit_step(const graph::Graph& graph, std::span<const graph::Symbol> symbols,
                              std::span<const graph::AgentDef> updates, std::string_view port,
                              std::optional<std::size_t> line, spec::Realization realization);

}  // namespace c

namespace wgsl {

/// The shader, called `name`, of a figure element's channel `node`.
Result<Module> emit_channel(const graph::Graph& graph, std::span<const graph::Symbol> symbols,
                            graph::NodeId node, std::string_view name,
                            std::span<const lower::Cut> cuts, spec::Realization realization);

Result<Module> emit_step(const graph::Graph& graph, std::span<const graph::Symbol> symbols,
                         std::span<const graph::AgentDef> updates, std::string_view port,
                         std::optional<std::size_t> line, spec::Realization realization);

}  // namespace wgsl
}  // namespace sorvel::kernel
