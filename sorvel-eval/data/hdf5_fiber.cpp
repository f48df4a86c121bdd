#include "sorvel-eval/data/hdf5_fiber.h"

#include <algorithm>

namespace sorvel_eval::data::hdf5 {
namespace {

constexpr std::size_t rows_per_block = 1 << 12;

using Class = Datatype::Class;
using Kind = ElementForm::Kind;

std::optional<Elem> product_of(const Datatype& compound) {
  if (compound.members.empty()) return std::nullopt;
  std::vector<value::Field> fields;
  for (const Datatype::Member& member : compound.members) {
    std::optional<Elem> fiber = fiber_of(member.type);
    if (!fiber) return std::nullopt;
    fields.push_back({member.name, *std::move(fiber)});
  }
  return Elem::product("", "", std::move(fields));
}

std::optional<Elem> vector_of(const Datatype& array) {
  if (array.dimensions.size() != 1 || array.dimensions[0] == 0) return std::nullopt;
  std::optional<Elem> element = fiber_of(array.base());
  if (!element || !element->leaf().is(ElemKind::Real)) return std::nullopt;
  return Elem::vec_of(*element, array.dimensions[0]);
}

void add_leaves(const Datatype& type, std::size_t offset, std::vector<StoredLeaf>& leaves) {
  switch (type.kind) {
    case Class::Compound:
      for (const Datatype::Member& member : type.members) {
        add_leaves(member.type, base::saturating_add(offset, member.offset), leaves);
      }
      return;
    case Class::Array:
      for (std::size_t i = 0; i < type.dimensions[0]; ++i) {
        add_leaves(type.base(), offset, leaves);
        offset = base::saturating_add(offset, type.base().size);
      }
      return;
    case Class::Enumeration: return leaves.push_back({{Kind::Bool, type.base().size}, offset});
    case Class::Float: return leaves.push_back({{Kind::Float, type.size, type.big_endian}, offset});
    case Class::Integer:
    case Class::String:
    case Class::ObjectReference:
    case Class::Other:
    default: {
      Kind kind = type.is_signed ? Kind::Signed : Kind::Unsigned;
      return leaves.push_back({{kind, type.size, type.big_endian}, offset});
    }
  }
}

}  // namespace

std::optional<Elem> fiber_of(const Datatype& type) {
  if (type.is_common_number()) return type.kind == Class::Float ? Elem::real() : Elem::integer();
  if (type.kind == Class::Compound) return product_of(type);
  if (type.kind == Class::Array) return vector_of(type);
  bool is_truth = type.kind == Class::Enumeration && type.names.size() == 2 && type.names_zero &&
                  fiber_of(type.base()) == Elem::integer();
  return is_truth ? std::optional(Elem::boolean()) : std::nullopt;
}

std::vector<StoredLeaf> leaves_of(const Datatype& type) {
  std::vector<StoredLeaf> leaves;
  add_leaves(type, 0, leaves);
  return leaves;
}

Result<Planes, std::size_t> site_planes(const Datatype& type, std::span<const std::byte> bytes,
                                        std::size_t count) {
  std::vector<StoredLeaf> leaves = leaves_of(type);
  std::size_t reach = 0;
  for (const StoredLeaf& leaf : leaves) {
    reach = std::max(reach, base::saturating_add(leaf.offset, leaf.form.width));
  }
  std::size_t whole =
      reach > bytes.size() || type.size == 0 ? 0 : (bytes.size() - reach) / type.size + 1;
  if (whole < count) return std::unexpected(whole);

  Planes planes;
  for (const StoredLeaf& leaf : leaves) {
    planes.push_back(plane_of(leaf.form.leaf(), leaf.form.float_width(), count));
  }
  // A few rows at a time, so that what each leaf decodes into stays at hand until it is kept.
  for (std::size_t first = 0; first < count; first += rows_per_block) {
    std::size_t taken = std::min(rows_per_block, count - first);
    for (std::size_t i = 0; i < leaves.size(); ++i) {
      const std::byte* stored = bytes.data() + first * type.size + leaves[i].offset;
      decode_each(leaves[i].form, stored, type.size, taken, planes[i]);
    }
  }
  return planes;
}

}  // namespace sorvel_eval::data::hdf5
