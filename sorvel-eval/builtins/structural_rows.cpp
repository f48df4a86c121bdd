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

namespace sorvel_eval::builtins {
namespace {

// Two names have two readings each, and their arguments choose.

Result<Value> extent(const Call& call) {
  return array::extent_args(call.arguments) ? array::lattice_ctor(call, Elem::extent)
                                            : frame::extent(call);
}

Result<Value> contains(const Call& call) {
  return eval::arith::binop::strings_of(call[0]) ? text::contains(call) : array::contains(call);
}

constexpr HandlerRow rows[] = {
    {"array", array::array_ctor},
    {"vec", array::vec_ctor},
    {"site", [](const Call& call) { return array::lattice_ctor(call, Elem::site); }},
    {"extent", extent},

    {"space", array::space, exactly(1)},
    {"start", array::start, exactly(1)},
    {"upper", array::upper, exactly(1)},
    {"shape", array::shape, exactly(1)},
    {"len", array::len, exactly(1)},
    {"rel", array::rel, {1, 2}},
    {"tile", array::tile, exactly(3)},
    {"partition", array::partition, exactly(4)},
    {"shift", array::shift, exactly(2)},
    {"interior", array::grown, exactly(2)},
    {"exterior", array::grown, exactly(2)},
    {"contains", contains},

    {"append", array::append, exactly(2)},
    {"concat", array::concat, exactly(2)},
    {"flatten", array::flatten, exactly(1)},
    {"reshape", array::reshape},
    {"swapaxes", array::swapaxes, exactly(1)},
    {"transpose", array::transpose, exactly(1)},
    {"argsort", array::argsort},

    {"keys", maps::keys, exactly(1)},
    {"values", maps::values, exactly(1)},
    {"merge", maps::merge, exactly(2)},

    {"rgb", color::rgb},
    {"rgba", color::rgb},
    {"oklch", color::oklch},
    {"hex", color::hex},
    {"mix", color::mix},
    {"interp", color::interp},
    {"step", color::interp},

    {"fmt", text::fmt},
    {"str", text::str_of},
    {"join", text::join},
    {"split", text::split},
    {"slice", text::slice},
    {"trim", text::trim},
    {"lpad", text::lpad},
    {"rpad", text::lpad},
    {"starts_with", text::contains},
    {"ends_with", text::contains},
    {"refuse", text::refuse},

    {"frame", frame::frame},
    {"ticks", frame::ticks},
    {"pad", frame::pad, exactly(2)},
    {"width", frame::width, exactly(1)},
    {"center", frame::center, exactly(1)},
    {"xextent", [](const Call& call) { return frame::elem_extent(call, 0); }, exactly(1)},
    {"yextent", [](const Call& call) { return frame::elem_extent(call, 1); }, exactly(1)},
    {"zextent", [](const Call& call) { return frame::elem_extent(call, 2); }, exactly(1)},

    {"line", elements::line},
    {"area", elements::area},
    {"points", elements::points},
    {"segments", elements::segments},
    {"marks", elements::marks},
    {"span", elements::span},
    {"labels", elements::labels},
    {"faces", elements::faces},
    {"edges", elements::edges},
};

}  // namespace

std::span<const HandlerRow> structural_rows() { return rows; }

}  // namespace sorvel_eval::builtins
