#include "platform/gpu/module/wgsl/builtins.h"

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
    {"/", "TT:T", "i", "($0 / ($1 == 0 || ($1 == -1 && $0 == ~0x7fffffff) ? 1 : $1))",
     PerComponent},
    {"/", "TT:T", "u", "($0 / max($1, 1u))"},
    {"/", "TT:T", "f", "($0 / $1)"},
    {"%", "TT:T", "i",
     "($0 - $0 / ($1 == 0 || $1 == -1 ? 1 : $1) * ($1 == 0 || $1 == -1 ? 1 : $1))", PerComponent},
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
    {"sin", "T:T", "f", "sin($0)"},
    {"cos", "T:T", "f", "cos($0)"},
    {"tan", "T:T", "f", "tan($0)"},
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

constexpr BuiltinValue values[] = {
    {"vertex_index", Scalar::U32, 1, "uint(gl_VertexIndex)", ""},
    {"instance_index", Scalar::U32, 1, "uint(gl_InstanceIndex)", ""},
    {"position", Scalar::F32, 4, "gl_FragCoord", "gl_Position"},
    {"front_facing", Scalar::Bool, 1, "gl_FrontFacing", ""},
    {"frag_depth", Scalar::F32, 1, "", "gl_FragDepth"},
    {"local_invocation_id", Scalar::U32, 3, "gl_LocalInvocationID", ""},
    {"local_invocation_index", Scalar::U32, 1, "gl_LocalInvocationIndex", ""},
    {"global_invocation_id", Scalar::U32, 3, "gl_GlobalInvocationID", ""},
    {"workgroup_id", Scalar::U32, 3, "gl_WorkGroupID", ""},
    {"num_workgroups", Scalar::U32, 3, "gl_NumWorkGroups", ""},
};

}  // namespace

std::span<const Overload> overloads() { return table; }

const BuiltinValue* find_builtin_value(std::string_view name) {
  for (const BuiltinValue& value : values) {
    if (value.name == name) return &value;
  }
  return nullptr;
}

}  // namespace platform::gpu::wgsl
