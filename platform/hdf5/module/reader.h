// Opens files for reading.
#pragma once

#include "platform/hdf5/file.h"

namespace platform::hdf5 {

/// Those who open one unchanged file share it.
Result<std::shared_ptr<const File>> open_file(const std::string& path);

}  // namespace platform::hdf5
