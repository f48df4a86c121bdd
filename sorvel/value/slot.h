// What a binder stands for while the evaluator computes inside it. A control keeps the frames
// around it, to bind them again when its gesture fires.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <variant>

#include "base/small_vector.h"
#include "sorvel/value/value.h"

namespace sorvel::value {

/// What one name of a comprehension stands for at the current site.
struct SiteElem {
  enum class Kind : std::uint8_t {
    Site,   ///< It walks a box, and is the site itself.
    Int,    ///< It walks a count or a range, and is the site's one coordinate.
    Value,  ///< It walks a field or a List, and is `value`.
  };

  Kind kind = Kind::Site;
  Value value{};

  bool operator==(const SiteElem&) const = default;
};

struct FoldFrame {
  Value acc;
  std::optional<Value> elem{};  ///< The element being folded in.

  bool operator==(const FoldFrame&) const = default;
};

struct SiteFrame {
  Coords coords;
  base::SmallVector<SiteElem, 2> elems{};
  std::size_t ord = 0;  ///< The site's number in the walk.

  bool operator==(const SiteFrame&) const = default;
};

struct GestureFrame {
  Value payload;  ///< See `Value::gesture`.

  bool operator==(const GestureFrame&) const = default;
};

using SlotFrame = std::variant<FoldFrame, SiteFrame, GestureFrame>;

}  // namespace sorvel::value
