// How much memory the system can still give this process. The kernel grants an allocation that it
// cannot back and ends the process once its pages are touched, so a size is held to what is free.
#pragma once

#include <cstddef>
#include <string>

namespace base {

/// An allocation of at least this many bytes asks the system what it has free. A smaller one is
/// held only to all of memory, so that no small allocation pays for the question.
inline constexpr std::size_t large_allocation_bytes = std::size_t{64} << 20;

/// The bytes that the system can give this process now: what it reports as available, held to
/// the room left under the limit of each memory control group that holds the process, to the
/// room left under its limit of address space, and to all of memory. A figure that cannot be read,
/// or that states no limit, limits nothing. `root` is where the system's files are found. Each call
/// reads them, which takes some microseconds.
std::size_t free_memory_bytes(const std::string& root = "/");

/// Whether an allocation of `bytes` can be given now.
bool can_allocate(std::size_t bytes);

/// Whether an allocation of `bytes` can be given while `free` bytes of `all` are free.
bool can_allocate(std::size_t bytes, std::size_t free, std::size_t all);

/// The most bytes that `can_allocate` admits now.
std::size_t allocatable_bytes();

}  // namespace base
