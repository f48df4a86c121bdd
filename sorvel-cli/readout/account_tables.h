// The tables of the execution account. Under a budget, each shortens itself for a live frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sorvel-cli/readout/execution.h"
#include "sorvel-cli/readout/grid.h"

namespace sorvel_cli::readout {

/// "1,234,567"
std::string grouped(std::uint64_t count);

/// "1 call", "1,000 calls"
std::string counted(std::uint64_t count, std::string_view noun);

pretty::Doc updates_doc(std::span<const ExecutionBatch> batches, std::size_t width, Budget budget);

/// Each engine with its precision, once, in order: "bytecode f64", "wasm f64".
std::vector<std::string> kernel_engines(std::span<const ExecutionKernel> kernels);

/// "compiled kernels · wasm f64 · 2 kernels · 1,000 calls"
std::string kernel_heading(std::span<const ExecutionKernel> kernels, bool name_engines);

/// The most called first.
std::vector<const ExecutionKernel*> kernel_rows(std::span<const ExecutionKernel> kernels);

/// "lap / +" for the label "field `+` in `lap`". With `tell_apart`, the id follows a label that
/// another of `all` has too.
std::string kernel_name(const ExecutionKernel& kernel, std::span<const ExecutionKernel> all,
                        bool tell_apart);

pretty::Doc kernel_table(std::span<const ExecutionKernel> kernels, std::size_t width,
                         Budget budget);

/// The slowest first. With `promise_full_table`, a shortened table says that the rest will follow.
pretty::Doc profile_table(std::span<const Sym> symbols, std::size_t width, Budget budget,
                          bool promise_full_table);

}  // namespace sorvel_cli::readout
