#include "sorvel/kernel/bytecode/program.h"

namespace sorvel::kernel::bytecode {

PortWords::PortWords(const std::vector<lower::PortSlot>& ports) {
  for (const lower::PortSlot& port : ports) {
    runs_.push_back({size_, port.dim(), port.rank});
    size_ += fixed_words + 4 * port.dim() + 2 * port.rank;
  }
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
