// Builds a whole file in memory.
#pragma once

#include "platform/hdf5/image.h"

namespace platform::hdf5 {

Result<std::string> build_image(const Group& root);

}  // namespace platform::hdf5
