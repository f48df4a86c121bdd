// Values laid out for people to read in a terminal.
//
// A limit is the most items of any one list to show, and 0 shows them all. Nothing here reads an
// entry of a Map that is still unread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sorvel/present/styled.h"
#include "sorvel/value/value.h"

namespace sorvel::pretty {

/// The limit of every form that takes one line.
inline constexpr std::size_t one_line_limit = 6;

/// The positions to show of `count` items: the first and the last, with one empty entry between
/// them for the `count - limit` that are left out.
std::vector<std::optional<std::size_t>> bounded(std::size_t count, std::size_t limit);

/// `name = …`, over as many lines as the value needs.
Doc value(std::optional<std::string_view> name, const value::Value& shown, std::size_t limit);

Line one_line(const value::Value& shown);

/// Entry `i` on one line: its value when that is at hand, and else what is known of it.
Line member(const value::MapVal& map, std::size_t i);

/// `Array<Real, 1>`
Line fiber(const value::ArrayData& field);

/// `0..3 [1.0, 2.0, 3.0]`
Line box_and_sites(const value::ArrayData& field, std::size_t limit);

/// `[1.0, 2.0, 3.0]`: the `count` sites from `first` on.
Line sample(const value::ArrayData& field, std::size_t first, std::size_t count, std::size_t limit);

/// What follows a view's kind: `3 elements`, `2 rows`, `→ k`.
std::optional<std::string> view_detail(const value::ViewVal& view);

}  // namespace sorvel::pretty
