#include "platform/vector/renderer.h"

#include "platform/os/module.h"

namespace platform::vector {

Result<std::unique_ptr<Renderer>> make_renderer() {
  return TRY(os::open_module<Module>("vector"))->make_renderer();
}

}  // namespace platform::vector
