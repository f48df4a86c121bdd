// Draws faces, hairline edges, point clouds and weighted strokes. There is no vertex input: each
// vertex gathers what it needs from the tables.
//
// Colours come in as linear sRGB, and leave encoded and premultiplied, like the pixels under them.

enable primitive_index;

struct Parameters {
  mvp: mat4x4<f32>,
  nvals: u32,      // The number of colours; one serves for all.
  pervertex: u32,  // 1: a colour for each vertex. 0: one for each primitive.
  dim: u32,        // 2: a mesh in the plane, which is not lit.
  logx: u32,
  logy: u32,
  fbw: f32,        // The frame, in device pixels.
  fbh: f32,
  scale: f32,      // Device pixels to the logical pixel.
  ncloud: u32,     // Ordinals below it are points, and the others strokes.
  nsize: u32,      // The number of sizes; one serves for all.
  cm: u32,         // (4, 1) when c0 to c3 are one interleaved table, and (1, 0) for four planes.
  cs: u32,
  nudge: vec4<f32>,  // Towards the viewer, so that an edge wins over the face that it lies in.
}

@group(0) @binding(0) var<uniform> params: Parameters;
@group(0) @binding(1) var<storage, read> px: array<f32>;
@group(0) @binding(2) var<storage, read> py: array<f32>;
@group(0) @binding(3) var<storage, read> pz: array<f32>;
// The corners of a mesh's primitives, or a cloud's ordinals from far to near.
@group(0) @binding(4) var<storage, read> index: array<u32>;
@group(0) @binding(5) var<storage, read> c0: array<f32>;
@group(0) @binding(6) var<storage, read> c1: array<f32>;
@group(0) @binding(7) var<storage, read> c2: array<f32>;
@group(0) @binding(8) var<storage, read> c3: array<f32>;
// For each stroke: its kind (0 for a cap), two anchors, a width in device pixels and two colours.
@group(0) @binding(9) var<storage, read> stream: array<f32>;
// Diameters in logical pixels.
@group(0) @binding(10) var<storage, read> sizes: array<f32>;

const STROKE_WORDS = 16u;

// A position that is not a number has no defined fate, so a primitive that must not be drawn has
// all its vertices moved here.
const OUTSIDE = vec4<f32>(2.0, 2.0, 2.0, 1.0);

// By bits, since a compiler may take `v != v` to be false.
fn magnitude_bits(v: vec4<f32>) -> vec4<u32> {
  return bitcast<vec4<u32>>(v) & vec4<u32>(0x7fffffffu);
}

fn has_nan(v: vec4<f32>) -> bool {
  return any(magnitude_bits(v) > vec4<u32>(0x7f800000u));
}

fn is_finite(v: vec4<f32>) -> bool {
  return all(magnitude_bits(v) < vec4<u32>(0x7f800000u));
}

// Colour.

fn color_at(site: u32) -> vec4<f32> {
  let k = min(site, params.nvals - 1u) * params.cm;
  return vec4<f32>(c0[k], c1[k + params.cs], c2[k + 2u * params.cs], c3[k + 3u * params.cs]);
}

// A vector times one of these matrices takes its columns as the rows of the published matrix.
fn to_oklab(color: vec4<f32>) -> vec4<f32> {
  let lms = color.rgb * mat3x3<f32>(
    0.4122214708, 0.5363325363, 0.0514459929,
    0.2119034982, 0.6806995451, 0.1073969566,
    0.0883024619, 0.2817188376, 0.6299787005);
  // The root keeps its sign, since a colour may lie outside the gamut.
  let root = sign(lms) * pow(max(abs(lms), vec3<f32>(1e-30)), vec3<f32>(1.0 / 3.0));
  let lab = root * mat3x3<f32>(
    0.2104542553, 0.7936177850, -0.0040720468,
    1.9779984951, -2.4285922050, 0.4505937099,
    0.0259040371, 0.7827717662, -0.8086757660);
  return vec4<f32>(lab, color.a);
}

fn from_oklab(color: vec4<f32>) -> vec4<f32> {
  let root = color.xyz * mat3x3<f32>(
    1.0, 0.3963377774, 0.2158037573,
    1.0, -0.1055613458, -0.0638541728,
    1.0, -0.0894841775, -1.2914855480);
  let rgb = (root * root * root) * mat3x3<f32>(
    4.0767416621, -3.3077115913, 0.2309699292,
    -1.2684380046, 2.6097574011, -0.3413193965,
    -0.0041960863, -0.7034186147, 1.7076147010);
  return vec4<f32>(rgb, color.a);
}

fn encode(c: vec3<f32>) -> vec3<f32> {
  let curved = 1.055 * pow(max(c, vec3<f32>(0.0031308)), vec3<f32>(1.0 / 2.4)) - 0.055;
  return select(curved, 12.92 * c, c <= vec3<f32>(0.0031308));
}

fn shown(rgb: vec3<f32>, alpha: f32) -> vec4<f32> {
  if !(alpha > 0.0) {
    discard;
  }
  return vec4<f32>(encode(rgb) * alpha, alpha);
}

// Faces and hairline edges. They are drawn indexed, so that each vertex is shaded once for all the
// primitives that share it; what belongs to a primitive is read in the fragment stage.

struct MeshVertex {
  @builtin(position) clip: vec4<f32>,
  @location(0) world: vec3<f32>,
  @location(1) oklab: vec4<f32>,  // When each vertex has a colour.
}

fn stated_position(vertex: u32) -> vec3<f32> {
  var p = vec3<f32>(px[vertex], py[vertex], 0.0);
  if params.dim == 3u {
    p.z = pz[vertex];
  }
  return p;
}

fn is_drawable(vertex: u32) -> bool {
  let p = stated_position(vertex);
  let off_scale = (params.logx != 0u && p.x <= 0.0) || (params.logy != 0u && p.y <= 0.0);
  if params.pervertex != 0u && has_nan(color_at(vertex)) {
    return false;
  }
  return is_finite(vec4<f32>(p, 1.0)) && !off_scale;
}

fn axis(t: f32, is_log: u32) -> f32 {
  if is_log == 0u {
    return t;
  }
  return log(t) * 0.4342944819;
}

fn world_of(vertex: u32) -> vec3<f32> {
  let p = stated_position(vertex);
  return vec3<f32>(axis(p.x, params.logx), axis(p.y, params.logy), p.z);
}

// A vertex that cannot be drawn still needs a place, but no fragment of its primitives is kept.
fn clip_of(vertex: u32, world: vec3<f32>, lift: vec3<f32>) -> vec4<f32> {
  return select(OUTSIDE, params.mvp * vec4<f32>(world + lift, 1.0), is_drawable(vertex));
}

fn place(vertex: u32, lift: vec3<f32>) -> MeshVertex {
  var out: MeshVertex;
  out.world = world_of(vertex);
  if params.pervertex != 0u {
    out.oklab = to_oklab(color_at(vertex));
  }
  out.clip = clip_of(vertex, out.world, lift);
  return out;
}

// Discards the fragments of a primitive with a corner that cannot be drawn, or a colour that is
// not a number.
fn kept(color: vec4<f32>, primitive: u32, arity: u32) -> vec4<f32> {
  let first = primitive * arity;
  var drawable = is_drawable(index[first]) && is_drawable(index[first + 1u]);
  if arity == 3u {
    drawable = drawable && is_drawable(index[first + 2u]);
  }
  if !drawable || has_nan(color) {
    discard;
  }
  return color;
}

fn site_color(v: MeshVertex, primitive: u32, arity: u32) -> vec4<f32> {
  let color = select(color_at(primitive), from_oklab(v.oklab), params.pervertex != 0u);
  return kept(color, primitive, arity);
}

@vertex
fn vs_face(@builtin(vertex_index) vertex: u32) -> MeshVertex {
  return place(vertex, vec3<f32>(0.0));
}

@vertex
fn vs_edge(@builtin(vertex_index) vertex: u32) -> MeshVertex {
  return place(vertex, params.nudge.xyz);
}

@fragment
fn fs_face(v: MeshVertex, @builtin(primitive_index) primitive: u32) -> @location(0) vec4<f32> {
  let normal = normalize(cross(normalize(dpdx(v.world)), normalize(dpdy(v.world))));
  let light = normalize(vec3<f32>(0.35, -0.25, 0.9));
  // Nothing orients a mesh, so both sides are lit alike.
  let lit = 0.55 + 0.45 * abs(dot(normal, light));
  let has_normal = params.dim == 3u && !has_nan(vec4<f32>(lit));
  let color = site_color(v, primitive, 3u);
  return shown(color.rgb * select(1.0, lit, has_normal), color.a);
}

@fragment
fn fs_edge(v: MeshVertex, @builtin(primitive_index) primitive: u32) -> @location(0) vec4<f32> {
  let color = site_color(v, primitive, 2u);
  return shown(color.rgb, color.a);
}

// Faces in the plane and edges, with a colour for each primitive. Their vertices carry nothing to
// interpolate, which makes each primitive much cheaper to set up.

@vertex
fn vs_plain_face(@builtin(vertex_index) vertex: u32) -> @builtin(position) vec4<f32> {
  return clip_of(vertex, world_of(vertex), vec3<f32>(0.0));
}

@vertex
fn vs_plain_edge(@builtin(vertex_index) vertex: u32) -> @builtin(position) vec4<f32> {
  return clip_of(vertex, world_of(vertex), params.nudge.xyz);
}

@fragment
fn fs_plain_face(@builtin(primitive_index) primitive: u32) -> @location(0) vec4<f32> {
  let color = kept(color_at(primitive), primitive, 3u);
  return shown(color.rgb, color.a);
}

@fragment
fn fs_plain_edge(@builtin(primitive_index) primitive: u32) -> @location(0) vec4<f32> {
  let color = kept(color_at(primitive), primitive, 2u);
  return shown(color.rgb, color.a);
}

// Points and weighted strokes. Each is an instance of a quad, whose size is in pixels at any depth.

const POINT = 0u;
const RIBBON = 1u;
const CAP = 2u;

// The pixels that a stroke's quad reaches beyond its width, for its edge to fade in.
const RIM = 1.0;

struct Glyph {
  @builtin(position) clip: vec4<f32>,
  @location(0) uv: vec2<f32>,     // From -1 to 1 over the quad.
  @location(1) color: vec4<f32>,  // Oklab for a ribbon.
  @location(2) @interpolate(flat) kind: u32,
  @location(3) @interpolate(flat) half_width: f32,
}

fn quad_corner(corner: u32) -> vec2<f32> {
  return vec2<f32>(f32(corner & 1u), f32(corner >> 1u)) * 2.0 - 1.0;
}

fn moved_by_pixels(clip: vec4<f32>, pixels: vec2<f32>) -> vec4<f32> {
  return vec4<f32>(clip.xy + pixels * 2.0 / vec2<f32>(params.fbw, params.fbh) * clip.w, clip.zw);
}

fn point(ordinal: u32, corner: u32) -> Glyph {
  let centre = vec3<f32>(px[ordinal], py[ordinal], pz[ordinal]);
  let size = sizes[min(ordinal, params.nsize - 1u)] * params.scale;
  let color = color_at(ordinal);
  let uv = quad_corner(corner);
  let clip = moved_by_pixels(params.mvp * vec4<f32>(centre, 1.0), uv * size / 2.0);
  let drawable = is_finite(vec4<f32>(centre, size)) && size > 0.0 && !has_nan(color);
  return Glyph(select(OUTSIDE, clip, drawable), uv, color, POINT, 0.0);
}

fn stroke_anchor(word: u32) -> vec4<f32> {
  let p = vec3<f32>(stream[word], stream[word + 1u], stream[word + 2u]);
  return params.mvp * vec4<f32>(p + params.nudge.xyz, 1.0);
}

fn stroke_color(word: u32) -> vec4<f32> {
  return vec4<f32>(stream[word], stream[word + 1u], stream[word + 2u], stream[word + 3u]);
}

fn stroke(number: u32, corner: u32) -> Glyph {
  let base = number * STROKE_WORDS;
  let start = stroke_anchor(base + 1u);
  let end = stroke_anchor(base + 4u);
  let half_width = stream[base + 7u] / 2.0;
  let start_color = stroke_color(base + 8u);
  let end_color = stroke_color(base + 12u);
  let reach = half_width + RIM;
  let uv = quad_corner(corner);
  let drawable = is_finite(start) && is_finite(end) && is_finite(vec4<f32>(reach)) &&
                 !has_nan(start_color) && !has_nan(end_color);

  if stream[base] == 0.0 {
    let clip = moved_by_pixels(start, uv * reach);
    return Glyph(select(OUTSIDE, clip, drawable), uv, start_color, CAP, half_width);
  }

  // Seen end-on, a segment has no direction on the screen, and only its caps are drawn.
  let along = (end.xy / end.w - start.xy / start.w) * vec2<f32>(params.fbw, params.fbh) / 2.0;
  let span = length(along);
  let has_direction = is_finite(vec4<f32>(span)) && span > 0.0;
  let across = vec2<f32>(-along.y, along.x) / span;
  let at_end = uv.y > 0.0;
  let clip = moved_by_pixels(select(start, end, at_end), across * reach * uv.x);
  return Glyph(select(OUTSIDE, clip, drawable && has_direction), vec2<f32>(uv.x, 0.0),
               to_oklab(select(start_color, end_color, at_end)), RIBBON, half_width);
}

// Full at the centre and nothing at the rim, with no slope at either.
fn soft_disc(radius: f32) -> f32 {
  let t = saturate(1.0 - radius);
  return t * t * (3.0 - 2.0 * t);
}

@vertex
fn vs_cloud(@builtin(vertex_index) corner: u32, @builtin(instance_index) rank: u32) -> Glyph {
  return point(index[rank], corner);
}

@vertex
fn vs_stream(@builtin(vertex_index) corner: u32, @builtin(instance_index) rank: u32) -> Glyph {
  let ordinal = index[rank];
  if ordinal < params.ncloud {
    return point(ordinal, corner);
  }
  return stroke(ordinal - params.ncloud, corner);
}

@fragment
fn fs_point(glyph: Glyph) -> @location(0) vec4<f32> {
  return shown(glyph.color.rgb, soft_disc(length(glyph.uv)) * glyph.color.a);
}

@fragment
fn fs_stream(glyph: Glyph) -> @location(0) vec4<f32> {
  let radius = length(glyph.uv);
  // A stroke is solid to within half a pixel of its edge, so that a join is no brighter than the
  // ribbons and the cap that overlap in it.
  let solid = saturate(glyph.half_width - radius * (glyph.half_width + RIM) + 0.5);
  let cover = select(solid, soft_disc(radius), glyph.kind == POINT);
  let color = select(glyph.color, from_oklab(glyph.color), glyph.kind == RIBBON);
  return shown(color.rgb, cover * color.a);
}
