#include "platform/hdf5/library.h"

#include "platform/os/module.h"

namespace platform::hdf5 {

Result<Library*> library() { return os::open_module<Library>("hdf5"); }

Result<std::shared_ptr<const File>> File::open(const std::string& path) {
  return TRY(library())->open(path);
}

}  // namespace platform::hdf5
