#include "platform/gpu/module/wgsl/builtins.h"

#include "base/result.h"

namespace platform::gpu::wgsl {
namespace {

using enum Overload::Form;

constexpr Overload table[] = {
    // Operators. A quotient by zero, or one that overflows, is the dividend, and its remainder is
    // zero. GLSL's own `%` is undefined below zero.
    {"-", "T:T", "fi", "(-$0)"},
    {"!", "T:T", "b", "(!$0)", PerComponent},
    {"~", "T:T", "iu", "(~$0)"},
    {"+", "TT:T", "fiu", "($0 + $1)"},
    {"-", "TT:T", "fiu", "($0 - $1)"},
    {"*", "TT:T", "fiu", "($0 * $1)"},
    {"/", "TT:T", "i", "@quotient($0, $1)", PerComponent},
    {"/", "TT:T", "u", "($0 / max($1, 1u))"},
    {"/", "TT:T", "f", "($0 / $1)"},
    {"%", "TT:T", "i", "@remainder($0, $1)", PerComponent},
    {"%", "TT:T", "u", "($0 % max($1, 1u))"},
    {"%", "TT:T", "f", "($0 - $1 * trunc($0 / $1))"},
    {"<<", "TU:T", "iu", "($0 << ($1 & 31u))"},
    {">>", "TU:T", "iu", "($0 >> ($1 & 31u))"},
    {"&", "TT:T", "iu", "($0 & $1)"},
    {"|", "TT:T", "iu", "($0 | $1)"},
    {"^", "TT:T", "iu", "($0 ^ $1)"},
    {"&", "TT:T", "b", "$B($U($0) & $U($1))"},
    {"|", "TT:T", "b", "$B($U($0) | $U($1))"},
    {"&&", "SS:S", "b", "($0 && $1)"},
    {"||", "SS:S", "b", "($0 || $1)"},
    {"==", "TT:B", "bfiu", "($0 == $1)", PerComponent},
    {"!=", "TT:B", "bfiu", "($0 != $1)", PerComponent},
    {"<", "TT:B", "fiu", "($0 < $1)", PerComponent},
    {"<=", "TT:B", "fiu", "($0 <= $1)", PerComponent},
    {">", "TT:B", "fiu", "($0 > $1)", PerComponent},
    {">=", "TT:B", "fiu", "($0 >= $1)", PerComponent},

    // Conversions. The upper bounds are the greatest f32 that each integer type holds.
    {"i32", "T:I", "biu", "$I($0)"},
    {"i32", "T:I", "f", "$I(clamp($0, -2147483648.0, 2147483520.0))"},
    {"u32", "T:U", "biu", "$U($0)"},
    {"u32", "T:U", "f", "$U(clamp($0, 0.0, 4294967040.0))"},
    {"f32", "T:F", "bfiu", "$F($0)"},
    {"bool", "T:B", "bfiu", "($0 != $T(0))", PerComponent},
    {"bitcast<i32>", "T:I", "iu", "$I($0)"},
    {"bitcast<i32>", "T:I", "f", "floatBitsToInt($0)"},
    {"bitcast<u32>", "T:U", "iu", "$U($0)"},
    {"bitcast<u32>", "T:U", "f", "floatBitsToUint($0)"},
    {"bitcast<f32>", "T:F", "iu", "uintBitsToFloat($U($0))"},
    {"bitcast<f32>", "T:F", "f", "$0"},

    // Choice and order.
    {"select", "TTB:T", "bfiu", "mix($0, $1, $2)"},
    {"select", "VVb:V", "bfiu", "mix($0, $1, $B($2))"},
    {"all", "V:S", "b", "all($0)"},
    {"any", "V:S", "b", "any($0)"},
    {"all", "S:S", "b", "$0"},
    {"any", "S:S", "b", "$0"},
    {"abs", "T:T", "fi", "abs($0)"},
    {"abs", "T:T", "u", "$0"},
    {"sign", "T:T", "fi", "sign($0)"},
    {"min", "TT:T", "fiu", "min($0, $1)"},
    {"max", "TT:T", "fiu", "max($0, $1)"},
    {"clamp", "TTT:T", "fiu", "min(max($0, $1), $2)"},
    {"saturate", "T:T", "f", "clamp($0, 0.0, 1.0)"},
    {"step", "TT:T", "f", "step($0, $1)"},
    {"mix", "TTT:T", "f", "mix($0, $1, $2)"},
    {"mix", "VVS:V", "f", "mix($0, $1, $2)"},
    {"smoothstep", "TTT:T", "f",
     "$T t = clamp(($2 - $0) / ($1 - $0), 0.0, 1.0); return t * t * (3.0 - 2.0 * t);", Body},

    // Real functions.
    {"floor", "T:T", "f", "floor($0)"},
    {"ceil", "T:T", "f", "ceil($0)"},
    {"trunc", "T:T", "f", "trunc($0)"},
    {"round", "T:T", "f", "roundEven($0)"},
    {"fract", "T:T", "f", "fract($0)"},
    {"fma", "TTT:T", "f", "fma($0, $1, $2)"},
    {"ldexp", "TI:T", "f", "ldexp($0, $1)"},
    {"sqrt", "T:T", "f", "sqrt($0)"},
    {"inverseSqrt", "T:T", "f", "inversesqrt($0)"},
    {"pow", "TT:T", "f", "pow($0, $1)"},
    {"exp", "T:T", "f", "exp($0)"},
    {"exp2", "T:T", "f", "exp2($0)"},
    {"log", "T:T", "f", "log($0)"},
    {"log2", "T:T", "f", "log2($0)"},
    {"sin", "T:T", "f", "@exact_sin($0)", PerComponent},
    {"cos", "T:T", "f", "@exact_cos($0)", PerComponent},
    {"tan", "T:T", "f", "@exact_tan($0)", PerComponent},
    {"asin", "T:T", "f", "asin($0)"},
    {"acos", "T:T", "f", "acos($0)"},
    {"atan", "T:T", "f", "atan($0)"},
    {"atan2", "TT:T", "f", "atan($0, $1)"},
    {"sinh", "T:T", "f", "sinh($0)"},
    {"cosh", "T:T", "f", "cosh($0)"},
    {"tanh", "T:T", "f", "tanh($0)"},
    {"asinh", "T:T", "f", "asinh($0)"},
    {"acosh", "T:T", "f", "acosh($0)"},
    {"atanh", "T:T", "f", "atanh($0)"},
    {"radians", "T:T", "f", "radians($0)"},
    {"degrees", "T:T", "f", "degrees($0)"},

    // Geometry.
    {"length", "T:S", "f", "length($0)"},
    {"distance", "TT:S", "f", "distance($0, $1)"},
    {"dot", "VV:S", "iu",
     "$T p = $0 * $1; for (int i = 1; i < p.length(); ++i) p[0] += p[i]; return p[0];", Body},
    {"dot", "VV:S", "f", "dot($0, $1)"},
    {"cross", "33:3", "f", "cross($0, $1)"},
    {"normalize", "V:V", "f", "normalize($0)"},
    {"reflect", "VV:V", "f", "reflect($0, $1)"},
    {"transpose", "M:W", "f", "transpose($0)"},
    {"determinant", "M:S", "f", "determinant($0)"},

    // Bits. Both searches answer −1 for zero.
    {"countOneBits", "T:T", "iu", "$T(bitCount($0))"},
    {"countLeadingZeros", "T:T", "iu", "$T(31 - findMSB($U($0)))"},
    {"countTrailingZeros", "T:T", "iu", "$T(min($U(findLSB($0)), 32u))"},
    {"firstLeadingBit", "T:T", "iu", "$T(findMSB($0))"},
    {"firstTrailingBit", "T:T", "iu", "$T(findLSB($0))"},
    {"reverseBits", "T:T", "iu", "bitfieldReverse($0)"},
    {"extractBits", "Tuu:T", "iu",
     "bitfieldExtract($0, int(min($1, 32u)), int(min($2, 32u - min($1, 32u))))"},
    {"insertBits", "TTuu:T", "iu",
     "bitfieldInsert($0, $1, int(min($2, 32u)), int(min($3, 32u - min($2, 32u))))"},
    {"pack4x8unorm", "4:u", "f", "packUnorm4x8($0)"},
    {"unpack4x8unorm", "S:c", "u", "unpackUnorm4x8($0)"},

    // Fragments and textures. An image has one level.
    {"dpdx", "T:T", "f", "dFdx($0)"},
    {"dpdy", "T:T", "f", "dFdy($0)"},
    {"fwidth", "T:T", "f", "fwidth($0)"},
    {"textureDimensions", "X:e", "i", "uvec2(textureSize($0, 0))"},
    {"textureLoad", "X2n:c", "iu",
     "texelFetch($0, clamp(ivec2($1), ivec2(0), textureSize($0, 0) - 1), 0)"},

    // Memory. Each of these names its pointer once, so that it is never passed by copy.
    {"arrayLength", "R:u", "i", "uint($0.length())"},
    {"atomicLoad", "A:S", "iu", "atomicOr($0, $T(0))"},
    {"atomicStore", "AS:", "iu", "atomicExchange($0, $1)"},
    {"atomicExchange", "AS:S", "iu", "atomicExchange($0, $1)"},
    {"atomicAdd", "AS:S", "iu", "atomicAdd($0, $1)"},
    {"atomicSub", "AS:S", "iu", "atomicAdd($0, -$1)"},
    {"atomicMin", "AS:S", "iu", "atomicMin($0, $1)"},
    {"atomicMax", "AS:S", "iu", "atomicMax($0, $1)"},
    {"atomicAnd", "AS:S", "iu", "atomicAnd($0, $1)"},
    {"atomicOr", "AS:S", "iu", "atomicOr($0, $1)"},
    {"atomicXor", "AS:S", "iu", "atomicXor($0, $1)"},
    {"workgroupBarrier", ":", "i", "barrier()"},
    {"storageBarrier", ":", "i", "memoryBarrierBuffer(); barrier();", Body},
    // The two halves of `workgroupUniformLoad`.
    {"barrier, then load", "T:T", "bfiu", "(barrier(), $0)"},
    {"load, then barrier", "T:T", "bfiu", "barrier(); return $0;", Body},
};

constexpr LibraryFunction library[] = {
    // Signed division by way of magnitudes. A driver may fold a division of constants on a path
    // that never runs, and -2³¹ / -1 there stops the process, however the path is guarded.
    {"magnitude", "uint magnitude(int a) { return a < 0 ? 0u - uint(a) : uint(a); }\n"},
    {"quotient", R"(int quotient(int a, int b) {
  const uint q = @magnitude(a) / max(@magnitude(b), 1u);
  return (a < 0) != (b < 0) ? -int(q) : int(q);
}
)"},
    {"remainder", R"(int remainder(int a, int b) {
  const uint r = @magnitude(a) % max(@magnitude(b), 1u);
  return a < 0 ? -int(r) : int(r);
}
)"},
    // A driver's own sine reduces its argument in 32 bits, and is far off from about 1000 on.
    // These reduce it exactly, from the bits of 2/π that the largest float needs, and leave it
    // only the quarter turn around zero.
    {"word_at", R"(uint word_at(uint p[9], uint at) {
  uint i = at >> 5u, s = at & 31u;
  return s == 0u ? p[i] : (p[i] >> s) | (p[i + 1u] << (32u - s));
}
)"},
    // x = q·π/2 + r with |r| ≤ π/4, for finite x above π/4; q is taken mod 4.
    {"quarter_turns", R"(float quarter_turns(float x, out uint q) {
  const uint bits = floatBitsToUint(x);
  const uint exponent = bits >> 23u;
  q = 0u;
  if (exponent == 255u) return x - x;
  const uint m = (bits << 8u) | 0x80000000u;
  const uint w[7] = uint[7](0xa2f9836eu, 0x4e441529u, 0xfc2757d1u, 0xf534ddc0u, 0xdb629599u,
                            0x3c439041u, 0xfe5163abu);
  uint p[9];
  uint carry = 0u;
  for (int i = 0; i < 7; ++i) {
    uint high, low;
    umulExtended(m, w[6 - i], high, low);
    p[i] = low + carry;
    carry = high + uint(p[i] < carry);
  }
  p[7] = carry;
  p[8] = 0u;
  // x·2/π is p·2^(exponent - 382).
  const uint point = 382u - exponent;
  const uint high = @word_at(p, point - 30u), low = @word_at(p, point - 62u);
  q = high >> 30u;
  uint fraction = (high << 2u) | (low >> 30u), below = low << 2u;
  float sign = 1.0;
  if (fraction >= 0x80000000u) {
    q = q + 1u;
    fraction = ~fraction;
    below = ~below;
    sign = -1.0;
  }
  q = q & 3u;
  return sign * (float(fraction) * 2.3283064e-10 + float(below) * 5.4210109e-20) * 1.5707964;
}
)"},
    {"exact_sin", R"(float exact_sin(float x) {
  if (!(abs(x) > 0.78539819)) return sin(x);
  uint q;
  const float r = @quarter_turns(abs(x), q);
  float y = (q & 1u) == 0u ? sin(r) : cos(r);
  y = q >= 2u ? -y : y;
  return x < 0.0 ? -y : y;
}
)"},
    {"exact_cos", R"(float exact_cos(float x) {
  if (!(abs(x) > 0.78539819)) return cos(x);
  uint q;
  const float r = @quarter_turns(abs(x), q);
  const float y = (q & 1u) == 0u ? cos(r) : sin(r);
  return q == 1u || q == 2u ? -y : y;
}
)"},
    {"exact_tan", R"(float exact_tan(float x) {
  if (!(abs(x) > 0.78539819)) return tan(x);
  uint q;
  const float r = @quarter_turns(abs(x), q);
  const float y = (q & 1u) == 0u ? tan(r) : -1.0 / tan(r);
  return x < 0.0 ? -y : y;
}
)"},
};

constexpr BuiltinValue values[] = {
    {"vertex_index", Scalar::U32, 1, "uint(gl_VertexIndex)", ""},
    {"instance_index", Scalar::U32, 1, "uint(gl_InstanceIndex)", ""},
    {"position", Scalar::F32, 4, "gl_FragCoord", "gl_Position"},
    {"front_facing", Scalar::Bool, 1, "gl_FrontFacing", ""},
    {"primitive_index", Scalar::U32, 1, "uint(gl_PrimitiveID)", ""},
    {"frag_depth", Scalar::F32, 1, "", "gl_FragDepth"},
    {"local_invocation_id", Scalar::U32, 3, "gl_LocalInvocationID", ""},
    {"local_invocation_index", Scalar::U32, 1, "gl_LocalInvocationIndex", ""},
    {"global_invocation_id", Scalar::U32, 3, "gl_GlobalInvocationID", ""},
    {"workgroup_id", Scalar::U32, 3, "gl_WorkGroupID", ""},
    {"num_workgroups", Scalar::U32, 3, "gl_NumWorkGroups", ""},
};

}  // namespace

std::span<const Overload> overloads() { return table; }

const LibraryFunction& find_library_function(std::string_view name) {
  for (const LibraryFunction& function : library) {
    if (function.name == name) return function;
  }
  base::unreachable("an overload names only functions of the library");
}

const BuiltinValue* find_builtin_value(std::string_view name) {
  for (const BuiltinValue& value : values) {
    if (value.name == name) return &value;
  }
  return nullptr;
}

}  // namespace platform::gpu::wgsl
