#include "sorvel/graph/function_params.h"

#include <array>

#include "sorvel/graph/builtin_id.h"
#include "sorvel/graph/view_rows.h"

namespace sorvel::builtins {
namespace {

using enum BuiltinKind;

constexpr Proto integer = {Proto::Num, Proto::Number::Int};
constexpr Proto complex = {Proto::Num, Proto::Number::Complex};

constexpr std::array<Param, 8> coordinates(std::string_view doc) {
  constexpr std::string_view names[] = {"coordinate1", "coordinate2", "coordinate3", "coordinate4",
                                        "coordinate5", "coordinate6", "coordinate7", "coordinate8"};
  std::array<Param, 8> params = {};
  for (std::size_t axis = 0; axis < params.size(); ++axis) {
    params[axis] = {names[axis], integer, required, doc};
  }
  return params;
}

// The words of the choices.

constexpr std::string_view notations[] = {"auto", "fixed", "sci", "eng"};

// Parameters that several rows share.

constexpr Param text_run = {"s", {Proto::StrOrList}, required, "the text, apiece over a run"};
constexpr Param tested_text = {"s", {Proto::Str}, required, "the string tested"};
constexpr Param red = {"r", real, required, "red, 0…1 as a display encodes it"};
constexpr Param green = {"g", real, required, "green, 0…1"};
constexpr Param blue = {"b", real, required, "blue, 0…1"};
constexpr Param queries = {"at", real, required,
                           "the positions looked up, at any rank, which the answer keeps"};

// The parameters of each row.

constexpr Param array_params[] = {
    {"items", {Proto::List}, required, "the sites, in order, which must meet at one fiber"}};
constexpr Param reshape_params[] = {
    {"a", {Proto::Array}, required, "the samples, in C order"},
    {"shape",
     {Proto::Shape},
     required,
     "the dimensions, one per axis, whose product is the number of samples"}};
constexpr Param argsort_params[] = {
    {"k", {Proto::Series}, required, "the key the sites are ordered by"}};
constexpr Param extent_params[] = {
    {"samples",
     {Proto::Any},
     required,
     "the samples whose span is reported, or the one coordinate of a displacement"}};
constexpr Param ticks_params[] = {
    {"frame",
     {Proto::Frame},
     required,
     "the frame the ticks fall inside, which is also where they read the scale they step on"}};
constexpr Param ticks_config[] = {
    {"count", integer, Fill::Int{8},
     "how many ticks the frame is asked for; round steps may give a few more or fewer"}};
constexpr Param frame_params[] = {
    {"range", {Proto::Interval}, required, "the interval the frame spans"}};
constexpr Param rot_params[] = {{"vector",
                                 {Proto::RotVector},
                                 required,
                                 "the rotation vector: its magnitude the angle in radians, its "
                                 "direction the axis; in the plane, the angle alone"}};
constexpr Param join_params[] = {{"strings",
                                  {Proto::StrOrList},
                                  required,
                                  "the strings joined, in order; one Str is a run of one"},
                                 {"separator", {Proto::Str}, required, "what falls between them"}};
constexpr Param fmt_params[] = {{"value",
                                 {Proto::Any},
                                 required,
                                 "the value written as the literal that rebuilds it, elementwise "
                                 "over a run of them, which gives a List"}};
constexpr Param fmt_config[] = {
    {"digits", integer, absent,
     "how many decimals the number is written to, 0 through 17; left out, as many as rebuild it"},
    {"notation",
     {Proto::Choice},
     Fill::Str{"auto"},
     "the form it is written in: `\"auto\"` is the window rule a write-back uses, `\"sci\"` reads "
     "a decade, and `\"eng\"` steps its exponent by three",
     notations}};
constexpr Param str_params[] = {
    {"value", {Proto::Any}, required, "the value as it displays in a sentence"}};
constexpr Param str_config[] = {
    {"digits", integer, absent,
     "how many decimals the number is written to, 0 through 17, exactly as `fmt` reads it in its "
     "own configuration"},
    {"notation",
     {Proto::Choice},
     Fill::Str{"auto"},
     "the form it is written in, exactly as `fmt` reads it in its own configuration",
     notations}};
constexpr Param refuse_params[] = {{"message",
                                    {Proto::Str},
                                    required,
                                    "what the refusal says: the sentence displayed where the value "
                                    "would be, naming the way out as every diagnostic does"}};
constexpr Param split_params[] = {
    {"s", {Proto::Str}, required, "the string taken apart"},
    {"separator", {Proto::Str}, required, "the text it comes apart at"}};
constexpr Param slice_params[] = {
    text_run,
    {"start", integer, required,
     "the first character kept, counting from the end where it is negative"},
    {"stop", integer, absent,
     "the character it stops before, counting from the end where it is negative; left out, the end "
     "of the text"}};
constexpr Param pad_params[] = {
    text_run,
    {"width", integer, required,
     "how many characters the result holds at least; a longer text stays whole"},
    {"fill", {Proto::Str}, Fill::Str{" "}, "the one character each empty place holds"}};
constexpr Param trim_params[] = {text_run};
constexpr Param contains_params[] = {
    {"s",
     {Proto::Any},
     required,
     "the string tested, or the box the site is looked for in, which decides the reading"},
    {"part",
     {Proto::Any},
     required,
     "the text looked for, anywhere in it, or the site looked for in the box"}};
constexpr Param starts_with_params[] = {
    tested_text, {"part", {Proto::Str}, required, "the text it begins with"}};
constexpr Param ends_with_params[] = {tested_text,
                                      {"part", {Proto::Str}, required, "the text it ends with"}};
constexpr Param rgb_params[] = {red, green, blue};
constexpr Param rgba_params[] = {
    red, green, blue, {"a", real, required, "alpha, 0…1 — 0 clear, 1 opaque"}};
constexpr Param oklch_params[] = {{"l", real, required, "lightness, 0…1"},
                                  {"c", real, required, "chroma, 0 at grey"},
                                  {"h", real, required, "hue in degrees, counterclockwise"}};
constexpr Param hex_params[] = {
    {"s", {Proto::Str}, required, "`\"#rrggbb\"` or `\"#rgb\"`, the `#` optional"}};
constexpr Param mix_params[] = {
    {"v0", {Proto::ArrayOf}, required, "the value at `t = 0`, of any fiber that blends"},
    {"v1", {Proto::ArrayOf}, required, "the value at `t = 1`, at the same fiber"},
    {"t", real, required, "how far along, 0…1"}};
constexpr Param interp_params[] = {
    {"stops", real, required,
     "the known positions, non-decreasing, in the data's own units, as a rank-1 field or a List"},
    {"values",
     {Proto::ArrayOf},
     required,
     "the value at each stop, one per stop, of any fiber that blends"},
    queries};
constexpr Param step_params[] = {
    {"stops", real, required,
     "where each value starts to hold, non-decreasing, in the data's own units"},
    {"values", {Proto::ArrayOf}, required, "the value each stop starts, one per stop"},
    queries};
constexpr Param complex_params[] = {{"re", real, required, "the real part, at any rank"},
                                    {"im", real, required, "the imaginary part, at any rank"}};
constexpr Param conj_params[] = {{"z", complex, required, "the numbers conjugated"}};
constexpr Param arg_params[] = {{"z", complex, required, "the numbers whose phase is read"}};
constexpr auto site_coordinates = coordinates(
    "one coordinate of the position, along that axis: an `Int`, or a field of them, which puts the "
    "whole call over that field's box");
constexpr auto extent_coordinates = coordinates(
    "one coordinate of the displacement, along that axis: an `Int`, or a field of them, which puts "
    "the whole call over that field's box");

constexpr std::string_view site_doc =
    "one position in ℤ^k: `Site<k>`, the index space's own value — two sites differ by an "
    "`Extent<k>`, a site moves by one, and `0 of s` reads a coordinate out; over Int fields of one "
    "box it is the field of positions";
constexpr std::string_view extent_doc =
    "two readings, decided by the arguments: from two Int coordinates or more, or one bare Int, "
    "one displacement in ℤ^k, `Extent<k>`, and from one List or field of samples — an Int field "
    "included — the smallest interval containing all its finite samples. An extent is what a site "
    "moves by and what a box's size is: extents add, subtract and scale by an `Int`, `0 of e` "
    "reads a coordinate out, and over Int fields of one box the call is the field of "
    "displacements. The span recurses through Lists (R:element-extents), and an argument with no "
    "finite sample left is an error";

// clang-format off
constexpr BuiltinSig rows[] = {
    {builtin_name(BuiltinId::Array), Fn, array_params, {},
     "the rank-1 field over the origin box whose sites are the `List`'s items"},
    {builtin_name(BuiltinId::Reshape), Fn, reshape_params, {},
     "the same samples read at another shape, whose count must match"},
    {builtin_name(BuiltinId::ArgSort), Fn, argsort_params, {},
     "the permutation that orders a rank-1 field's box by a key: the Int-fibered field over "
     "that same box whose value at site i is the index of the site standing i-th in key order, "
     "equal keys keeping site order — `A[argsort(k)]` is the sorted field and `B[argsort(k)]` "
     "reorders a second field by the same order. A Real key orders by IEEE 754's total order "
     "over the sample's bits, which places a negative NaN below −∞ and a positive one above +∞, "
     "and a Rational key orders by the exact cross product of its stored pair, unrounded "
     "(R:rational-fiber). A rank-0 key refuses, a key of rank 2 or higher refuses naming the "
     "axis it would order, and every other key fiber refuses naming itself, `Bool` included"},
    {builtin_name(BuiltinId::Site), Fn, std::span(site_coordinates).first(1), {}, site_doc},
    {builtin_name(BuiltinId::Site), Fn, std::span(site_coordinates).first(2), {}, site_doc},
    {builtin_name(BuiltinId::Site), Fn, std::span(site_coordinates).first(3), {}, site_doc},
    {builtin_name(BuiltinId::Site), Fn, std::span(site_coordinates).first(4), {}, site_doc},
    {builtin_name(BuiltinId::Site), Fn, std::span(site_coordinates).first(5), {}, site_doc},
    {builtin_name(BuiltinId::Site), Fn, std::span(site_coordinates).first(6), {}, site_doc},
    {builtin_name(BuiltinId::Site), Fn, std::span(site_coordinates).first(7), {}, site_doc},
    {builtin_name(BuiltinId::Site), Fn, std::span(site_coordinates).first(8), {}, site_doc},
    {builtin_name(BuiltinId::Extent), Fn, extent_params, {}, extent_doc},
    {builtin_name(BuiltinId::Extent), Fn, std::span(extent_coordinates).first(2), {}, extent_doc},
    {builtin_name(BuiltinId::Extent), Fn, std::span(extent_coordinates).first(3), {}, extent_doc},
    {builtin_name(BuiltinId::Extent), Fn, std::span(extent_coordinates).first(4), {}, extent_doc},
    {builtin_name(BuiltinId::Extent), Fn, std::span(extent_coordinates).first(5), {}, extent_doc},
    {builtin_name(BuiltinId::Extent), Fn, std::span(extent_coordinates).first(6), {}, extent_doc},
    {builtin_name(BuiltinId::Extent), Fn, std::span(extent_coordinates).first(7), {}, extent_doc},
    {builtin_name(BuiltinId::Extent), Fn, std::span(extent_coordinates).first(8), {}, extent_doc},
    {builtin_name(BuiltinId::Ticks), Fn, ticks_params, ticks_config,
     "the tick positions inside a frame, on 1-2-5 steps or strided decades, as one value — so a "
     "band's marks and a canvas's gridlines read one `ticks` and cannot disagree"},
    {builtin_name(BuiltinId::Frame), Fn, frame_params, {}, "a coordinate frame: the linear interval a canvas spans"},
    {builtin_name(BuiltinId::Rot), Fn, rot_params, {},
     "a rotation (SO2 or SO3, by the argument's width) — and the literal form a durable port "
     "writes back"},
    {builtin_name(BuiltinId::Join), Fn, join_params, {},
     "one string from a run of them, separated — what titles a figure with an interval"},
    {builtin_name(BuiltinId::Fmt), Fn, fmt_params, fmt_config,
     "the `Str` a number writes as — the write-back formatter, and bare it is exactly what a "
     "gesture leaves in the file; it is the one way a number reaches a `Str`, and a stated "
     "digit count or notation is a stated display"},
    {builtin_name(BuiltinId::Str), Fn, str_params, str_config,
     "the display text of a value — a `Str` itself, and `fmt`'s answer for everything else. It "
     "is what a hole of an interpolated literal reaches, `f\"n = {n}\"` being `\"n = \" <> "
     "str(n)`: `fmt` writes the literal that rebuilds a value, so `fmt(\"world\")` carries its "
     "quotes where a sentence wants the word"},
    {builtin_name(BuiltinId::Refuse), Fn, refuse_params, {},
     "the stated refusal — this computation has no value for the arguments it was handed, and "
     "here is why; `if` evaluates the branch it takes alone, so `if bad then refuse(…) else "
     "value` is the whole guard form"},
    {builtin_name(BuiltinId::Split), Fn, split_params, {},
     "the run of strings a string divides into — the plural a `Str` has, which is a `List<Str>`"},
    {builtin_name(BuiltinId::Slice), Fn, slice_params, {},
     "the text between two character positions — what `a[start..stop]` is for a value that has "
     "axes"},
    {builtin_name(BuiltinId::LPad), Fn, pad_params, {}, "the fill runs in front, which is what zero-pads an index"},
    {builtin_name(BuiltinId::RPad), Fn, pad_params, {}, "the fill runs behind"},
    {builtin_name(BuiltinId::Trim), Fn, trim_params, {}, "the same text without the whitespace at either end"},
    {builtin_name(BuiltinId::Contains), Fn, contains_params, {},
     "a `Bool` — whether the text holds that text, or the box holds that site, its low corner "
     "in and its upper bound out (R:site-value)"},
    {builtin_name(BuiltinId::StartsWith), Fn, starts_with_params, {}, "a `Bool` — what `if` and an update's guard read"},
    {builtin_name(BuiltinId::EndsWith), Fn, ends_with_params, {}, "a `Bool` — what `if` and an update's guard read"},
    {builtin_name(BuiltinId::Rgb), Fn, rgb_params, {}, "a color from its encoded sRGB components"},
    {builtin_name(BuiltinId::Rgba), Fn, rgba_params, {},
     "a color from its encoded sRGB components and an alpha, the fourth component the fiber "
     "blends as an ordinary lane"},
    {builtin_name(BuiltinId::Oklch), Fn, oklch_params, {},
     "a color in the perceptual space, which is where a palette is written by hand"},
    {builtin_name(BuiltinId::Hex), Fn, hex_params, {}, "a color from the literal a stylesheet writes it as"},
    {builtin_name(BuiltinId::Mix), Fn, mix_params, {},
     "the blend of two values, in the space their fiber lives in: a linear fiber interpolates "
     "componentwise, a rotation follows the geodesic, a `Color` blends in Oklab — and `Int` "
     "refuses, since the blend of two integers leaves ℤ"},
    {builtin_name(BuiltinId::Interp), Fn, interp_params, {},
     "piecewise-linear interpolation through known values, each fiber blending in its own space "
     "as `mix` does; a query past either end answers that end's value, and a refused query — "
     "the NaN a `none` entry lowers to — answers a refused value"},
    {builtin_name(BuiltinId::Step), Fn, step_params, {},
     "piecewise-constant selection: value k holds from its stop until the next, a query before "
     "the first stop — or a refused one — answers the first value; selection copies rather than "
     "blends, so any fiber serves, `Int` included"},
    {builtin_name(BuiltinId::Complex), Fn, complex_params, {},
     "a complex number, or the field of them two `Real` fields of one box state site by site, "
     "and the literal form a durable port writes back"},
    {builtin_name(BuiltinId::Conj), Fn, conj_params, {},
     "the complex conjugate, which is what `dot` applies to its first argument"},
    {builtin_name(BuiltinId::Arg), Fn, arg_params, {},
     "the phase in (−π, π], as a `Real` array — what a cyclic colormap paints in a domain "
     "coloring"},
};
// clang-format on

}  // namespace

std::span<const BuiltinSig> function_sigs() { return rows; }

}  // namespace sorvel::builtins
