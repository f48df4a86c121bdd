#include <array>

#include "sorvel/graph/view_table.h"
#include "sorvel/value/element.h"

namespace sorvel::builtins {
namespace {

using enum BuiltinKind;

constexpr Fill required = Fill::Required{};
constexpr Fill absent = Fill::Absent{};

constexpr Proto real = {Proto::Num, Proto::Number::Real};
constexpr Proto integer = {Proto::Num, Proto::Number::Int};
constexpr Proto complex = {Proto::Num, Proto::Number::Complex};

constexpr Proto indices(std::uint8_t arity) { return {.code = Proto::Indices, .arity = arity}; }

constexpr Param payload(std::string_view name, std::string_view item, std::string_view doc) {
  return {name, {.code = Proto::ListOf, .item = item}, Fill::Expr{"[]"}, doc, {}, true};
}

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

constexpr std::string_view connections[] = {"linear", "step"};
constexpr std::string_view face_sites[] = {"face", "vertex"};
constexpr std::string_view edge_sites[] = {"segment", "vertex"};
constexpr std::string_view directions[] = {"x", "y"};
constexpr std::string_view alignments[] = {"start", "center", "end", "stretch"};
constexpr std::string_view aspects[] = {"free", "equal"};
constexpr std::string_view notations[] = {"auto", "fixed", "sci", "eng"};
constexpr std::string_view key_names[] = {
    "left", "right", "up", "down", "space", "enter", "escape", "a", "b", "c", "d",
    "e",    "f",     "g",  "h",    "i",     "j",     "k",      "l", "m", "n", "o",
    "p",    "q",     "r",  "s",    "t",     "u",     "v",      "w", "x", "y", "z",
    "0",    "1",     "2",  "3",    "4",     "5",     "6",      "7", "8", "9"};

// Parameters that several rows share.

constexpr Param accent_color = {"color",
                                {Proto::Color},
                                Fill::Expr{"accent of theme"},
                                "the color drawn in; the theme gives it when the call does not"};
constexpr Param optional_width = {
    "width",
    {Proto::OptNum},
    Fill::None{},
    "the stroke width in logical pixels, which zooming leaves as it is"};
constexpr Param stroke_width = {
    "width", real, Fill::Real{1.5},
    "the stroke width in logical pixels, which zooming leaves as it is"};
constexpr Param connection = {
    "interp",
    {Proto::Choice},
    Fill::Str{"linear"},
    "how the samples connect: `\"linear\"` joins them, `\"step\"` holds each value over the cell "
    "its edges bound, `x` stating one more edge than there are values",
    connections};
constexpr Param vertices = {
    "vertices",
    {Proto::Points},
    required,
    "the vertices the indexes name, counted from zero; their width selects the plane or the world"};
constexpr Param mesh_color = {
    "color",
    {Proto::Color},
    Fill::Expr{"accent of theme"},
    "the color each primitive wears, one for all or one at each site that `per` states"};
constexpr Param rule_color = {"color",
                              {Proto::Color},
                              Fill::Expr{"rule of theme"},
                              "the color drawn in; the theme gives it when the call does not"};
constexpr Param positions = {"at", real, required, "the positions"};
constexpr Param anchor = {
    "anchor",
    {Proto::Choice},
    Fill::Str{"c"},
    "the compass point of the text box placed at the position, one for all or one per run",
    value::anchor_words};
constexpr Param label_color = {"color",
                               {Proto::Color},
                               Fill::Expr{"fg of theme"},
                               "the ink the runs are drawn in, one for all or one per run"};
constexpr Param align = {
    "align",
    {Proto::Choice},
    Fill::Str{"stretch"},
    "where this view sits down its cell, when the cell is taller than the view",
    alignments};
constexpr Param justify = {
    "justify",
    {Proto::Choice},
    Fill::Str{"stretch"},
    "where this view sits across its cell, when the cell is wider than the view",
    alignments};
constexpr Param text_run = {"s", {Proto::StrOrList}, required, "the text, apiece over a run"};
constexpr Param tested_text = {"s", {Proto::Str}, required, "the string tested"};
constexpr Param red = {"r", real, required, "red, 0…1 as a display encodes it"};
constexpr Param green = {"g", real, required, "green, 0…1"};
constexpr Param blue = {"b", real, required, "blue, 0…1"};
constexpr Param queries = {"at", real, required,
                           "the positions looked up, at any rank, which the answer keeps"};

// The parameters of each row.

constexpr Param line_samples_params[] = {
    {"y",
     {Proto::Samples},
     required,
     "the samples, against their own indices, or the points that the polyline passes through"}};
constexpr Param line_samples_config[] = {accent_color, optional_width};
constexpr Param line_xy_params[] = {
    {"x", real, required,
     "the abscissa; under `interp: \"step\"`, the cell edges, one more than the samples"},
    {"y", real, required, "the ordinate"}};
constexpr Param line_xy_config[] = {accent_color, stroke_width, connection};
constexpr Param area_params[] = {
    {"x", real, required,
     "the abscissa; under `interp: \"step\"`, the cell edges, one more than the values"},
    {"y0", real, required, "one boundary curve, over the abscissa `x`"},
    {"y1", real, required, "the other boundary curve"}};
constexpr Param area_config[] = {accent_color, connection};
constexpr Param points_at_params[] = {
    {"at",
     {Proto::Points},
     required,
     "the anchors as points, whose width selects the plane or the world"}};
constexpr Param points_config[] = {
    {"size", real, Fill::Real{5.0},
     "the glyph's extent in logical pixels, one for all or one per anchor"},
    accent_color,
    {"marker",
     {Proto::Choice},
     Fill::Str{"circle"},
     "the glyph drawn at each anchor, by name",
     value::marker_words}};
constexpr Param points_xy_params[] = {{"x", real, required, "the anchors, across"},
                                      {"y", real, required, "the anchors, up"}};
constexpr Param faces_params[] = {vertices,
                                  {"indexes", indices(3), required,
                                   "the vertex positions, three per triangle: three `Int` columns "
                                   "over one box, or one flat `Int` run read in order"}};
constexpr Param faces_config[] = {
    mesh_color,
    {"per",
     {Proto::Choice},
     Fill::Str{"face"},
     "the color channel's site: `\"face\"` is one color per triangle, flat, and `\"vertex\"` one "
     "per vertex, blended across it",
     face_sites}};
constexpr Param edges_params[] = {vertices,
                                  {"indexes", indices(2), required,
                                   "the vertex positions, two per segment: two `Int` columns over "
                                   "one box, or one flat `Int` run read in order"}};
constexpr Param edges_config[] = {
    mesh_color,
    {"per",
     {Proto::Choice},
     Fill::Str{"segment"},
     "the color channel's site: `\"segment\"` is one color per segment, constant along it, and "
     "`\"vertex\"` one per vertex, blended along it",
     edge_sites},
    optional_width};
constexpr Param segments_params[] = {
    {"p0",
     {Proto::Points},
     required,
     "the first endpoints, as points, whose width selects the plane or the world"},
    {"p1", {Proto::Points}, required, "the second endpoints, at the first's width and count"}};
constexpr Param segments_config[] = {rule_color, optional_width};
constexpr Param marks_params[] = {positions};
constexpr Param marks_config[] = {
    {"across",
     {Proto::IntervalOrPoints},
     Fill::Expr{"[-0.5, 0.5]"},
     "the fractions across the band each mark spans, measured from the midline toward the forward "
     "edge: one pair for all, or one per mark"},
    {"angle", real, Fill::Real{0.0},
     "degrees the mark turns counterclockwise on screen away from forward, one for all or one per "
     "mark"},
    stroke_width,
    accent_color,
    {"caps",
     {Proto::Choice},
     Fill::Str{"flat"},
     "how a mark finishes, as the pair `[trailing, leading]`, or one word for both ends",
     value::cap_words}};
constexpr Param span_params[] = {{"range", {Proto::Interval}, required, "the interval filled"}};
constexpr Param span_config[] = {{"across",
                                  {Proto::Interval},
                                  Fill::Expr{"[-0.5, 0.5]"},
                                  "the fractions across the band the element spans, measured from "
                                  "the midline toward the forward edge"},
                                 rule_color};
constexpr Param band_labels_params[] = {
    positions,
    {"strings", {Proto::StrList}, Fill::Expr{"fmt(at)"}, "the runs drawn, one per position"}};
constexpr Param band_labels_config[] = {anchor,
                                        {"across",
                                         {Proto::Scalar},
                                         Fill::Real{0.0},
                                         "the fraction across the band the run sits at, measured "
                                         "from the midline toward the forward edge"},
                                        label_color};
constexpr Param plane_labels_params[] = {
    {"x", real, required, "the positions, across"},
    {"y", real, required, "the positions, up"},
    {"strings", {Proto::StrList}, required, "the runs drawn, one per position"}};
constexpr Param plane_labels_config[] = {anchor, label_color};
constexpr Param canvas1d_params[] = {
    {"frame",
     {Proto::Frame},
     absent,
     "the coordinate frame the band spans, which carries its scale; left out, the extent of the "
     "elements"},
    payload("elements", "element1d", "what the band draws, in paint order")};
constexpr Param canvas1d_config[] = {
    {"thickness",
     {Proto::Scalar},
     Fill::Real{32.0},
     "the band's thickness across its coordinate, in logical pixels, which its track reads"},
    {"along",
     {Proto::Choice},
     Fill::Str{"x"},
     "the screen direction the band's coordinate runs along: across or up",
     directions},
    align,
    justify};
constexpr Param canvas2d_params[] = {
    {"x",
     {Proto::Frame},
     absent,
     "the frame the canvas spans across, which carries its scale; left out, the extent of the "
     "elements"},
    {"y",
     {Proto::Frame},
     absent,
     "the frame the canvas spans up, which carries its scale; left out, the extent of the "
     "elements"},
    payload("elements", "element2d", "what the canvas draws, in paint order")};
constexpr Param canvas2d_config[] = {
    {"aspect",
     {Proto::Choice},
     Fill::Str{"free"},
     "how the canvas fills its track: `\"free\"` stretches its frames to whatever room the layout "
     "gives it, and `\"equal\"` gives both coordinates the same units per pixel, so that a circle "
     "stays round",
     aspects},
    align,
    justify};
constexpr Param canvas3d_params[] = {payload("elements", "element3d", "what the world holds")};
constexpr Param canvas3d_config[] = {
    {"camera", {Proto::Camera}, absent, "the camera the world is seen through, as a `Camera`"},
    {"fov",
     {Proto::Scalar},
     absent,
     "the lens, as the vertical field of view in radians, which gives the view its perspective"},
    align,
    justify};
constexpr Param block_params[] = {
    payload("rows", "any", "the rows, in order; a List is a row of several cells")};
constexpr Param block_config[] = {
    {"gap",
     {Proto::Scalar},
     Fill::Int{0},
     "the room between this block's neighbouring tracks, logical pixels"},
    {"pad",
     {Proto::Scalar},
     Fill::Int{0},
     "the inset between the block's rect and its cells, logical pixels"},
    {"color",
     {Proto::Color},
     absent,
     "the color the block's rect is filled with, behind its cells; left out, nothing is filled"},
    {"border",
     {Proto::Color},
     absent,
     "the color a hairline ring is stroked in at the block's rect, over its cells; left out, there "
     "is no ring"},
    {"width",
     {Proto::Scalar},
     absent,
     "the width the block declares to its track, logical pixels; left out, its occupants decide"},
    {"height",
     {Proto::Scalar},
     absent,
     "the height the block declares to its track, logical pixels; left out, its occupants decide"},
    align,
    justify};
constexpr Param text_params[] = {{"value", {Proto::Any}, required, "the value read out"}};
constexpr Param text_config[] = {
    align,
    justify,
    {"color", {Proto::Color}, Fill::Expr{"fg of theme"}, "the ink the readout is drawn in"}};
constexpr Param control_config[] = {{"hint",
                                     {Proto::Str},
                                     absent,
                                     "the footer's words for this control, shown in place of its "
                                     "default gesture hint when they are given"}};
constexpr Param key_params[] = {{"name",
                                 {Proto::KeyName},
                                 required,
                                 "the key this control claims, a `Str` literal from the stated set "
                                 "of names, letters and digits",
                                 key_names}};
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

constexpr GestureClass scrub_claims[] = {GestureClass::Tap, GestureClass::Drag};
constexpr GestureClass hover_claims[] = {GestureClass::Hover};
constexpr GestureClass tap_claims[] = {GestureClass::Tap};
constexpr GestureClass key_claims[] = {GestureClass::Keys};
constexpr GestureClass wheel_claims[] = {GestureClass::Wheel};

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
    {"line", Element, line_samples_params, line_samples_config,
     "element2d, or element3d by the vertex fiber: a polyline through the samples, or through "
     "the points a vector-fibered array states"},
    {"line", Element, line_xy_params, line_xy_config,
     "element2d: a polyline through the samples, or under `interp: \"step\"` the staircase of a "
     "piecewise-constant value over its cell edges"},
    {"area", Element, area_params, area_config,
     "element2d: the region between two boundary curves, filled — no stroke and no width, an "
     "outline being a `line` composed over the same data"},
    {"points", Element, points_at_params, points_config,
     "element2d, or element3d by the fiber: one pixel-space glyph per point of a cloud, holding "
     "its size under `nav` — in a world, a camera-facing disc with a soft rim"},
    {"points", Element, points_xy_params, points_config,
     "element2d: one pixel-space glyph per data anchor, holding its size under `nav`"},
    {"faces", Element, faces_params, faces_config,
     "element2d or element3d, by the vertex fiber: filled triangles through indexed vertices, "
     "flat shaded in a `canvas3d`, colored at the site `per` states"},
    {"edges", Element, edges_params, edges_config,
     "element2d or element3d, by the vertex fiber: straight segments through indexed vertices, "
     "colored at the site `per` states — a world mesh takes a stated `width` as the camera-read "
     "ribbon (R:world-stroke)"},
    {"segments", Element, segments_params, segments_config,
     "element2d, or element3d by the endpoint fiber: one segment per position, from its first "
     "endpoint to its second"},
    {"marks", Element, marks_params, marks_config,
     "element1d: one pixel-space glyph per data anchor — a stroke across the band, turned about "
     "the midline point at its position"},
    {"span", Element, span_params, span_config,
     "element1d: a filled region of the band's own data space"},
    {"labels", Element, band_labels_params, band_labels_config,
     "element1d: one glyph run per position, at its natural size"},
    {"labels", Element, plane_labels_params, plane_labels_config,
     "element2d: one glyph run per position, at its natural size"},
    {"canvas1d", View, canvas1d_params, canvas1d_config,
     "1d canvas: a bare coordinate band, elements clipped to it"},
    {"canvas2d", View, canvas2d_params, canvas2d_config,
     "2d canvas: a bare pair of coordinate frames, elements clipped to it"},
    {"canvas3d", View, canvas3d_params, canvas3d_config,
     "3d canvas: a bare world frame, its elements sharing one equal-aspect camera and one lens"},
    {"block", View, block_params, block_config,
     "layout: rows as list items, whose tracks take their size from what their occupants "
     "declare, or from the extent this block states — and bare and unstated, the rectangle of "
     "the track it is given; a value, not a call"},
    {"text", View, text_params, text_config,
     "readout view: draws any value as its readout — a `Real` through the write-back formatter, "
     "so a readout and a tick label beside it show one text"},
    {"scrub", Control, {}, control_config,
     "control: a drag — `scrub((at: a, grab: b)) { p <- e, … }` binds the gesture's components "
     "and writes each port the value its own expression holds. `at` is the pointer now and "
     "`grab` where the press took hold, both in fractions of the host's rect, and the body's "
     "port reads are frozen at the press, so every event of one drag re-solves absolutely from "
     "the state the press found",
     scrub_claims},
    {"hover", Control, {}, control_config,
     "control: pointer motion with no press — `hover((at: p)) { m <- p, … }` binds the "
     "gesture's `at`, the pointer in fractions of the host's rect; once the pointer has left, "
     "every name the pattern binds is `none` (R:absence-value, R:press-presence)",
     hover_claims},
    {"tap", Control, {}, control_config,
     "control: a tap writes each port the value its own expression holds, one batch — which is "
     "what `fit` is",
     tap_claims},
    {"key", Control, key_params, control_config,
     "control: a press of the named key, on the focused host, writes each port of its writes "
     "the value its own expression holds, one batch — a tap the keyboard fires",
     key_claims},
    {"wheel", Control, {}, control_config,
     "control: a scroll notch or trackpad pinch, one scale gesture — `wheel((at: a, factor: f)) "
     "{ p <- e, … }` binds the gesture's components and writes each port the value its own "
     "expression holds, reading the notch's scale as `f` and the pointer as `a`",
     wheel_claims},
    {"array", Fn, array_params, {},
     "the rank-1 field over the origin box whose sites are the `List`'s items"},
    {"reshape", Fn, reshape_params, {},
     "the same samples read at another shape, whose count must match"},
    {"argsort", Fn, argsort_params, {},
     "the permutation that orders a rank-1 field's box by a key: the Int-fibered field over "
     "that same box whose value at site i is the index of the site standing i-th in key order, "
     "equal keys keeping site order — `A[argsort(k)]` is the sorted field and `B[argsort(k)]` "
     "reorders a second field by the same order. A Real key orders by IEEE 754's total order "
     "over the sample's bits, which places a negative NaN below −∞ and a positive one above +∞, "
     "and a Rational key orders by the exact cross product of its stored pair, unrounded "
     "(R:rational-fiber). A rank-0 key refuses, a key of rank 2 or higher refuses naming the "
     "axis it would order, and every other key fiber refuses naming itself, `Bool` included"},
    {"site", Fn, std::span(site_coordinates).first(1), {}, site_doc},
    {"site", Fn, std::span(site_coordinates).first(2), {}, site_doc},
    {"site", Fn, std::span(site_coordinates).first(3), {}, site_doc},
    {"site", Fn, std::span(site_coordinates).first(4), {}, site_doc},
    {"site", Fn, std::span(site_coordinates).first(5), {}, site_doc},
    {"site", Fn, std::span(site_coordinates).first(6), {}, site_doc},
    {"site", Fn, std::span(site_coordinates).first(7), {}, site_doc},
    {"site", Fn, std::span(site_coordinates).first(8), {}, site_doc},
    {"extent", Fn, extent_params, {}, extent_doc},
    {"extent", Fn, std::span(extent_coordinates).first(2), {}, extent_doc},
    {"extent", Fn, std::span(extent_coordinates).first(3), {}, extent_doc},
    {"extent", Fn, std::span(extent_coordinates).first(4), {}, extent_doc},
    {"extent", Fn, std::span(extent_coordinates).first(5), {}, extent_doc},
    {"extent", Fn, std::span(extent_coordinates).first(6), {}, extent_doc},
    {"extent", Fn, std::span(extent_coordinates).first(7), {}, extent_doc},
    {"extent", Fn, std::span(extent_coordinates).first(8), {}, extent_doc},
    {"ticks", Fn, ticks_params, ticks_config,
     "the tick positions inside a frame, on 1-2-5 steps or strided decades, as one value — so a "
     "band's marks and a canvas's gridlines read one `ticks` and cannot disagree"},
    {"frame", Fn, frame_params, {}, "a coordinate frame: the linear interval a canvas spans"},
    {"rot", Fn, rot_params, {},
     "a rotation (SO2 or SO3, by the argument's width) — and the literal form a durable port "
     "writes back"},
    {"join", Fn, join_params, {},
     "one string from a run of them, separated — what titles a figure with an interval"},
    {"fmt", Fn, fmt_params, fmt_config,
     "the `Str` a number writes as — the write-back formatter, and bare it is exactly what a "
     "gesture leaves in the file; it is the one way a number reaches a `Str`, and a stated "
     "digit count or notation is a stated display"},
    {"str", Fn, str_params, str_config,
     "the display text of a value — a `Str` itself, and `fmt`'s answer for everything else. It "
     "is what a hole of an interpolated literal reaches, `f\"n = {n}\"` being `\"n = \" <> "
     "str(n)`: `fmt` writes the literal that rebuilds a value, so `fmt(\"world\")` carries its "
     "quotes where a sentence wants the word"},
    {"refuse", Fn, refuse_params, {},
     "the stated refusal — this computation has no value for the arguments it was handed, and "
     "here is why; `if` evaluates the branch it takes alone, so `if bad then refuse(…) else "
     "value` is the whole guard form"},
    {"split", Fn, split_params, {},
     "the run of strings a string divides into — the plural a `Str` has, which is a `List<Str>`"},
    {"slice", Fn, slice_params, {},
     "the text between two character positions — what `a[start:stop]` is for a value that has "
     "axes"},
    {"lpad", Fn, pad_params, {}, "the fill runs in front, which is what zero-pads an index"},
    {"rpad", Fn, pad_params, {}, "the fill runs behind"},
    {"trim", Fn, trim_params, {}, "the same text without the whitespace at either end"},
    {"contains", Fn, contains_params, {},
     "a `Bool` — whether the text holds that text, or the box holds that site, its low corner "
     "in and its upper bound out (R:site-value)"},
    {"starts_with", Fn, starts_with_params, {}, "a `Bool` — what `if` and an update's guard read"},
    {"ends_with", Fn, ends_with_params, {}, "a `Bool` — what `if` and an update's guard read"},
    {"rgb", Fn, rgb_params, {}, "a color from its encoded sRGB components"},
    {"rgba", Fn, rgba_params, {},
     "a color from its encoded sRGB components and an alpha, the fourth component the fiber "
     "blends as an ordinary lane"},
    {"oklch", Fn, oklch_params, {},
     "a color in the perceptual space, which is where a palette is written by hand"},
    {"hex", Fn, hex_params, {}, "a color from the literal a stylesheet writes it as"},
    {"mix", Fn, mix_params, {},
     "the blend of two values, in the space their fiber lives in: a linear fiber interpolates "
     "componentwise, a rotation follows the geodesic, a `Color` blends in Oklab — and `Int` "
     "refuses, since the blend of two integers leaves ℤ"},
    {"interp", Fn, interp_params, {},
     "piecewise-linear interpolation through known values, each fiber blending in its own space "
     "as `mix` does; a query past either end answers that end's value, and a refused query — "
     "the NaN a `none` entry lowers to — answers a refused value"},
    {"step", Fn, step_params, {},
     "piecewise-constant selection: value k holds from its stop until the next, a query before "
     "the first stop — or a refused one — answers the first value; selection copies rather than "
     "blends, so any fiber serves, `Int` included"},
    {"complex", Fn, complex_params, {},
     "a complex number, or the field of them two `Real` fields of one box state site by site, "
     "and the literal form a durable port writes back"},
    {"conj", Fn, conj_params, {},
     "the complex conjugate, which is what `dot` applies to its first argument"},
    {"arg", Fn, arg_params, {},
     "the phase in (−π, π], as a `Real` array — what a cyclic colormap paints in a domain "
     "coloring"},
};
// clang-format on

}  // namespace

std::span<const BuiltinSig> view_sigs() { return rows; }

}  // namespace sorvel::builtins
