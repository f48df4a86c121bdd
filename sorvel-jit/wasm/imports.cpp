#include "sorvel-jit/wasm/imports.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "platform/os/pool.h"
#include "sorvel-jit/wasm/blocks.h"
#include "sorvel-jit/wasm/shares.h"
#include "sorvel/kernel/lower/real_functions.h"
#include "sorvel/kernel/lower/shared_loops.h"
#include "sorvel/value/cmap.h"

namespace sorvel_jit::wasm {
namespace {

using lower::Fun;
using platform::wasm::HostFunction;
using platform::wasm::Type;

thread_local Scratch* running_scratch = nullptr;
thread_local SharedScratch* running_shared = nullptr;
thread_local std::size_t next_shared = 0;

template <class Function>
void* address(Function* function) {
  return reinterpret_cast<void*>(function);
}

/// The C library's function that the evaluator calls for `fun`, at each width.
struct LibraryFunction {
  Fun fun;
  void* f64;
  void* f32;
};

// The C library's functions of a complex number, which `std::complex` calls at each width, so the
// evaluator's own. Its header declares them for C alone.
extern "C" {
__extension__ typedef __complex__ double ComplexDouble;
__extension__ typedef __complex__ float ComplexFloat;
ComplexDouble csin(ComplexDouble);
ComplexFloat csinf(ComplexFloat);
ComplexDouble ccos(ComplexDouble);
ComplexFloat ccosf(ComplexFloat);
ComplexDouble ctan(ComplexDouble);
ComplexFloat ctanf(ComplexFloat);
ComplexDouble casin(ComplexDouble);
ComplexFloat casinf(ComplexFloat);
ComplexDouble cacos(ComplexDouble);
ComplexFloat cacosf(ComplexFloat);
ComplexDouble catan(ComplexDouble);
ComplexFloat catanf(ComplexFloat);
ComplexDouble cexp(ComplexDouble);
ComplexFloat cexpf(ComplexFloat);
ComplexDouble clog(ComplexDouble);
ComplexFloat clogf(ComplexFloat);
ComplexDouble csqrt(ComplexDouble);
ComplexFloat csqrtf(ComplexFloat);
}

// Every function of Reals but `Lin` is the C library's, which a kernel calls straight, as a C
// program does. Through a function of ours that only jumped to it, a loop that calls `hypot` at
// each pass spent a twentieth of its instructions on that jump and the linker's stub. Both parts of
// a function of a Complex are bound to the library's one function of a Complex, so that the two
// calls become one, as in C; through functions of ours that kept the last value for the second
// part, a step of `sqrt` of a Complex took half as many instructions again as its C.
const LibraryFunction library_functions[] = {
    {Fun::Sin, address<double(double)>(::sin), address(::sinf)},
    {Fun::Cos, address<double(double)>(::cos), address(::cosf)},
    {Fun::Tan, address<double(double)>(::tan), address(::tanf)},
    {Fun::Asin, address<double(double)>(::asin), address(::asinf)},
    {Fun::Acos, address<double(double)>(::acos), address(::acosf)},
    {Fun::Atan, address<double(double)>(::atan), address(::atanf)},
    {Fun::Exp, address<double(double)>(::exp), address(::expf)},
    {Fun::Log, address<double(double)>(::log), address(::logf)},
    {Fun::Log10, address<double(double)>(::log10), address(::log10f)},
    {Fun::Cbrt, address<double(double)>(::cbrt), address(::cbrtf)},
    {Fun::Pow, address<double(double, double)>(::pow), address(::powf)},
    {Fun::Atan2, address<double(double, double)>(::atan2), address(::atan2f)},
    {Fun::Hypot, address<double(double, double)>(::hypot), address(::hypotf)},
    {Fun::SinRe, address(csin), address(csinf)},
    {Fun::SinIm, address(csin), address(csinf)},
    {Fun::CosRe, address(ccos), address(ccosf)},
    {Fun::CosIm, address(ccos), address(ccosf)},
    {Fun::TanRe, address(ctan), address(ctanf)},
    {Fun::TanIm, address(ctan), address(ctanf)},
    {Fun::AsinRe, address(casin), address(casinf)},
    {Fun::AsinIm, address(casin), address(casinf)},
    {Fun::AcosRe, address(cacos), address(cacosf)},
    {Fun::AcosIm, address(cacos), address(cacosf)},
    {Fun::AtanRe, address(catan), address(catanf)},
    {Fun::AtanIm, address(catan), address(catanf)},
    {Fun::ExpRe, address(cexp), address(cexpf)},
    {Fun::ExpIm, address(cexp), address(cexpf)},
    {Fun::LogRe, address(clog), address(clogf)},
    {Fun::LogIm, address(clog), address(clogf)},
    {Fun::SqrtRe, address(csqrt), address(csqrtf)},
    {Fun::SqrtIm, address(csqrt), address(csqrtf)},
};

/// An sRGB channel in linear light, as the evaluator computes it at the width of `Real`.
template <class Real>
Real linear(Real x) {
  return lower::compute(Fun::Lin, x);
}

/// A linear channel encoded in sRGB, as the evaluator computes it in doubles.
template <class Real>
Real encoded(Real x) {
  return lower::compute(Fun::Srgb, x);
}

std::uint64_t allocate(std::uint64_t count, std::uint32_t log2_bytes) {
  return running_scratch->allocate(static_cast<std::int64_t>(count), log2_bytes);
}

void release(std::uint64_t address) { running_scratch->release(address); }

Address allocate_shared(std::int64_t count, std::int32_t log2_bytes) {
  return running_shared->allocate(next_shared++, count, static_cast<unsigned>(log2_bytes));
}

std::int64_t start_of_share(std::int64_t lower, std::int64_t upper, std::int64_t part,
                            std::int64_t parts) {
  return lower::share_start(lower, upper, static_cast<std::uint64_t>(part),
                            static_cast<std::uint64_t>(parts));
}

std::int32_t wait_for_shares() { return platform::os::wait_for_parts(); }

void write_color(std::uint64_t out, const sorvel::cmap::Rgba& color) {
  std::memcpy(platform::wasm::Memory::shared().value()->base() + out, color.data(), sizeof color);
}

void oklch(std::uint64_t out, double lightness, double chroma, double hue) {
  auto [red, green, blue] = sorvel::cmap::from_oklch(lightness, chroma, hue);
  write_color(out, {red, green, blue, 1.0});
}

std::vector<HostFunction> all_host_functions() {
  // The names are kept alive by the table of `function_import` spellings below.
  static std::vector<std::string> names;
  std::vector<HostFunction> all;
  auto add = [&](std::string name, void* address, std::optional<std::uint8_t> complex_part) {
    names.push_back(std::move(name));
    all.push_back({.name = {}, .address = address, .pure = true, .complex_part = complex_part});
  };
  for (const LibraryFunction& function : library_functions) {
    std::optional<std::uint8_t> complex_part;
    if (auto part = lower::complex_part(function.fun)) complex_part = part->imaginary ? 1 : 0;
    add(function_import(function.fun, Width::F64), function.f64, complex_part);
    add(function_import(function.fun, Width::F32), function.f32, complex_part);
  }
  add(function_import(Fun::Lin, Width::F64), address(&linear<double>), std::nullopt);
  add(function_import(Fun::Lin, Width::F32), address(&linear<float>), std::nullopt);
  add(function_import(Fun::Srgb, Width::F64), address(&encoded<double>), std::nullopt);
  add(function_import(Fun::Srgb, Width::F32), address(&encoded<float>), std::nullopt);
  for (HostFunction& function : all) function.name = names[&function - all.data()];
  all.push_back({scratch_alloc, reinterpret_cast<void*>(&allocate), false});
  all.push_back({scratch_free, reinterpret_cast<void*>(&release), false});
  all.push_back({shared_alloc, reinterpret_cast<void*>(&allocate_shared), false});
  all.push_back({share_start, reinterpret_cast<void*>(&start_of_share), true});
  all.push_back({share_wait, reinterpret_cast<void*>(&wait_for_shares), false});
  all.push_back({color_oklch, reinterpret_cast<void*>(&oklch), false});
  return all;
}

}  // namespace

std::string function_import(Fun fun, Width width) {
  return base::format("{}_{}", lower::info(fun).name, name(width));
}

Signature import_signature(std::string_view name, Width width) {
  if (name == scratch_alloc || name == shared_alloc) return {{Type::I64, Type::I32}, Type::I64};
  if (name == scratch_free) return {{Type::I64}, std::nullopt};
  if (name == share_start) return {std::vector<Type>(4, Type::I64), Type::I64};
  if (name == share_wait) return {{}, Type::I32};
  if (name == color_oklch) return {{Type::I64, Type::F64, Type::F64, Type::F64}, std::nullopt};
  Type real = width == Width::F32 ? Type::F32 : Type::F64;
  bool is_binary = std::ranges::any_of(library_functions, [&](const LibraryFunction& function) {
    return lower::info(function.fun).arity == 2 && name == function_import(function.fun, width);
  });
  return {std::vector<Type>(is_binary ? 2 : 1, real), real};
}

std::span<const HostFunction> host_functions() {
  static const std::vector<HostFunction> all = all_host_functions();
  return all;
}

void use_scratch(Scratch* scratch) { running_scratch = scratch; }

void use_shared_scratch(SharedScratch* shared) {
  running_shared = shared;
  next_shared = 0;
}

}  // namespace sorvel_jit::wasm
