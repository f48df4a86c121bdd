#include "sorvel/kernel/wgsl/frame.h"

#include "base/format.h"

namespace sorvel::kernel::wgsl {
namespace {

static_assert(workgroup_size == 256, "the text below states it");

constexpr std::string_view records = R"(    inf: f32,
    nan: f32,
    res_len: i32,
}

struct Zk_Rec {
    code: u32,
    phase: u32,
    ord: u32,
    count: u32,
}

struct Zk_Status {
    tail: atomic<i32>,
    stop: u32,
    pad0: u32,
    pad1: u32,
    rec: array<Zk_Rec, 256>,
}

)";

constexpr std::string_view helpers = R"(
var<private> zk_dead: bool = false;
var<workgroup> zk_wg: array<f32, 256>;
var<workgroup> zk_wgi: array<i32, 256>;
var<workgroup> zk_wgx: array<i32, 256>;
var<workgroup> zk_word: i32;

fn zk_fail(lid: i32, code: u32, phase: u32, ord: u32) {
    if (zk_st.rec[lid].code == 0u) {
        zk_st.rec[lid].code = code;
        zk_st.rec[lid].phase = phase;
        zk_st.rec[lid].ord = ord;
    }
    zk_st.rec[lid].count = zk_st.rec[lid].count + 1u;
}

// Arithmetic on constants is checked when the shader is created; on these answers it is not.
fn zk_f(x: f32) -> f32 { return x; }
fn zk_i(x: i32) -> i32 { return x; }

fn zk_add_ok(a: i32, b: i32) -> bool {
    return a <= 2147483647i - max(b, 0i) && a >= (-2147483647i - 1i) - min(b, 0i);
}

fn zk_sub_ok(a: i32, b: i32) -> bool {
    return a <= 2147483647i + min(b, 0i) && a >= (-2147483647i - 1i) + max(b, 0i);
}

fn zk_mul_ok(a: i32, b: i32) -> bool {
    let least = -2147483647i - 1i;
    if (b == 0i) { return true; }
    if (b == -1i) { return a != least; }
    let p = 2147483647i / b;
    let q = least / b;
    return a >= min(p, q) && a <= max(p, q);
}

fn zk_isnan(x: f32) -> bool {
    return (bitcast<u32>(x) & 0x7fffffffu) > 0x7f800000u;
}

fn zk_isinf(x: f32) -> bool {
    return (bitcast<u32>(x) & 0x7fffffffu) == 0x7f800000u;
}

// The answers of the C library, where a device's own pow may answer anything: at a base that is 0,
// ±1 or infinite, at an infinite or NaN exponent, and at a negative base.
fn zk_pow(x: f32, y: f32) -> f32 {
    if (y == 0.0f || x == 1.0f) { return 1.0f; }
    if (zk_isnan(x) || zk_isnan(y)) { return zk_u.nan; }
    let a = abs(x);
    if (zk_isinf(y)) {
        if (a == 1.0f) { return 1.0f; }
        return select(0.0f, zk_u.inf, (a > 1.0f) == (y > 0.0f));
    }
    let integral = y == floor(y);
    if (x < 0.0f && !integral && !zk_isinf(a)) { return zk_u.nan; }
    let odd = integral && abs(y) < 16777216.0f && (i32(y) & 1i) == 1i;
    var magnitude = pow(a, y);
    if (a == 0.0f || zk_isinf(a)) { magnitude = select(0.0f, zk_u.inf, (a == 0.0f) == (y < 0.0f)); }
    return select(magnitude, -magnitude, odd && (bitcast<u32>(x) >> 31u) == 1u);
}

fn zk_log10(x: f32) -> f32 { return log(x) * 0.43429448f; }

// A device may answer anything for two zeros, where their signs choose among 0, -0, π and -π.
fn zk_atan2(y: f32, x: f32) -> f32 {
    if (y != 0.0f || x != 0.0f) { return atan2(y, x); }
    let turn = select(0.0f, 3.1415927f, (bitcast<u32>(x) >> 31u) == 1u);
    return select(turn, -turn, (bitcast<u32>(y) >> 31u) == 1u);
}

// The larger side is taken out, since its square may overflow where the answer does not.
fn zk_hypot(x: f32, y: f32) -> f32 {
    let a = abs(x);
    let b = abs(y);
    if (bitcast<u32>(a) == 0x7f800000u) { return a; }
    if (bitcast<u32>(b) == 0x7f800000u) { return b; }
    let big = select(b, a, a > b);
    if (big == 0.0f) { return 0.0f; }
    let ratio = select(a, b, a > b) / big;
    return big * sqrt(1.0f + ratio * ratio);
}
fn zk_ilog2(a: i32) -> i32 { return 31i - countLeadingZeros(a); }

fn zk_min(a: f32, b: f32) -> f32 {
    if (zk_isnan(a)) { return a; }
    if (zk_isnan(b)) { return b; }
    return select(b, a, a < b);
}

fn zk_max(a: f32, b: f32) -> f32 {
    if (zk_isnan(a)) { return a; }
    if (zk_isnan(b)) { return b; }
    return select(b, a, a > b);
}

fn zk_lin(u: f32) -> f32 {
    if (u <= 0.04045f) { return u / 12.92f; }
    return zk_pow((u + 0.055f) / 1.055f, 2.4f);
}

fn zk_cbrt(x: f32) -> f32 { return sign(x) * zk_pow(abs(x), 0.33333334f); }

fn zk_srgb(u: f32) -> f32 {
    if (u <= 0.0031308f) { return 12.92f * u; }
    return 1.055f * zk_pow(u, 0.41666666f) - 0.055f;
}

// Functions of a Complex, as a vector of its two parts, by their formulas in Reals: a device need
// only agree within rounding.
fn zk_cexp(z: vec2<f32>) -> vec2<f32> { return exp(z.x) * vec2<f32>(cos(z.y), sin(z.y)); }

fn zk_clog(z: vec2<f32>) -> vec2<f32> {
    return vec2<f32>(log(zk_hypot(z.x, z.y)), zk_atan2(z.y, z.x));
}

fn zk_csqrt(z: vec2<f32>) -> vec2<f32> {
    let r = zk_hypot(z.x, z.y);
    if (r == 0.0f) { return vec2<f32>(0.0f, z.y); }
    if (z.x >= 0.0f) {
        let t = sqrt(0.5f * (r + z.x));
        return vec2<f32>(t, z.y / (2.0f * t));
    }
    let t = sqrt(0.5f * (r - z.x));
    let below = (bitcast<u32>(z.y) >> 31u) == 1u;
    return vec2<f32>(abs(z.y) / (2.0f * t), select(t, -t, below));
}

fn zk_csin(z: vec2<f32>) -> vec2<f32> {
    return vec2<f32>(sin(z.x) * cosh(z.y), cos(z.x) * sinh(z.y));
}

fn zk_ccos(z: vec2<f32>) -> vec2<f32> {
    return vec2<f32>(cos(z.x) * cosh(z.y), -sin(z.x) * sinh(z.y));
}

// Far from the real axis the tangent is ±i within f32's rounding, where cosh 2y overflows.
fn zk_ctan(z: vec2<f32>) -> vec2<f32> {
    if (abs(z.y) > 20.0f) { return vec2<f32>(0.0f, sign(z.y)); }
    let d = cos(2.0f * z.x) + cosh(2.0f * z.y);
    return vec2<f32>(sin(2.0f * z.x) / d, sinh(2.0f * z.y) / d);
}

// asin z = -i log(iz + sqrt(1 - z²)).
fn zk_casin(z: vec2<f32>) -> vec2<f32> {
    let root = zk_csqrt(vec2<f32>(1.0f - z.x * z.x + z.y * z.y, -2.0f * z.x * z.y));
    let l = zk_clog(vec2<f32>(root.x - z.y, root.y + z.x));
    return vec2<f32>(l.y, -l.x);
}

fn zk_cacos(z: vec2<f32>) -> vec2<f32> {
    let a = zk_casin(z);
    return vec2<f32>(1.5707964f - a.x, -a.y);
}

// atan z = i/2 (log(1 - iz) - log(1 + iz)).
fn zk_catan(z: vec2<f32>) -> vec2<f32> {
    let l = zk_clog(vec2<f32>(1.0f + z.y, -z.x)) - zk_clog(vec2<f32>(1.0f - z.y, z.x));
    return vec2<f32>(-0.5f * l.y, 0.5f * l.x);
}

fn zk_sin_re(x: f32, y: f32) -> f32 { return zk_csin(vec2<f32>(x, y)).x; }

fn zk_sin_im(x: f32, y: f32) -> f32 { return zk_csin(vec2<f32>(x, y)).y; }

fn zk_cos_re(x: f32, y: f32) -> f32 { return zk_ccos(vec2<f32>(x, y)).x; }

fn zk_cos_im(x: f32, y: f32) -> f32 { return zk_ccos(vec2<f32>(x, y)).y; }

fn zk_tan_re(x: f32, y: f32) -> f32 { return zk_ctan(vec2<f32>(x, y)).x; }

fn zk_tan_im(x: f32, y: f32) -> f32 { return zk_ctan(vec2<f32>(x, y)).y; }

fn zk_asin_re(x: f32, y: f32) -> f32 { return zk_casin(vec2<f32>(x, y)).x; }

fn zk_asin_im(x: f32, y: f32) -> f32 { return zk_casin(vec2<f32>(x, y)).y; }

fn zk_acos_re(x: f32, y: f32) -> f32 { return zk_cacos(vec2<f32>(x, y)).x; }

fn zk_acos_im(x: f32, y: f32) -> f32 { return zk_cacos(vec2<f32>(x, y)).y; }

fn zk_atan_re(x: f32, y: f32) -> f32 { return zk_catan(vec2<f32>(x, y)).x; }

fn zk_atan_im(x: f32, y: f32) -> f32 { return zk_catan(vec2<f32>(x, y)).y; }

fn zk_exp_re(x: f32, y: f32) -> f32 { return zk_cexp(vec2<f32>(x, y)).x; }

fn zk_exp_im(x: f32, y: f32) -> f32 { return zk_cexp(vec2<f32>(x, y)).y; }

fn zk_log_re(x: f32, y: f32) -> f32 { return zk_clog(vec2<f32>(x, y)).x; }

fn zk_log_im(x: f32, y: f32) -> f32 { return zk_clog(vec2<f32>(x, y)).y; }

fn zk_sqrt_re(x: f32, y: f32) -> f32 { return zk_csqrt(vec2<f32>(x, y)).x; }

fn zk_sqrt_im(x: f32, y: f32) -> f32 { return zk_csqrt(vec2<f32>(x, y)).y; }

fn zk_unoklab(lab: vec3<f32>) -> vec3<f32> {
    let root = vec3<f32>(
        lab.x + 0.3963377774f * lab.y + 0.2158037573f * lab.z,
        lab.x - 0.1055613458f * lab.y - 0.0638541728f * lab.z,
        lab.x - 0.0894841775f * lab.y - 1.2914855480f * lab.z);
    let lms = root * root * root;
    return vec3<f32>(
        4.0767416621f * lms.x - 3.3077115913f * lms.y + 0.2309699292f * lms.z,
        -1.2684380046f * lms.x + 2.6097574011f * lms.y - 0.3413193965f * lms.z,
        -0.0041960863f * lms.x - 0.7034186147f * lms.y + 1.7076147010f * lms.z);
}

fn zk_oklch(l: f32, c: f32, h: f32) -> vec4<f32> {
    let r = h * 0.017453292f;
    return vec4<f32>(zk_unoklab(vec3<f32>(l, c * cos(r), c * sin(r))), 1.0f);
}

@compute @workgroup_size(256)
fn step(@builtin(local_invocation_index) zk_lid: u32,
        @builtin(global_invocation_id) zk_gid: vec3<u32>,
        @builtin(num_workgroups) zk_nwg: vec3<u32>) {
    let lid = i32(zk_lid);
    var zk_q: i32;
    var zk_part: f32;
    var zk_parti: i32;
    var zk_partx: i32;
)";

constexpr std::string_view grid_locals = R"(    let zk_site = i32(zk_gid.x);
    let zk_stride = i32(zk_nwg.x) * 256i;
)";

std::string_view word_type(value::Leaf leaf) {
  return leaf == value::Leaf::Real ? "f32" : leaf == value::Leaf::Int ? "i32" : "u32";
}

std::string_view register_type(lower::Ty ty) {
  return ty == lower::Ty::Real ? "f32" : ty == lower::Ty::Bool ? "bool" : "i32";
}

void write_bindings(const Layout& layout, std::string& out) {
  auto bind = [&](std::uint32_t binding, std::string_view space, std::string_view name,
                  std::string_view type) {
    base::append(out, "@group(0) @binding({}) var<{}> {}: {};\n", binding, space, name, type);
  };
  constexpr std::string_view writable = "storage, read_write";
  bind(uniform_binding, "uniform", "zk_u", "Zk_U");
  bind(status_binding, writable, "zk_st", "Zk_Status");
  bind(heap_binding, writable, "zk_heap", "array<f32>");
  bind(out_binding, writable, "zk_out", "array<u32>");
  if (layout.answer_fiber) bind(result_binding, writable, "zk_res", "array<f32>");
  for (const PlaneBind& plane : layout.planes) {
    bind(plane.binding, plane.written ? writable : "storage, read", plane.identifier,
         base::format("array<{}>", word_type(plane.leaf)));
  }
}

}  // namespace

std::string register_name(const lower::Unit& unit, lower::Reg reg) {
  return base::format("zk_r{}_{}", reg.index, unit.reg(reg).name);
}

std::string frame(const lower::Unit& unit, const Layout& layout, std::string_view body) {
  std::string out = base::format("// {}: the f32/WGSL realization of one {}.\n\nstruct Zk_U {{\n",
                                 unit.name, unit.answer ? "element channel" : "update's batch");
  for (const UField& field : layout.uniforms) {
    base::append(out, "    {}: {},\n", field.member, word_type(field.leaf));
  }
  out += records;
  write_bindings(layout, out);
  out += helpers;
  base::append(out, "    var zk_hp: i32 = {}i;\n", layout.heap_constants.size());
  if (layout.spans_workgroups) out += grid_locals;
  for (std::size_t index = 0; index < unit.registers.size(); ++index) {
    base::append(out, "    var {}: {};\n", register_name(unit, lower::Reg(index)),
                 register_type(unit.registers[index].ty));
  }
  out += body;
  return out += "}\n";
}

}  // namespace sorvel::kernel::wgsl
