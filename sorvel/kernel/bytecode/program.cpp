#include "sorvel/kernel/bytecode/program.h"

#include <utility>

namespace sorvel::kernel::bytecode {
namespace {

/// Each port has these words, then its leaves as read and as written, its starts and its extents.
enum FixedWord : std::size_t { present, out_present, count, out_count, fixed_words };

}  // namespace

PortWords::PortWords(const std::vector<lower::PortSlot>& ports) {
  for (const lower::PortSlot& port : ports) {
    runs_.push_back({size_, port.dim(), port.rank});
    size_ += fixed_words + 2 * port.dim() + 2 * port.rank;
  }
}

std::uint32_t PortWords::of(lower::Slot slot, Part part, std::size_t position) const {
  const Run& run = runs_[slot.index];
  std::size_t leaves = run.first + fixed_words;
  switch (part) {
    case Part::Present: return run.first + present;
    case Part::OutPresent: return run.first + out_present;
    case Part::Count: return run.first + count;
    case Part::OutCount: return run.first + out_count;
    case Part::Scalar:
    case Part::Bool:
    case Part::Comp:
    case Part::Plane:
    case Part::At: return leaves + position;
    case Part::OutPlane: return leaves + run.leaves + position;
    case Part::Start: return leaves + 2 * run.leaves + position;
    case Part::Ext: return leaves + 2 * run.leaves + run.rank + position;
  }
  std::unreachable();
}

std::vector<std::string> Program::port_names() const {
  std::vector<std::string> names;
  for (const lower::PortSlot& port : ports) names.push_back(port.name);
  return names;
}

std::vector<std::string> Program::written_fields() const {
  std::vector<std::string> names;
  for (const lower::PortSlot& port : ports) {
    if (port.written && port.is_field()) names.push_back(port.name);
  }
  return names;
}

std::string Program::sentence(std::uint32_t failure) const {
  return lower::reported_sentence(failure, refusals);
}

}  // namespace sorvel::kernel::bytecode
