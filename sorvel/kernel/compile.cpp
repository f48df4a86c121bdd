#include "sorvel/kernel/compile.h"

#include "sorvel/kernel/bytecode/compiler.h"
#include "sorvel/kernel/c/emit.h"
#include "sorvel/kernel/lower/lower.h"

namespace sorvel::kernel {

using graph::Graph;
using graph::NodeId;
using spec::Realization;
using Symbols = std::span<const graph::Symbol>;
using Updates = std::span<const graph::AgentDef>;
using Cuts = std::span<const lower::Cut>;

Result<bytecode::Program> bytecode::compile_cut(const Graph& graph, Symbols symbols, NodeId node,
                                                std::string_view name, Cuts cuts,
                                                Realization realization) {
  TRY(accept_cut(realization));
  return compile(TRY(lower::lower_cut(graph, symbols, node, name, cuts, realization)));
}

Result<bytecode::Program> bytecode::compile_step(const Graph& graph, Symbols symbols,
                                                 Updates updates, std::string_view port,
                                                 std::optional<std::size_t> line,
                                                 Realization realization) {
  TRY(accept_step(realization));
  return compile(TRY(lower::lower_step(graph, symbols, updates, port, line, realization)));
}

Result<std::string> c::emit(const Graph& graph, Symbols symbols, std::string_view name,
                            Realization realization, Cuts cuts) {
  TRY(accept_cone(realization));
  return emit(TRY(lower::lower_cone(graph, symbols, name, realization, cuts)));
}

Result<std::string> c::emit_step(const Graph& graph, Symbols symbols, Updates updates,
                                 std::string_view port, std::optional<std::size_t> line,
                                 Realization realization) {
  TRY(accept_step(realization));
  return emit_step(TRY(lower::lower_step(graph, symbols, updates, port, line, realization)));
}

Result<wgsl::Module> wgsl::emit_channel(const Graph& graph, Symbols symbols, NodeId node,
                                        std::string_view name, Cuts cuts, Realization realization) {
  TRY(accept_channel(realization));
  return emit_channel(TRY(lower::lower_cut(graph, symbols, node, name, cuts, realization)));
}

Result<wgsl::Module> wgsl::emit_step(const Graph& graph, Symbols symbols, Updates updates,
                                     std::string_view port, std::optional<std::size_t> line,
                                     Realization realization) {
  TRY(accept_step(realization));
  return emit_step(TRY(lower::lower_step(graph, symbols, updates, port, line, realization)));
}

}  // namespace sorvel::kernel
