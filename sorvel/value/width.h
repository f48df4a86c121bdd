// The widths at which real numbers are carried.
#pragma once

#include <cstdint>
#include <string_view>

namespace sorvel::kernel::spec {

/// Ordered from the narrowest, so that a stated floor compares with `<`.
enum class Width : std::uint8_t {
  F16,  ///< A floor that a document may state; nothing computes at it.
  F32,
  F64,
};

/// The word that documents and messages use.
constexpr std::string_view name(Width width) {
  return width == Width::F64 ? "f64" : width == Width::F32 ? "f32" : "f16";
}

}  // namespace sorvel::kernel::spec
