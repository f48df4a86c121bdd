// The figure record: one painted scene as JSON, which a page replays.
//
//     {
//       "schema": "vistrel-figure",
//       "version": 2,
//       "size": [640, 480],
//       "scale": 1,
//       "background": [40, 44, 52],
//       "fonts": {"sans": "…", "mono": "…"},
//       "ops": [
//         ["clip", PATH],
//         ["fill", COLOUR, PATH],
//         ["stroke", COLOUR, WIDTH, "round" or "butt", PATH],
//         ["text", "sans" or "mono", SIZE, COLOUR, X, Y, AX, AY, WIDTH or null, STRING],
//         ["unclip"]
//       ]
//     }
//
// A colour is three bytes, or four unless it is opaque. A path is a flat list of "M", "L", "C" and
// "Z", each before its coordinates. A number that is not finite is null, and a reader skips the
// operation that holds it. No `<` stands raw, so the text may lie inside an HTML script element.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "vistrel-paint/paint.h"

namespace vistrel_paint::record {

/// `width` and `height` are device pixels. The text ends with a line feed.
std::string json(std::uint32_t width, std::uint32_t height, paint::Rgba8 background,
                 std::span<const paint::Op> ops, double scale);

}  // namespace vistrel_paint::record
