// The types of WGSL, and how their values lie in a buffer.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::gpu::wgsl {

enum class Scalar : std::uint8_t { Bool, AbstractInt, AbstractFloat, I32, U32, F32 };

constexpr bool is_abstract(Scalar scalar) {
  return scalar == Scalar::AbstractInt || scalar == Scalar::AbstractFloat;
}
constexpr bool is_float(Scalar scalar) {
  return scalar == Scalar::AbstractFloat || scalar == Scalar::F32;
}
constexpr bool is_integer(Scalar scalar) { return scalar != Scalar::Bool && !is_float(scalar); }

/// What an abstract scalar becomes when nothing asks for another.
constexpr Scalar concrete(Scalar scalar) {
  return !is_abstract(scalar) ? scalar : is_float(scalar) ? Scalar::F32 : Scalar::I32;
}

/// The scalar that both become without a written conversion.
std::optional<Scalar> unify(Scalar a, Scalar b);

enum class Space : std::uint8_t { Function, Private, Workgroup, Uniform, Storage, Handle };

struct Struct;

struct Type {
  enum class Kind : std::uint8_t {
    Void,
    Plain,   ///< `rows` of `scalar`: a scalar when `rows` is 1, else a vector.
    Matrix,  ///< `count` columns of `rows` of `scalar`.
    Array,   ///< `count` of `element`, or with 0 as many as its buffer holds. Repeats its `scalar`.
    Struct,  ///< `record`.
    Atomic,  ///< Of `scalar`.
    Pointer,  ///< To `element` in `space`.
    Texture,  ///< `texture_2d<f32>`.
  };

  Kind kind = Kind::Void;
  Scalar scalar = Scalar::Bool;
  std::uint32_t rows = 1;
  std::uint32_t count = 0;
  std::shared_ptr<const Type> element;
  const Struct* record = nullptr;
  Space space = Space::Function;

  static Type plain(Scalar scalar, std::uint32_t rows = 1) { return {Kind::Plain, scalar, rows}; }
  static Type matrix(std::uint32_t columns, std::uint32_t rows);
  static Type array(Type element, std::uint32_t count);
  static Type pointer(Type element, Space space);

  bool is_scalar() const { return kind == Kind::Plain && rows == 1; }
  bool is_vector() const { return kind == Kind::Plain && rows > 1; }
  bool is_runtime_array() const { return kind == Kind::Array && count == 0; }

  /// The same shape over another scalar.
  Type with_scalar(Scalar other) const;

  bool operator==(const Type& other) const;
};

struct BuiltinValue;

/// How a parameter, result or member of an entry point passes between stages.
struct Io {
  const BuiltinValue* builtin = nullptr;
  std::optional<std::uint32_t> location;
  enum class Interpolation : std::uint8_t { Perspective, Linear, Flat } interpolation = {};
};

struct Member {
  std::string name;
  Type type;
  Io io;
};

struct Struct {
  std::string name;
  std::vector<Member> members;
};

/// As WGSL writes it.
std::string spell(const Type& type);

/// Whether a value of the type can be made, copied and assigned as a whole.
bool is_constructible(const Type& type);

/// The bytes of a value in a buffer. A runtime-sized array counts as one element.
std::size_t size_of(const Type& type);

/// Whether WGSL and GLSL lay the type out alike in a buffer of `space`. For a uniform block this
/// also rules out two-row matrices, and inner structs that are no multiple of 16 bytes.
bool suits_buffer(const Type& type, Space space);

}  // namespace platform::gpu::wgsl
