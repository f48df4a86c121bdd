// An HDF5 file to be written, as a plain tree of groups and datasets. Members keep the order in
// which they were added, and the same tree always gives the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "base/result.h"
#include "platform/hdf5/datatype.h"

namespace platform::hdf5 {

struct Dataset {
  std::string name;
  Datatype type{};
  std::vector<std::uint64_t> shape{};  ///< Empty for a scalar.
  /// Writes every element, in row-major order. It is put off until the file is serialised, so a
  /// tree is cheap to build and check.
  std::function<void(std::byte*)> fill{};
  std::string text{};  ///< Of a scalar string, which has no `fill`.

  static Dataset of_text(std::string name, std::string text);
  static Dataset of_integer(std::string name, std::int64_t number);
  static Dataset of_real(std::string name, double number);
};

struct Link;

struct Group {
  std::string name{};  ///< Not read for the root.
  std::vector<Link> members;

  void add(Dataset dataset);
  void add(Group group);

  /// How many groups lie one inside another below this one.
  std::size_t depth() const;
};

struct Link {
  std::variant<Dataset, Group> target;
};

/// Refuses names that clash or that the format cannot hold, and strings that it would cut short.
Result<> check(const Group& root);

/// The bytes of the file, once it has passed `check`.
Result<std::string> serialize(const Group& root);

}  // namespace platform::hdf5
