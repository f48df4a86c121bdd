// The fiber that an HDF5 datatype stands for, and its elements as planes.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "platform/hdf5/datatype.h"
#include "sorvel-eval/data/decode.h"

namespace sorvel_eval::data::hdf5 {

using platform::hdf5::Datatype;

/// A number is Real or Int, a compound is a product, an array of one axis over Reals is a Vec, and
/// an enumeration of 0 and one other value is Bool. Nothing else has a fiber.
std::optional<Elem> fiber_of(const Datatype& type);

struct StoredLeaf {
  ElementForm form;
  std::size_t offset;  ///< In bytes, from the start of the element.
};

/// One for each plane of the fiber, which `type` must have.
std::vector<StoredLeaf> leaves_of(const Datatype& type);

/// Decodes `count` consecutive elements. It fails with the first that `bytes` do not hold whole.
Result<Planes, std::size_t> site_planes(const Datatype& type, std::span<const std::byte> bytes,
                                        std::size_t count);

}  // namespace sorvel_eval::data::hdf5
