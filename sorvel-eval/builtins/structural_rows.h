// The evaluator's handlers of arrays and boxes, colour, text and figure elements.
#pragma once

#include "sorvel-eval/arith/binop.h"
#include "sorvel-eval/builtins/array/boxes.h"
#include "sorvel-eval/builtins/array/construct.h"
#include "sorvel-eval/builtins/array/reshape.h"
#include "sorvel-eval/builtins/color/blend.h"
#include "sorvel-eval/builtins/color/construct.h"
#include "sorvel-eval/builtins/elements/band.h"
#include "sorvel-eval/builtins/elements/mesh.h"
#include "sorvel-eval/builtins/elements/plane.h"
#include "sorvel-eval/builtins/frame.h"
#include "sorvel-eval/builtins/handler.h"
#include "sorvel-eval/builtins/maps.h"
#include "sorvel-eval/builtins/text.h"

namespace sorvel_eval::builtins::structural {

using enum sorvel::builtins::BuiltinId;

// Two names have two readings each, and their arguments choose.

inline Result<Value> extent(const BuiltinCall& call) {
  return array::extent_args(call.arguments) ? array::lattice_ctor(call, Elem::extent)
                                            : frame::extent(call);
}

inline Result<Value> contains(const BuiltinCall& call) {
  return eval::arith::binop::strings_of(call[0]) ? text::contains(call) : array::contains(call);
}

inline constexpr HandlerRow rows[] = {
    {Array, array::array_ctor},
    {Vec, array::vec_ctor},
    {Site, [](const BuiltinCall& call) { return array::lattice_ctor(call, Elem::site); }},
    {Extent, extent},

    {Space, array::space, exactly(1)},
    {Start, array::start, exactly(1)},
    {Upper, array::upper, exactly(1)},
    {Shape, array::shape, exactly(1)},
    {Len, array::len, exactly(1)},
    {Rel, array::rel, {1, 2}},
    {Tile, array::tile, exactly(3)},
    {Partition, array::partition, exactly(4)},
    {Shift, array::shift, exactly(2)},
    {Interior, array::grown, exactly(2)},
    {Exterior, array::grown, exactly(2)},
    {Contains, contains},

    {Append, array::append, exactly(2)},
    {Concat, array::concat, exactly(2)},
    {Flatten, array::flatten, exactly(1)},
    {Reshape, array::reshape},
    {SwapAxes, array::swapaxes, exactly(1)},
    {Transpose, array::transpose, exactly(1)},
    {ArgSort, array::argsort},

    {Keys, maps::keys, exactly(1)},
    {Values, maps::values, exactly(1)},
    {Merge, maps::merge, exactly(2)},

    {Rgb, color::rgb},
    {Rgba, color::rgb},
    {Oklch, color::oklch},
    {Hex, color::hex},
    {Mix, color::mix},
    {Interp, color::interp},
    {Step, color::interp},

    {Fmt, text::fmt},
    {Str, text::str_of},
    {Join, text::join},
    {Split, text::split},
    {Slice, text::slice},
    {Trim, text::trim},
    {LPad, text::lpad},
    {RPad, text::lpad},
    {StartsWith, text::contains},
    {EndsWith, text::contains},
    {Refuse, text::refuse},

    {Frame, frame::frame},
    {Ticks, frame::ticks},
    {Pad, frame::pad, exactly(2)},
    {Width, frame::width, exactly(1)},
    {Center, frame::center, exactly(1)},
    {XExtent, [](const BuiltinCall& call) { return frame::elem_extent(call, 0); }, exactly(1)},
    {YExtent, [](const BuiltinCall& call) { return frame::elem_extent(call, 1); }, exactly(1)},
    {ZExtent, [](const BuiltinCall& call) { return frame::elem_extent(call, 2); }, exactly(1)},

    {Line, elements::line},
    {Area, elements::area},
    {Points, elements::points},
    {Segments, elements::segments},
    {Marks, elements::marks},
    {Span, elements::span},
    {Labels, elements::labels},
    {Faces, elements::faces},
    {Edges, elements::edges},
};

}  // namespace sorvel_eval::builtins::structural
