#include "sorvel/kernel/lower/identifiers.h"

#include <algorithm>
#include <utility>

#include "base/format.h"
#include "base/utf8.h"
#include "sorvel/kernel/c_reserved.h"

namespace sorvel::kernel::lower {
std::string cid(std::string_view name) {
  if (name.starts_with('#')) {
    std::string rest(name.substr(1));
    auto is_foreign = [](unsigned char byte) {
      return !base::utf8::is_ascii_letter(byte) && !base::utf8::is_ascii_digit(byte);
    };
    std::ranges::replace_if(rest, is_foreign, '_');
    return "zr_" + rest;
  }
  bool reserved = name.starts_with('_') || name.starts_with("zr_") || c::is_reserved(name);
  return base::format("{}{}", reserved ? "zr_" : "", name);
}

std::string NameScope::claim(std::string_view wanted) {
  std::string name(wanted);
  for (int suffix = 2; !taken_.insert(name).second; ++suffix) {
    name = base::format("{}_{}", wanted, suffix);
  }
  claimed_.push_back(name);
  return name;
}

void NameScope::release(std::size_t mark) {
  for (; claimed_.size() > mark; claimed_.pop_back()) taken_.erase(claimed_.back());
}

}  // namespace sorvel::kernel::lower
