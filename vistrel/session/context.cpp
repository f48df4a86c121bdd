#include "vistrel/session/context.h"

#include <algorithm>
#include <chrono>

namespace vistrel::session {

const Symbol* Context::symbol(std::string_view name) const {
  auto found = std::ranges::find(symbols, name, &Symbol::name);
  return found == symbols.end() ? nullptr : &*found;
}

double Context::run_clock() const {
  return std::chrono::duration<double>(clock() - started).count();
}

}  // namespace vistrel::session
