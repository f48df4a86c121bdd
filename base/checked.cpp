#include "base/checked.h"

#include <unistd.h>

#include "base/memory.h"

namespace base {

std::size_t memory_bytes() {
  static const std::size_t bytes = saturating_mul(sysconf(_SC_PHYS_PAGES), sysconf(_SC_PAGESIZE));
  return bytes;
}

Result<std::size_t> checked_size(std::string_view what, std::span<const std::size_t> counts,
                                 std::size_t element_bytes) {
  std::size_t total = 1;
  for (std::size_t count : counts) total = saturating_mul(total, count);
  if (total != SIZE_MAX && can_allocate(saturating_mul(total, element_bytes))) return total;

  std::string size;
  for (std::size_t count : counts) {
    if (count == 1 && total != 1) continue;
    append(size, "{}{}{}", size.empty() ? "" : " × ", count == SIZE_MAX ? "at least " : "", count);
  }
  return fail("{} is too large for this machine's memory: it needs {} elements of {} {}", what,
              size, element_bytes, element_bytes == 1 ? "byte" : "bytes");
}

}  // namespace base
