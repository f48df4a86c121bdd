#include "platform/hdf5/library.h"

#include <hdf5.h>

#include "platform/hdf5/module/reader.h"
#include "platform/hdf5/module/writer.h"
#include "platform/os/module.h"

namespace platform::hdf5 {
namespace {

class LoadedLibrary final : public Library {
 public:
  // Another thread may still be reading when the process exits, and nothing needs flushing.
  LoadedLibrary() { H5dont_atexit(); }

  Result<std::shared_ptr<const File>> open(const std::string& path) override {
    return open_file(path);
  }

  Result<std::string> serialize(const Group& root) override { return build_image(root); }
};

}  // namespace
}  // namespace platform::hdf5

PLATFORM_MODULE(platform::hdf5::Library, platform::hdf5::LoadedLibrary)
