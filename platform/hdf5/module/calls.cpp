#include "platform/hdf5/module/calls.h"

#include "base/utf8.h"

namespace platform::hdf5 {
namespace {

std::recursive_mutex library_mutex;

}  // namespace

// The printing of errors is a setting of each thread.
Turn::Turn() : lock_(library_mutex) { H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr); }

base::Failure last_failure() {
  std::string cause = "the HDF5 library gave no reason";
  auto keep_innermost = [](unsigned position, const H5E_error2_t* error, void* kept) -> herr_t {
    if (position == 0 && error->desc) *static_cast<std::string*>(kept) = error->desc;
    return 0;
  };
  H5Ewalk2(H5E_DEFAULT, H5E_WALK_UPWARD, keep_innermost, &cause);
  return base::Failure(base::utf8::make_valid(cause.substr(0, cause.find('\n'))));
}

}  // namespace platform::hdf5
