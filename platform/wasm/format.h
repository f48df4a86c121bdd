// The subset of the WebAssembly binary format that we write and run: one 64-bit memory, functions
// of at most one result, and blocks without results. Every enumerator is its encoding.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/id.h"

namespace platform::wasm {

enum class Type : std::uint8_t { I32 = 0x7F, I64 = 0x7E, F32 = 0x7D, F64 = 0x7C };

struct Signature {
  std::vector<Type> params;
  std::optional<Type> result;
};

/// A promise about a load or a store: two accesses of different regions never touch the same
/// byte, unless a call of an impure import stands between them. `any_region` promises nothing.
/// Regions travel in a custom section, which other runtimes ignore.
using Region = base::Id<struct RegionTag>;
inline constexpr Region any_region;

// clang-format off
/// An opcode. One above 0xFF is a prefix byte and a second byte.
enum class Op : std::uint16_t {
  Unreachable = 0x00, Block = 0x02, Loop, If, Else,
  End = 0x0B, Br, BrIf, Return = 0x0F, Call,
  Drop = 0x1A, Select,
  LocalGet = 0x20, LocalSet, LocalTee,

  I32Load = 0x28, I64Load, F32Load, F64Load, I32Load8U = 0x2D,
  I32Store = 0x36, I64Store, F32Store, F64Store, I32Store8,
  I32Const = 0x41, I64Const, F32Const, F64Const,

  I32Eqz = 0x45, I32Eq, I32Ne, I32LtS, I32LtU, I32GtS, I32GtU, I32LeS, I32LeU, I32GeS, I32GeU,
  I64Eqz, I64Eq, I64Ne, I64LtS, I64LtU, I64GtS, I64GtU, I64LeS, I64LeU, I64GeS, I64GeU,
  F32Eq, F32Ne, F32Lt, F32Gt, F32Le, F32Ge,
  F64Eq, F64Ne, F64Lt, F64Gt, F64Le, F64Ge,

  I32Clz, I32Ctz, I32Popcnt, I32Add, I32Sub, I32Mul, I32DivS, I32DivU, I32RemS, I32RemU,
  I32And, I32Or, I32Xor, I32Shl, I32ShrS, I32ShrU,
  I64Clz = 0x79, I64Ctz, I64Popcnt, I64Add, I64Sub, I64Mul, I64DivS, I64DivU, I64RemS, I64RemU,
  I64And, I64Or, I64Xor, I64Shl, I64ShrS, I64ShrU,
  F32Abs = 0x8B, F32Neg, F32Ceil, F32Floor, F32Trunc, F32Nearest, F32Sqrt,
  F32Add, F32Sub, F32Mul, F32Div, F32Copysign = 0x98,
  F64Abs, F64Neg, F64Ceil, F64Floor, F64Trunc, F64Nearest, F64Sqrt,
  F64Add, F64Sub, F64Mul, F64Div, F64Copysign = 0xA6,

  I32WrapI64 = 0xA7, I64ExtendI32S = 0xAC, I64ExtendI32U,
  I64TruncF32S, I64TruncF64S = 0xB0,
  F32ConvertI32U = 0xB3, F32ConvertI64S, F32DemoteF64 = 0xB6,
  F64ConvertI32U = 0xB8, F64ConvertI64S, F64PromoteF32 = 0xBB,
  I32ReinterpretF32, I64ReinterpretF64, F32ReinterpretI32, F64ReinterpretI64,
  I64TruncSatF32S = 0xFC04, I64TruncSatF64S = 0xFC06,
  MemoryCopy = 0xFC0A,
};
// clang-format on

enum class Section : std::uint8_t {
  Custom = 0,
  Types = 1,
  Imports = 2,
  Functions = 3,
  Memories = 5,
  Exports = 7,
  Code = 10,
};

/// What an import or an export is.
enum class External : std::uint8_t { Function = 0, Memory = 2 };

inline constexpr std::array<std::uint8_t, 8> preamble = {0, 'a', 's', 'm', 1, 0, 0, 0};
inline constexpr std::uint8_t function_type_mark = 0x60;
inline constexpr std::uint8_t no_block_result = 0x40;
inline constexpr std::uint8_t memory64_limits = 0x04;
inline constexpr std::uint8_t opcode_prefix = 0xFC;

/// The custom section that lists the `Region` of every load and store, in the order of the code.
inline constexpr std::string_view regions_section = "regions";

}  // namespace platform::wasm
