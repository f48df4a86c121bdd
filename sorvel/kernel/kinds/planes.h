// Which plane of a written value fills which plane of the value that it is written into.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/result.h"
#include "sorvel/value/elem.h"

namespace sorvel::kernel::kinds {

/// Where one plane of `base but override` comes from.
struct ButSrc {
  enum Form : std::uint8_t {
    Keep,  ///< The base's own plane.
    From,  ///< A plane of the override.
    Zero,  ///< The imaginary part under a number that is written into a Complex.
  };

  Form form = Keep;
  std::size_t plane = 0;  ///< Of the override, for `From`.

  friend bool operator==(ButSrc, ButSrc) = default;
};

/// Whether some key of an override is a position. Over a field, such keys name sites.
bool names_sites(const value::ProductDef& over);

/// One source for each plane of `base`, or why the override does not fit it.
Result<std::vector<ButSrc>> but_sources(const value::Elem& base, const value::ProductDef& over);

/// For each plane of `wide`, the plane of `narrow` that fills it, or none for a zero. None when
/// `narrow` does not fill all of `wide`.
std::optional<std::vector<std::optional<std::size_t>>> embed_leaves(const value::Elem& wide,
                                                                    const value::Elem& narrow);

}  // namespace sorvel::kernel::kinds
