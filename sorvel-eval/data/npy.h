// NumPy's array files, versions 1 to 3: little-endian numbers or truths in C order.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "base/function_ref.h"
#include "sorvel-eval/vocabulary.h"

namespace sorvel_eval::data::npy {

inline constexpr std::string_view magic = "\x93NUMPY";

/// Fills the span with the bytes of the file from an offset on. None past its size are asked for.
using Fetch = base::FunctionRef<Result<>(std::size_t, std::span<std::byte>)>;

/// The field, or for the shape `()` the scalar, of a file of `size` bytes that opens with `magic`.
/// Elements go straight into their plane, so the file is never held a second time.
Result<Value> read_npy(std::size_t size, Fetch fetch);
Result<Value> read_npy(std::string_view bytes);

}  // namespace sorvel_eval::data::npy
