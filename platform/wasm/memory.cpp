#include "platform/wasm/memory.h"

#include <sys/mman.h>

#include <algorithm>

#include "base/checked.h"
#include "platform/os/file.h"

namespace platform::wasm {
namespace {

constexpr std::size_t cache_line = 64;

/// The addresses reserved for each byte of the machine's memory: room for the gaps between blocks.
constexpr std::size_t reserve_factor = 2;

/// Small runs stay below this address, and do not pay for clearing huge pages.
constexpr std::size_t huge_pages_from = std::size_t{2} << 20;

}  // namespace

const Result<Memory*>& Memory::shared() {
  static const auto& memory = *new Result<Memory*>([]() -> Result<Memory*> {
    std::size_t reserved = reserve_factor * base::memory_bytes();
    void* start = mmap(nullptr, reserved, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (start == MAP_FAILED) {
      return base::fail("the linear memory cannot be reserved: {}", os::last_error().error());
    }
    auto* base = static_cast<std::byte*>(start);
    madvise(base + huge_pages_from, reserved - huge_pages_from, MADV_HUGEPAGE);
    return new Memory(base, reserved);
  }());
  return memory;
}

Memory::Memory(std::byte* base, std::size_t reserved)
    : base_(base), reserved_(reserved), gaps_{{0, reserved}} {}

std::size_t& Memory::length_of(Address block) {
  return *reinterpret_cast<std::size_t*>(base_ + block - cache_line);
}

std::optional<Address> Memory::allocate(std::size_t bytes) {
  std::scoped_lock lock(mutex_);
  if (base::saturating_add(bytes_in_use_, bytes) > base::memory_bytes()) return std::nullopt;

  std::size_t length = cache_line + (bytes + cache_line - 1) / cache_line * cache_line;
  auto gap = std::find_if(gaps_.begin(), gaps_.end(),
                          [&](const auto& run) { return run.second >= length; });
  if (gap == gaps_.end()) return std::nullopt;

  Address block = gap->first + cache_line;
  auto rest = gaps_.extract(gap);
  rest.key() += length;
  rest.mapped() -= length;
  if (rest.mapped() > 0) gaps_.insert(std::move(rest));

  length_of(block) = length;
  bytes_in_use_ += length;
  return block;
}

void Memory::release(Address block) {
  std::scoped_lock lock(mutex_);
  Address start = block - cache_line;
  std::size_t length = length_of(block);
  bytes_in_use_ -= length;

  if (auto after = gaps_.extract(start + length)) length += after.mapped();
  auto next = gaps_.lower_bound(start);
  if (next != gaps_.begin()) {
    auto& [before, before_length] = *std::prev(next);
    if (before + before_length == start) {
      before_length += length;
      return;
    }
  }
  gaps_.emplace_hint(next, start, length);
}

}  // namespace platform::wasm
