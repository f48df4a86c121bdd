#include "sorvel-jit/wasm/imports.h"

#include <cstring>
#include <vector>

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

// The functions as the evaluator computes them, at the width of `Real`.
template <Fun fun, class Real>
Real unary(Real x) {
  return lower::compute(fun, x);
}

template <Fun fun, class Real>
Real binary(Real x, Real y) {
  return lower::compute(fun, x, y);
}

constexpr Fun unary_functions[] = {Fun::Sin, Fun::Cos, Fun::Tan,   Fun::Asin, Fun::Acos, Fun::Atan,
                                   Fun::Exp, Fun::Log, Fun::Log10, Fun::Cbrt, Fun::Lin};
constexpr Fun binary_functions[] = {Fun::Pow, Fun::Atan2, Fun::Hypot};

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
  [&]<std::size_t... k>(std::index_sequence<k...>) {
    (add(function_import(unary_functions[k], Width::F64),
         reinterpret_cast<void*>(&unary<unary_functions[k], double>)),
     ...);
    (add(function_import(unary_functions[k], Width::F32),
         reinterpret_cast<void*>(&unary<unary_functions[k], float>)),
     ...);
  }
  (std::make_index_sequence<std::size(unary_functions)>());
  [&]<std::size_t... k>(std::index_sequence<k...>) {
    (add(function_import(binary_functions[k], Width::F64),
         reinterpret_cast<void*>(&binary<binary_functions[k], double>)),
     ...);
    (add(function_import(binary_functions[k], Width::F32),
         reinterpret_cast<void*>(&binary<binary_functions[k], float>)),
     ...);
  }
  (std::make_index_sequence<std::size(binary_functions)>());
  for (HostFunction& function : all) function.name = names[&function - all.data()];
  all.push_back({scratch_alloc, reinterpret_cast<void*>(&allocate), false});
  all.push_back({scratch_free, reinterpret_cast<void*>(&release), false});
  all.push_back({shared_alloc, reinterpret_cast<void*>(&allocate_shared), false});
  all.push_back({share_start, reinterpret_cast<void*>(&start_of_share), true});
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
  auto colour = [](std::size_t channels) {
    std::vector<Type> params(1 + channels, Type::F64);
    params[0] = Type::I64;
    return Signature{std::move(params), std::nullopt};
  };
  if (name == color_mix) return colour(9);
  if (name == color_oklch) return colour(3);
  Type real = width == Width::F32 ? Type::F32 : Type::F64;
  bool is_binary = std::ranges::any_of(
      binary_functions, [&](Fun fun) { return name == function_import(fun, width); });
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
