#include "platform/gpu/module/wgsl/type.h"

#include <algorithm>
#include <bit>

#include "base/checked.h"
#include "base/format.h"

namespace platform::gpu::wgsl {
namespace {

using Kind = Type::Kind;

/// In the orders of `Scalar` and `Space`.
constexpr std::string_view scalar_names[] = {"bool", "abstract-int", "abstract-float",
                                             "i32",  "u32",          "f32"};
constexpr std::string_view space_names[] = {"function", "private", "workgroup",
                                            "uniform",  "storage", "handle"};

std::size_t round_up(std::size_t bytes, std::size_t alignment) {
  return base::saturating_add(bytes, alignment - 1) / alignment * alignment;
}

std::size_t alignment_of(const Type& type) {
  if (type.kind == Kind::Array) return alignment_of(*type.element);
  std::size_t alignment = 4 * std::bit_ceil(type.rows);
  if (type.kind == Kind::Struct) {
    for (const Member& member : type.record->members) {
      alignment = std::max(alignment, alignment_of(member.type));
    }
  }
  return alignment;
}

std::size_t stride_of(const Type& array) {
  return round_up(size_of(*array.element), alignment_of(*array.element));
}

bool members_suit_buffer(const Struct& record, Space space) {
  std::size_t offset = 0;
  for (const Member& member : record.members) {
    offset = round_up(offset, alignment_of(member.type));
    const std::size_t size = size_of(member.type);
    const bool aggregate = member.type.kind == Kind::Array || member.type.kind == Kind::Struct;
    if (space == Space::Uniform && aggregate && (offset % 16 != 0 || size % 16 != 0)) return false;
    if (!suits_buffer(member.type, space)) return false;
    offset += size;
  }
  return true;
}

}  // namespace

std::optional<Scalar> unify(Scalar a, Scalar b) {
  const auto becomes = [](Scalar from, Scalar to) {
    return from == to || (from == Scalar::AbstractInt && to != Scalar::Bool) ||
           (from == Scalar::AbstractFloat && to == Scalar::F32);
  };
  if (becomes(a, b)) return b;
  if (becomes(b, a)) return a;
  return std::nullopt;
}

Type Type::matrix(std::uint32_t columns, std::uint32_t rows) {
  return {Kind::Matrix, Scalar::F32, rows, columns};
}

Type Type::array(Type element, std::uint32_t count) {
  const Scalar scalar = element.scalar;
  return {Kind::Array, scalar, 1, count, std::make_shared<Type>(std::move(element))};
}

Type Type::pointer(Type element, Space space) {
  return {
      .kind = Kind::Pointer, .element = std::make_shared<Type>(std::move(element)), .space = space};
}

Type Type::with_scalar(Scalar other) const {
  if (kind == Kind::Array) return array(element->with_scalar(other), count);
  return kind == Kind::Plain ? plain(other, rows) : *this;
}

bool Type::operator==(const Type& other) const {
  return kind == other.kind && scalar == other.scalar && rows == other.rows &&
         count == other.count && record == other.record && space == other.space &&
         (!element || *element == *other.element);
}

std::string spell(const Type& type) {
  const std::string_view scalar = scalar_names[static_cast<std::size_t>(type.scalar)];
  switch (type.kind) {
    case Kind::Void: return "nothing";
    case Kind::Plain:
      return type.rows == 1 ? std::string(scalar) : base::format("vec{}<{}>", type.rows, scalar);
    case Kind::Matrix: return base::format("mat{}x{}<{}>", type.count, type.rows, scalar);
    case Kind::Array:
      if (type.count == 0) return base::format("array<{}>", spell(*type.element));
      return base::format("array<{}, {}>", spell(*type.element), type.count);
    case Kind::Struct: return type.record->name;
    case Kind::Atomic: return base::format("atomic<{}>", scalar);
    case Kind::Pointer:
      return base::format("ptr<{}, {}>", space_names[static_cast<std::size_t>(type.space)],
                          spell(*type.element));
    case Kind::Texture: return "texture_2d<f32>";
  }
  base::unreachable("a type has a kind");
}

bool is_constructible(const Type& type) {
  if (type.kind == Kind::Array) return type.count != 0 && is_constructible(*type.element);
  if (type.kind != Kind::Struct) return type.kind == Kind::Plain || type.kind == Kind::Matrix;
  return std::all_of(type.record->members.begin(), type.record->members.end(),
                     [](const Member& member) { return is_constructible(member.type); });
}

std::size_t size_of(const Type& type) {
  if (type.kind == Kind::Matrix) return type.count * alignment_of(type);
  if (type.kind == Kind::Array)
    return base::saturating_mul(std::max(type.count, 1u), stride_of(type));
  if (type.kind != Kind::Struct) return 4 * type.rows;
  std::size_t end = 0;
  for (const Member& member : type.record->members) {
    end = base::saturating_add(round_up(end, alignment_of(member.type)), size_of(member.type));
  }
  return round_up(end, alignment_of(type));
}

bool suits_buffer(const Type& type, Space space) {
  const bool uniform = space == Space::Uniform;
  switch (type.kind) {
    case Kind::Plain: return type.scalar != Scalar::Bool;
    case Kind::Matrix: return !uniform || type.rows != 2;
    case Kind::Atomic: return !uniform;
    case Kind::Array:
      if (uniform && (type.count == 0 || stride_of(type) % 16 != 0)) return false;
      return suits_buffer(*type.element, space);
    case Kind::Struct: return members_suit_buffer(*type.record, space);
    case Kind::Void:
    case Kind::Pointer:
    case Kind::Texture: return false;
  }
  base::unreachable("a type has a kind");
}

}  // namespace platform::gpu::wgsl
