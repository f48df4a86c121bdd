#include "sorvel-eval/data/read.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "base/utf8.h"
#include "platform/os/file.h"
#include "sorvel-eval/data/hdf5.h"
#include "sorvel-eval/data/npy.h"
#include "sorvel-eval/data/text.h"

namespace sorvel_eval::data {
namespace {

namespace os = platform::os;

constexpr std::size_t head_bytes = 8192;

/// The signature stands at the start, or behind a block of the user's own.
bool is_hdf5(std::string_view head) {
  constexpr std::string_view signature = "\x89HDF\r\n\x1A\n";
  head = head.substr(0, head_bytes);
  for (std::size_t at = 0; at < head.size(); at = std::max<std::size_t>(512, 2 * at)) {
    if (head.substr(at).starts_with(signature)) return true;
  }
  return false;
}

Result<Value> read_by_kind(const std::string& path) {
  os::File file = TRY(os::File::open(path, O_RDONLY));
  auto fetch = [&](std::size_t offset, std::span<std::byte> into) {
    return os::read_at(file.descriptor(), offset, into);
  };
  struct stat status;
  if (fstat(file.descriptor(), &status) != 0) return os::last_error();
  if (S_ISREG(status.st_mode)) {
    std::string head(std::min<std::size_t>(status.st_size, head_bytes), '\0');
    TRY(fetch(0, std::as_writable_bytes(std::span(head))));
    if (head.starts_with(npy::magic)) return npy::read_npy(status.st_size, fetch);
    if (is_hdf5(head)) return hdf5::open_hdf5(path);
  }

  // A pipe can be read only once, and so is taken whole before its kind is known.
  std::string bytes = TRY(os::read_all(file.descriptor()));
  if (bytes.starts_with(npy::magic)) return npy::read_npy(bytes);
  if (is_hdf5(bytes)) return base::fail("cannot read the HDF5 file: it is not a regular file");
  if (base::utf8::is_valid(bytes)) return text::read_table(bytes);
  return base::fail(
      "a data file must be UTF-8 text, a .npy array or an HDF5 file; the file is none of the "
      "three");
}

}  // namespace

Result<Value> read(const std::string& path) {
  Result<Value> value = read_by_kind(path);
  if (!value) return base::fail("{}: {}", path, value.error());
  return value;
}

}  // namespace sorvel_eval::data
