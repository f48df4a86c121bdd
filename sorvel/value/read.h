// Reading a value as something narrower. A reader that finds no such reading gives nothing and
// leaves the wording to its caller, which knows the argument; only boxes word their own refusals.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"
#include "sorvel/value/value.h"

namespace sorvel::value {

/// A List's items, or any other value as the only item. They borrow from `value`.
inline std::span<const Value> items_of(const Value& value) {
  if (value.is_list()) return value.as_list();
  return {&value, 1};
}

/// The box that a site of the fiber `Space` holds; nothing for any other value.
Result<std::optional<IndexSpace>> box_of(const Value& value);

/// A box, a Range, or a List with a Range or a count for each axis.
Result<IndexSpace> as_space(const Value& value);

/// An Extent, a count, or a List of one to eight counts.
std::optional<Shape> as_shape(const Value& value);

/// The integers of one Extent, or of one Site.
std::optional<Coords> extent_axes(const Value& value);
std::optional<Coords> site_axes(const Value& value);

/// A Frame, a List of two numbers or a series of two, with its ends put in order.
std::optional<Frame> as_interval(const Value& value);

/// As `as_interval`, but a Frame keeps its own order.
std::optional<Frame> as_frame(const Value& value);

/// A number, a Real or Int field of rank 1, or a List of numbers that is not empty, in which `none`
/// is a gap and reads as NaN.
std::optional<std::vector<double>> as_series(const Value& value);

/// A hex text, a Color, a Color field of rank 1, or a List of those that is not empty.
std::optional<std::vector<Rgba>> as_colors(const Value& value);

/// The named field of a product, at every site.
std::optional<Value> component(const Value& value, std::string_view name);

/// The head `(a, b)` that names an anonymous product after its fields, and the way back.
std::string product_head(std::span<const std::string> names);
std::optional<std::vector<std::string>> product_head_names(std::string_view head);

/// For each plane of a target fiber, the source plane that fills it, or nothing for zeros.
using EmbedPlan = std::vector<std::optional<std::size_t>>;

/// How `source` widens into `target`: Int to Real, both to Complex, and so inside Vecs and
/// products.
std::optional<EmbedPlan> embed_plan(const Elem& target, const Elem& source);

/// The items of nested Lists in order, without `none`. Any other value is one item.
std::vector<Value> spliced(const Value& value);

/// No item is a view, so the value is shown as text.
struct NoViews {};

/// Views stand among other values. This is the first item of another sort than the very first.
struct MixedCell {
  std::string type_name;
  std::size_t position;  ///< Among the spliced items, from 1.
};

using CellList = std::variant<std::vector<Value>, NoViews, MixedCell>;

/// The cells of a block or a row: a List's own items without `none`, or the one value.
CellList cell_list(const Value& value);

/// The bytes of the data at hand, wherever it lives. Nothing is read or fetched.
std::size_t bytes(const Value& value);

/// `device` when any field at hand in it lives on one, and `host` otherwise.
std::string_view residence(const Value& value);

}  // namespace sorvel::value
