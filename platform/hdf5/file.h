// An HDF5 file open for reading. Objects are named by their paths from the root, in the file's own
// bytes. Soft links are followed, and links into other files never are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/hdf5/datatype.h"

namespace platform::hdf5 {

struct Listing {
  std::vector<std::string> datasets;
  std::vector<std::string> groups;
};

struct Layout {
  Datatype type;
  std::vector<std::uint64_t> shape;  ///< Empty for a scalar.
  bool is_null = false;              ///< It has no axis, and no element either.
};

/// A range along the first axis.
struct Rows {
  std::uint64_t first;
  std::uint64_t count;
};

/// How elements are handed over: as stored, or converted to a number of this machine.
enum class As : std::uint8_t { Stored, F32, F64, I64, U64 };

/// Any thread may use it. Once the file has been changed in place, every call fails.
class File {
 public:
  /// It takes no lock on the file, so others remain free to write it.
  static Result<std::shared_ptr<const File>> open(const std::string& path);

  virtual ~File() = default;

  /// Tells this file from every other, and from itself as it was before a change.
  virtual std::string identity() const = 0;

  virtual Result<Listing> list(const std::string& group) const = 0;
  virtual Result<Layout> layout(const std::string& dataset) const = 0;

  /// The elements of `rows`, or else all. They must fill `into` exactly.
  virtual Result<> read(const std::string& dataset, std::optional<Rows> rows, As as,
                        std::span<std::byte> into) const = 0;

  /// The string of a scalar dataset, made valid UTF-8.
  virtual Result<std::string> read_text(const std::string& dataset) const = 0;
};

}  // namespace platform::hdf5
