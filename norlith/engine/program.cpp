#include "norlith/engine/program.h"

#include <algorithm>

namespace norlith::parse {

bool Program::is_keyword(std::string_view text) const {
  auto first = static_cast<std::uint8_t>(text.empty() ? '\0' : text.front());
  return (keyword_lengths[first] >> text.size() % 32 & 1) &&
         std::binary_search(keywords.begin(), keywords.end(), text);
}

}  // namespace norlith::parse
