// What WGSL provides: its operators, functions and stage values, each with its GLSL.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/gpu/module/wgsl/type.h"

namespace platform::gpu::wgsl {

/// One form of an operator or function, generic over a scalar and a number of components N.
struct Overload {
  enum class Form : std::uint8_t {
    Expression,    ///< `glsl` gives the result.
    PerComponent,  ///< `glsl` is for scalars, and is applied to each component of vectors.
    Body,          ///< `glsl` is the body of a function.
  };

  std::string_view name;

  /// A letter for each parameter, a colon, and a letter for the result if there is one.
  ///
  ///     T  N of the scalar      V  the same with N above 1   S  one of the scalar
  ///     2  two of the scalar    3  three of the scalar       4  four of the scalar
  ///     B  N of bool            I  N of i32      U  N of u32      F  N of f32
  ///     b  one bool             u  one u32       n  one i32 or u32
  ///     c  vec4<f32>            e  vec2<u32>     X  a texture
  ///     M  a matrix             W  its transpose
  ///     A  a pointer to an atomic of the scalar   R  a pointer to a runtime-sized array
  std::string_view signature;

  /// The scalars allowed, as letters of "bfiu".
  std::string_view scalars;

  /// `$0` to `$3` are the arguments, and `$T` is the type of the first. `$B`, `$I`, `$U` and `$F`
  /// are that type over another scalar. Every argument is evaluated once, however often it is
  /// named. `@name` calls a function of the library.
  std::string_view glsl;

  Form form = Form::Expression;
};

/// In order of preference.
std::span<const Overload> overloads();

/// A function of GLSL that the shader holds once it is named. Its text names others as `@name`.
struct LibraryFunction {
  std::string_view name;
  std::string_view text;
};

const LibraryFunction& find_library_function(std::string_view name);

/// An argument of `@builtin`.
struct BuiltinValue {
  std::string_view name;
  Scalar scalar;
  std::uint32_t rows;
  std::string_view input;   ///< Empty when no stage reads it.
  std::string_view output;  ///< Empty when no stage writes it.
};

const BuiltinValue* find_builtin_value(std::string_view name);

}  // namespace platform::gpu::wgsl
