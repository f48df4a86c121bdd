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

/// The longest UTF-8 character, less the byte that opens it.
constexpr std::size_t continuation_bytes = 3;

/// The signature stands at the start, or behind a block of the user's own.
bool is_hdf5(std::string_view head) {
  constexpr std::string_view signature = "\x89HDF\r\n\x1A\n";
  for (std::size_t at = 0; at < head.size(); at = std::max<std::size_t>(512, 2 * at)) {
    if (head.substr(at).starts_with(signature)) return true;
  }
  return false;
}

/// Text holds no NUL, and its head is UTF-8 but perhaps for a character that the head cuts.
bool may_be_text(std::string_view head, bool is_whole) {
  if (head.contains('\0')) return false;
  for (std::size_t cut = 0; cut <= (is_whole ? 0 : continuation_bytes); ++cut) {
    if (cut <= head.size() && base::utf8::is_valid(head.substr(0, head.size() - cut))) return true;
  }
  return false;
}

/// The refusal of a file of a known kind opens with its path.
template <class T>
Result<T> within(const std::string& path, Result<T> result) {
  if (!result) return base::fail("{}: {}", path, result.error());
  return result;
}

base::Failure of_no_kind(const std::string& path) {
  return base::fail(
      "{}: a data file must be UTF-8 text, a .npy array or an HDF5 file; the file is none of the "
      "three",
      path);
}

/// A file that is no table is refused without a word of what it holds.
Result<Value> read_table(const std::string& path, const os::File& file, std::size_t size) {
  TRY(within(path, base::checked_size("the file", {size}, 1)));
  std::string bytes = TRY(within(path, os::read_all(file.descriptor())));
  if (!may_be_text(bytes, true)) return of_no_kind(path);
  if (std::optional<std::string> why = text::not_a_table(bytes)) {
    return base::fail("`{}` is not a table: {}", path, *why);
  }
  return within(path, text::read_table(bytes));
}

/// A regular file, open, with its first bytes.
struct Opened {
  os::File file;
  std::size_t size;
  std::string head;
};

Result<Opened> open_data(const std::string& path) {
  // Opening a pipe to read waits for its writer, unless it does not block.
  os::File file = TRY(within(path, os::File::open(path, O_RDONLY | O_NONBLOCK)));
  struct stat status;
  if (fstat(file.descriptor(), &status) != 0) {
    return base::fail("{}: {}", path, os::last_error().error());
  }
  if (!S_ISREG(status.st_mode)) return base::fail("`{}` is not a regular file", path);
  std::size_t size = status.st_size;
  std::string head(std::min(size, head_bytes), '\0');
  TRY(within(path, os::read_at(file.descriptor(), 0, std::as_writable_bytes(std::span(head)))));
  return Opened{std::move(file), size, std::move(head)};
}

}  // namespace

Result<Value> read(const std::string& path) {
  auto [file, size, head] = TRY(open_data(path));
  auto fetch = [&](std::size_t offset, std::span<std::byte> into) {
    return os::read_at(file.descriptor(), offset, into);
  };
  if (head.starts_with(npy::magic)) return within(path, npy::read_npy(size, fetch));
  if (is_hdf5(head)) return within(path, hdf5::open_hdf5(path));
  if (!may_be_text(head, size <= head_bytes)) return of_no_kind(path);
  return read_table(path, file, size);
}

Result<bool> is_hdf5_file(const std::string& path) { return is_hdf5(TRY(open_data(path)).head); }

}  // namespace sorvel_eval::data
