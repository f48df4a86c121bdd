#include "platform/os/module.h"

#include <dlfcn.h>

#include <filesystem>

namespace platform::os {

Result<void*> load_module(std::string_view name) {
  std::error_code error;
  std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return base::fail("the `{}` module cannot be found: {}", name, error.message());

  auto path = program.parent_path().parent_path() / MODULE_DIR / base::format("{}.so", name);
  void* module = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
  void* instance = module ? dlsym(module, "platform_module_instance") : nullptr;
  if (!instance) return base::fail("the `{}` module cannot be loaded: {}", name, dlerror());
  return reinterpret_cast<void* (*)()>(instance)();
}

}  // namespace platform::os
