// Loadable modules. A heavy outside library is linked only into a module, behind one abstract
// interface, so that a start that does not need it does not pay for it.
#pragma once

#include <string_view>

#include "base/result.h"

namespace platform::os {

/// The object that the module `name` exports. The module stays loaded until the process ends.
Result<void*> load_module(std::string_view name);

/// The one `Interface` of the module `name`, loaded on first use. Safe from any thread.
template <class Interface>
const Result<Interface*>& open_module(std::string_view name) {
  static const auto& opened = *new Result<Interface*>(
      [&]() -> Result<Interface*> { return static_cast<Interface*>(TRY(load_module(name))); }());
  return opened;
}

}  // namespace platform::os

/// Written once in a module: makes a default-constructed `Implementation` its `Interface`.
#define PLATFORM_MODULE(Interface, Implementation)                             \
  extern "C" [[gnu::visibility("default")]] void* platform_module_instance() { \
    /* NOLINTNEXTLINE(bugprone-macro-parentheses): the arguments are types */  \
    static Interface* const instance = new Implementation();                   \
    return instance;                                                           \
  }
