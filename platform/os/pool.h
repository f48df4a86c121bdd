// One pool of threads for the whole process, which shares a piece of work out in parts.
//
// It starts on first use, so a process that never shares work never starts a thread, and its
// threads sleep soon after there is nothing to do. Each thread takes the same part of every call
// first, so that a part's data stays in the cache of the core that worked on it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "base/function_ref.h"

namespace platform::os {

/// How many threads share work, the calling one included: `SORVEL_THREADS` where it names a
/// number from 1 to 256, which lets a test or a user fix it, and otherwise the cores in the
/// process's affinity mask, so that `taskset` or a batch scheduler's cpuset limits it. It is read
/// once.
std::size_t usable_cores();

/// The least work, in operations, that is worth sharing out: `SORVEL_SHARE_FROM` where it names
/// a number, which lets a test share the smallest runs, and otherwise some hundred microseconds'
/// worth, against the few that it takes to wake the pool. It is read once.
std::uint64_t least_shared_work();

/// The least work, in operations, of a loop that is worth sharing out where the shares then wait
/// for each other before they go on: a wait takes about as long as waking the pool, a few
/// microseconds' worth, a thirty-second of `least_shared_work`.
std::uint64_t least_waited_work();

/// Runs `part(0)` to `part(parts − 1)`, each once, on the calling thread and the pool's, and
/// returns when all have returned. A thread that has ended its part takes the first that is left,
/// so that a call of more parts than threads balances parts of unequal cost; a thread of the pool
/// for which the call has no part of its own is not woken, and one that is awake goes on watching
/// for the next call. A call from inside a part, or while another thread's call is running, runs
/// all its parts on the calling thread, in order.
void run_parts(std::size_t parts, base::FunctionRef<void(std::size_t part)> part);

/// Runs `part(0)` to `part(parts − 1)` as `run_parts` does, but each on a thread of its own and all
/// at once, so that they may wait for each other in `wait_for_parts`. False, having run none, where
/// that cannot be: more parts than threads, a call from inside a part, or while another thread's
/// call is running.
bool run_parts_at_once(std::size_t parts, base::FunctionRef<void(std::size_t part)> part);

/// Inside a part of `run_parts_at_once`, returns once every other part of the call has come to the
/// same wait or returned, so that a part that ends early, as where it fails, holds none back; and
/// answers whether none had, so that the others may end as well. Elsewhere it answers true at once.
bool wait_for_parts();

/// What the calling thread has spent in `wait_for_parts` since it last asked, so that the time
/// of a part may leave out its waits for the others.
std::chrono::nanoseconds take_time_waited();

}  // namespace platform::os
