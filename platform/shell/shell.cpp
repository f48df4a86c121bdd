#include "platform/shell/shell.h"

#include "platform/os/module.h"

namespace platform::shell {

Result<std::unique_ptr<Shell>> open_shell() {
  return TRY(os::open_module<Module>("shell"))->open_shell();
}

}  // namespace platform::shell
