#include "sorvel-jit/shares.h"

#include <algorithm>

#include "platform/os/pool.h"

namespace sorvel_jit::engine {

std::size_t shares_for(std::uint64_t work) {
  std::uint64_t least = platform::os::least_shared_work();
  std::size_t threads = platform::os::usable_cores();
  // No work is a run that shares no loop, which must run whole.
  if (threads == 1 || work == 0 || work < least) return 1;
  if (least == 0) return threads;
  return static_cast<std::size_t>(std::min<std::uint64_t>(threads, work / least + 1));
}

std::optional<ShareEnding> first_ending(std::span<const std::optional<ShareEnding>> endings) {
  std::optional<ShareEnding> first;
  for (const std::optional<ShareEnding>& ending : endings) {
    if (ending && (!first || ending->stage < first->stage)) first = ending;
  }
  return first;
}

}  // namespace sorvel_jit::engine
