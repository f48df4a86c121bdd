// How a run of a kernel shares its loops out over threads, and which of the shares' endings is
// the run's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace sorvel_jit::engine {

/// How many shares a run of so many operations takes: 1 for none, or below the least work worth
/// sharing, and one more for each such amount above it, up to the threads that share work.
std::size_t shares_for(std::uint64_t work);

/// How one share of a run ended, where it did not complete.
struct ShareEnding {
  std::int32_t code;    ///< A failure's, or the engine's code for a false guard.
  std::uint64_t stage;  ///< How far through the shared loops it had gone; see each engine.
};

/// The ending that the run would have met on one thread, of those of its shares in order: the one
/// at the least stage, and of those the first. None when every share completed.
std::optional<ShareEnding> first_ending(std::span<const std::optional<ShareEnding>> endings);

}  // namespace sorvel_jit::engine
