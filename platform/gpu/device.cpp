#include "platform/gpu/device.h"

#include "platform/os/module.h"

namespace platform::gpu {

Result<Device*> open_device() { return TRY(os::open_module<Module>("gpu"))->device(); }

}  // namespace platform::gpu
