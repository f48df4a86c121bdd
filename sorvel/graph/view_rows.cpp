#include "sorvel/graph/view_rows.h"
#include "sorvel/graph/builtin_id.h"
#include "sorvel/value/element.h"

namespace sorvel::builtins {
namespace {

using enum BuiltinKind;

constexpr Proto indices(std::uint8_t arity) { return {.code = Proto::Indices, .arity = arity}; }

constexpr Param payload(std::string_view name, std::string_view item, std::string_view doc) {
  return {name, {.code = Proto::ListOf, .item = item}, Fill::Expr{"[]"}, doc, {}, true};
}

// The words of the choices.

constexpr std::string_view connections[] = {"linear", "step"};
constexpr std::string_view face_sites[] = {"face", "vertex"};
constexpr std::string_view edge_sites[] = {"segment", "vertex"};
constexpr std::string_view directions[] = {"x", "y"};
constexpr std::string_view alignments[] = {"start", "center", "end", "stretch"};
constexpr std::string_view aspects[] = {"free", "equal"};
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

constexpr Param control_config[] = {{"hint",
                                     {Proto::Str},
                                     absent,
                                     "the footer's words for this control, shown in place of its "
                                     "default gesture hint when they are given"}};

// A row of each kind.

/// A figure element is also a builtin, whose id names it.
constexpr BuiltinSig element(BuiltinKind kind, BuiltinId id, std::span<const Param> params,
                             std::span<const Param> config, std::string_view doc) {
  return {builtin_name(id), kind, params, config, doc};
}

constexpr BuiltinSig view(std::string_view name, std::span<const Param> params,
                          std::span<const Param> config, std::string_view doc) {
  return {name, View, params, config, doc};
}

/// Every control is configured alike, and claims the gestures that fire it.
constexpr BuiltinSig control(std::string_view name, std::span<const Param> params,
                             std::span<const GestureClass> claims, std::string_view doc) {
  return {name, Control, params, control_config, doc, claims};
}

// The rows, each after its own parameters.

constexpr Param line_samples_params[] = {
    {"y",
     {Proto::Samples},
     required,
     "the samples, against their own indices, or the points that the polyline passes through"}};
constexpr Param line_samples_config[] = {accent_color, optional_width};
constexpr BuiltinSig line_samples_row =
    element(Element, BuiltinId::Line, line_samples_params, line_samples_config,
            "element2d, or element3d by the vertex fiber: a polyline through the samples, or "
            "through the points a vector-fibered array states");

constexpr Param line_xy_params[] = {
    {"x", real, required,
     "the abscissa; under `interp: \"step\"`, the cell edges, one more than the samples"},
    {"y", real, required, "the ordinate"}};
constexpr Param line_xy_config[] = {accent_color, stroke_width, connection};
constexpr BuiltinSig line_xy_row =
    element(Element, BuiltinId::Line, line_xy_params, line_xy_config,
            "element2d: a polyline through the samples, or under `interp: \"step\"` the staircase "
            "of a piecewise-constant value over its cell edges");

constexpr Param area_params[] = {
    {"x", real, required,
     "the abscissa; under `interp: \"step\"`, the cell edges, one more than the values"},
    {"y0", real, required, "one boundary curve, over the abscissa `x`"},
    {"y1", real, required, "the other boundary curve"}};
constexpr Param area_config[] = {accent_color, connection};
constexpr BuiltinSig area_row =
    element(Element, BuiltinId::Area, area_params, area_config,
            "element2d: the region between two boundary curves, filled — no stroke and no width, "
            "an outline being a `line` composed over the same data");

constexpr Param points_config[] = {
    {"size", real, Fill::Real{5.0},
     "the glyph's extent in logical pixels, one for all or one per anchor"},
    accent_color,
    {"marker",
     {Proto::Choice},
     Fill::Str{"circle"},
     "the glyph drawn at each anchor, by name",
     value::marker_words}};
constexpr Param points_at_params[] = {
    {"at",
     {Proto::Points},
     required,
     "the anchors as points, whose width selects the plane or the world"}};
constexpr BuiltinSig points_at_row =
    element(Element, BuiltinId::Points, points_at_params, points_config,
            "element2d, or element3d by the fiber: one pixel-space glyph per point of a cloud, "
            "holding its size under `nav` — in a world, a camera-facing disc with a soft rim");

constexpr Param points_xy_params[] = {{"x", real, required, "the anchors, across"},
                                      {"y", real, required, "the anchors, up"}};
constexpr BuiltinSig points_xy_row =
    element(Element, BuiltinId::Points, points_xy_params, points_config,
            "element2d: one pixel-space glyph per data anchor, holding its size under `nav`");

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
constexpr BuiltinSig faces_row =
    element(Element, BuiltinId::Faces, faces_params, faces_config,
            "element2d or element3d, by the vertex fiber: filled triangles through indexed "
            "vertices, flat shaded in a `canvas3d`, colored at the site `per` states");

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
constexpr BuiltinSig edges_row =
    element(Element, BuiltinId::Edges, edges_params, edges_config,
            "element2d or element3d, by the vertex fiber: straight segments through indexed "
            "vertices, colored at the site `per` states — a world mesh takes a stated `width` as "
            "the camera-read ribbon (R:world-stroke)");

constexpr Param segments_params[] = {
    {"p0",
     {Proto::Points},
     required,
     "the first endpoints, as points, whose width selects the plane or the world"},
    {"p1", {Proto::Points}, required, "the second endpoints, at the first's width and count"}};
constexpr Param segments_config[] = {rule_color, optional_width};
constexpr BuiltinSig segments_row =
    element(Element, BuiltinId::Segments, segments_params, segments_config,
            "element2d, or element3d by the endpoint fiber: one segment per position, from its "
            "first endpoint to its second");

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
constexpr BuiltinSig marks_row =
    element(BandElement, BuiltinId::Marks, marks_params, marks_config,
            "element1d: one pixel-space glyph per data anchor — a stroke across the band, turned "
            "about the midline point at its position");

constexpr Param span_params[] = {{"range", {Proto::Interval}, required, "the interval filled"}};
constexpr Param span_config[] = {{"across",
                                  {Proto::Interval},
                                  Fill::Expr{"[-0.5, 0.5]"},
                                  "the fractions across the band the element spans, measured from "
                                  "the midline toward the forward edge"},
                                 rule_color};
constexpr BuiltinSig span_row = element(BandElement, BuiltinId::Span, span_params, span_config,
                                        "element1d: a filled region of the band's own data space");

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
constexpr BuiltinSig band_labels_row =
    element(BandElement, BuiltinId::Labels, band_labels_params, band_labels_config,
            "element1d: one glyph run per position, at its natural size");

constexpr Param plane_labels_params[] = {
    {"x", real, required, "the positions, across"},
    {"y", real, required, "the positions, up"},
    {"strings", {Proto::StrList}, required, "the runs drawn, one per position"}};
constexpr Param plane_labels_config[] = {anchor, label_color};
constexpr BuiltinSig plane_labels_row =
    element(Element, BuiltinId::Labels, plane_labels_params, plane_labels_config,
            "element2d: one glyph run per position, at its natural size");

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
constexpr BuiltinSig canvas1d_row =
    view("canvas1d", canvas1d_params, canvas1d_config,
         "1d canvas: a bare coordinate band, elements clipped to it");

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
constexpr BuiltinSig canvas2d_row =
    view("canvas2d", canvas2d_params, canvas2d_config,
         "2d canvas: a bare pair of coordinate frames, elements clipped to it");

constexpr Param canvas3d_params[] = {payload("elements", "element3d", "what the world holds")};
constexpr Param canvas3d_config[] = {
    {"camera", {Proto::Camera}, absent, "the camera the world is seen through, as a `Camera`"},
    {"fov",
     {Proto::Scalar},
     absent,
     "the lens, as the vertical field of view in radians, which gives the view its perspective"},
    align,
    justify};
constexpr BuiltinSig canvas3d_row =
    view("canvas3d", canvas3d_params, canvas3d_config,
         "3d canvas: a bare world frame, its elements sharing one equal-aspect camera and one "
         "lens");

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
constexpr BuiltinSig block_row =
    view("block", block_params, block_config,
         "layout: rows as list items, whose tracks take their size from what their occupants "
         "declare, or from the extent this block states — and bare and unstated, the rectangle of "
         "the track it is given; a value, not a call");

constexpr Param text_params[] = {{"value", {Proto::Any}, required, "the value read out"}};
constexpr Param text_config[] = {
    align,
    justify,
    {"color", {Proto::Color}, Fill::Expr{"fg of theme"}, "the ink the readout is drawn in"}};
constexpr BuiltinSig text_row =
    view("text", text_params, text_config,
         "readout view: draws any value as its readout — a `Real` through the write-back "
         "formatter, so a readout and a tick label beside it show one text");

constexpr GestureClass scrub_claims[] = {GestureClass::Tap, GestureClass::Drag};
constexpr BuiltinSig scrub_row =
    control("scrub", {}, scrub_claims,
            "control: a drag — `scrub((at: a, grab: b)) { p <- e, … }` binds the gesture's "
            "components and writes each port the value its own expression holds. `at` is the "
            "pointer now and `grab` where the press took hold, both in fractions of the host's "
            "rect, and the body's port reads are frozen at the press, so every event of one drag "
            "re-solves absolutely from the state the press found");

constexpr GestureClass hover_claims[] = {GestureClass::Hover};
constexpr BuiltinSig hover_row =
    control("hover", {}, hover_claims,
            "control: pointer motion with no press — `hover((at: p)) { m <- p, … }` binds the "
            "gesture's `at`, the pointer in fractions of the host's rect; once the pointer has "
            "left, every name the pattern binds is `none` (R:absence-value, R:press-presence)");

constexpr GestureClass tap_claims[] = {GestureClass::Tap};
constexpr BuiltinSig tap_row =
    control("tap", {}, tap_claims,
            "control: a tap writes each port the value its own expression holds, one batch — "
            "which is what `fit` is");

constexpr Param key_params[] = {{"name",
                                 {Proto::KeyName},
                                 required,
                                 "the key this control claims, a `Str` literal from the stated set "
                                 "of names, letters and digits",
                                 key_names}};
constexpr GestureClass key_claims[] = {GestureClass::Keys};
constexpr BuiltinSig key_row =
    control("key", key_params, key_claims,
            "control: a press of the named key, on the focused host, writes each port of its "
            "writes the value its own expression holds, one batch — a tap the keyboard fires");

constexpr GestureClass wheel_claims[] = {GestureClass::Wheel};
constexpr BuiltinSig wheel_row =
    control("wheel", {}, wheel_claims,
            "control: a scroll notch or trackpad pinch, one scale gesture — `wheel((at: a, "
            "factor: f)) { p <- e, … }` binds the gesture's components and writes each port the "
            "value its own expression holds, reading the notch's scale as `f` and the pointer as "
            "`a`");

/// Rows of one name stand together, in the order in which a call tries them.
constexpr BuiltinSig rows[] = {
    line_samples_row, line_xy_row,  area_row,     points_at_row, points_xy_row,   faces_row,
    edges_row,        segments_row, marks_row,    span_row,      band_labels_row, plane_labels_row,
    canvas1d_row,     canvas2d_row, canvas3d_row, block_row,     text_row,        scrub_row,
    hover_row,        tap_row,      key_row,      wheel_row};

}  // namespace

std::span<const BuiltinSig> figure_sigs() { return rows; }

}  // namespace sorvel::builtins
