#include "sorvel-jit/wasm/modules.h"

#include <map>
#include <mutex>

#include "platform/os/interrupt.h"
#include "sorvel-jit/wasm/imports.h"

namespace sorvel_jit::wasm {
namespace {

using platform::wasm::Bytes;
using platform::wasm::Instance;

/// Holds no code alive: a module's code goes with the last kernel that runs it.
class Compiled {
 public:
  std::shared_ptr<const Instance> find(const Bytes& module) {
    std::scoped_lock lock(mutex_);
    auto found = instances_.find(module);
    return found == instances_.end() ? nullptr : found->second.lock();
  }

  void keep(const Bytes& module, const std::shared_ptr<const Instance>& instance) {
    std::scoped_lock lock(mutex_);
    std::erase_if(instances_, [](const auto& entry) { return entry.second.expired(); });
    instances_.insert_or_assign(module, instance);
  }

 private:
  std::mutex mutex_;
  std::map<Bytes, std::weak_ptr<const Instance>> instances_;
};

Compiled& compiled_modules() {
  static Compiled modules;
  return modules;
}

}  // namespace

Result<std::shared_ptr<const Instance>> compiled(const Bytes& module) {
  if (std::shared_ptr<const Instance> known = compiled_modules().find(module)) return known;
  platform::wasm::Runtime* runtime = TRY(platform::wasm::Runtime::shared());
  std::shared_ptr<const Instance> instance =
      TRY(runtime->compile(module, host_functions(), *platform::os::interrupt_flag()));
  compiled_modules().keep(module, instance);
  return instance;
}

}  // namespace sorvel_jit::wasm
