#include "sorvel-jit/wasm/imports.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstring>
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

/// A function of the Complex x + iy, as the evaluator takes it of `std::complex` at the width of
/// `Real`. The C library's `csin` and the rest give both parts at once, where an import returns
/// one; a kernel asks for both parts of one number in turn, so the last value is kept, with the
/// function and the number it is of, and the second part is read from it. Numbers are told apart
/// by their bits, so that -0.0 is not 0.0.
template <class Real>
const std::complex<Real>& complex_value(Fun function, Real x, Real y) {
  struct Last {
    Fun function;
    Real x, y;
    std::complex<Real> value;
  };
  using Bits = std::conditional_t<sizeof(Real) == 8, std::uint64_t, std::uint32_t>;
  thread_local Last last{Fun::Exp, 0, 0, {1, 0}};
  auto same = [](Real a, Real b) { return std::bit_cast<Bits>(a) == std::bit_cast<Bits>(b); };
  if (function != last.function || !same(x, last.x) || !same(y, last.y)) {
    last = {function, x, y, lower::compute_complex(function, std::complex<Real>(x, y))};
  }
  return last.value;
}

template <Fun fun, class Real>
Real complex_part(Real x, Real y) {
  constexpr lower::ComplexPart part = *lower::complex_part(fun);
  const std::complex<Real>& value = complex_value(part.function, x, y);
  return part.imaginary ? value.imag() : value.real();
}

template <Fun fun>
LibraryFunction complex_part_function() {
  return {fun, address(&complex_part<fun, double>), address(&complex_part<fun, float>)};
}

// Every function of Reals but `Lin` and the parts of a function of a Complex is the C library's,
// which a kernel calls straight, as a C program does. Through a function of ours that only jumped
// to it, a loop that calls `hypot` at each pass spent a twentieth of its instructions on that jump
// and the linker's stub.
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
    complex_part_function<Fun::SinRe>(),
    complex_part_function<Fun::SinIm>(),
    complex_part_function<Fun::CosRe>(),
    complex_part_function<Fun::CosIm>(),
    complex_part_function<Fun::TanRe>(),
    complex_part_function<Fun::TanIm>(),
    complex_part_function<Fun::AsinRe>(),
    complex_part_function<Fun::AsinIm>(),
    complex_part_function<Fun::AcosRe>(),
    complex_part_function<Fun::AcosIm>(),
    complex_part_function<Fun::AtanRe>(),
    complex_part_function<Fun::AtanIm>(),
    complex_part_function<Fun::ExpRe>(),
    complex_part_function<Fun::ExpIm>(),
    complex_part_function<Fun::LogRe>(),
    complex_part_function<Fun::LogIm>(),
    complex_part_function<Fun::SqrtRe>(),
    complex_part_function<Fun::SqrtIm>(),
};

/// An sRGB channel in linear light, as the evaluator computes it at the width of `Real`.
template <class Real>
Real linear(Real x) {
  return lower::compute(Fun::Lin, x);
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

void mix(std::uint64_t out, double r0, double g0, double b0, double a0, double r1, double g1,
         double b1, double a1, double fraction) {
  write_color(out, sorvel::cmap::mix({r0, g0, b0, a0}, {r1, g1, b1, a1}, fraction));
}

void oklch(std::uint64_t out, double lightness, double chroma, double hue) {
  auto [red, green, blue] = sorvel::cmap::from_oklch(lightness, chroma, hue);
  write_color(out, {red, green, blue, 1.0});
}

std::vector<HostFunction> all_host_functions() {
  // The names are kept alive by the table of `function_import` spellings below.
  static std::vector<std::string> names;
  std::vector<HostFunction> all;
  auto add = [&](std::string name, void* address) {
    names.push_back(std::move(name));
    all.push_back({.name = {}, .address = address, .pure = true});
  };
  for (const LibraryFunction& function : library_functions) {
    add(function_import(function.fun, Width::F64), function.f64);
    add(function_import(function.fun, Width::F32), function.f32);
  }
  add(function_import(Fun::Lin, Width::F64), address(&linear<double>));
  add(function_import(Fun::Lin, Width::F32), address(&linear<float>));
  for (HostFunction& function : all) function.name = names[&function - all.data()];
  all.push_back({scratch_alloc, reinterpret_cast<void*>(&allocate), false});
  all.push_back({scratch_free, reinterpret_cast<void*>(&release), false});
  all.push_back({shared_alloc, reinterpret_cast<void*>(&allocate_shared), false});
  all.push_back({share_start, reinterpret_cast<void*>(&start_of_share), true});
  all.push_back({share_wait, reinterpret_cast<void*>(&wait_for_shares), false});
  all.push_back({color_mix, reinterpret_cast<void*>(&mix), false});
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
  auto colour = [](std::size_t channels) {
    std::vector<Type> params(1 + channels, Type::F64);
    params[0] = Type::I64;
    return Signature{std::move(params), std::nullopt};
  };
  if (name == color_mix) return colour(9);
  if (name == color_oklch) return colour(3);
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
