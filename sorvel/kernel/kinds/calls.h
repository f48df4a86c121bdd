// Which arguments each builtin takes in a kernel. Elaboration has checked their number against
// the builtin's signature.
#pragma once

#include "sorvel/kernel/kinds/pass.h"

namespace sorvel::kernel::kinds {

Result<> admit_call(Pass& pass, const Op::Call& op);

/// The rank of a call that lines its arguments up by their counts, where their ranks differ: its
/// answer lies over the box of those of the most sites, which the counts decide as it runs. That of
/// the port that the call is written to, where an argument has it; else the highest of `ranks`.
std::size_t paired_rank(std::span<const std::size_t> ranks, std::optional<std::size_t> written);

/// The node whose rank a write's port states: the written node, or the value that it reads a
/// component of, which has the same rank.
NodeId ranked_by_port(const Graph& graph, NodeId written);

/// The kind of a call that lines its admitted arguments up by their counts, where their ranks
/// differ, of the rank that `paired_rank` gives. None where the document's kind holds.
std::optional<KernelKind> paired_kind(Pass& pass, NodeId node, const Op::Call& op);

/// Whether a call lines its arguments up by their counts: a colour's channels, or a blend.
bool pairs_by_count(const Op::Call& op);

}  // namespace sorvel::kernel::kinds
