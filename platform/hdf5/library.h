// What the loadable module offers to the rest of this layer.
#pragma once

#include "platform/hdf5/file.h"
#include "platform/hdf5/image.h"

namespace platform::hdf5 {

class Library {
 public:
  virtual ~Library() = default;
  virtual Result<std::shared_ptr<const File>> open(const std::string& path) = 0;
  virtual Result<std::string> serialize(const Group& root) = 0;
};

Result<Library*> library();

}  // namespace platform::hdf5
