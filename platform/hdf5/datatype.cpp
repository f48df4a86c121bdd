#include "platform/hdf5/datatype.h"

#include <algorithm>
#include <bit>
#include <span>

#include "base/result.h"
#include "base/text.h"

namespace platform::hdf5 {
namespace {

constexpr std::size_t most_listed = 16;

template <class Item, class Spell>
std::string listed(const std::vector<Item>& items, Spell spell) {
  std::size_t shown = std::min(items.size(), most_listed);
  std::string text = base::join(std::span(items).first(shown), ", ", spell);
  if (shown < items.size()) base::append(text, ", … {} more", items.size() - shown);
  return text;
}

}  // namespace

Datatype Datatype::integer(std::size_t size, bool is_signed) {
  return {.kind = Class::Integer, .size = size, .is_signed = is_signed};
}

Datatype Datatype::floating(std::size_t size) { return {.kind = Class::Float, .size = size}; }
Datatype Datatype::text() { return {.kind = Class::String, .variable_length = true}; }
Datatype Datatype::compound() { return {.kind = Class::Compound}; }

Datatype Datatype::array_of(Datatype element, std::size_t length) {
  return {.kind = Class::Array,
          .size = element.size * length,
          .dimensions = {length},
          .inner = {std::move(element)}};
}

void Datatype::add_member(std::string name, Datatype type) {
  members.push_back({std::move(name), size, std::move(type)});
  size += members.back().type.size;
}

bool Datatype::is_common_number() const {
  if (kind == Class::Float) return size == 4 || size == 8;
  return kind == Class::Integer && size <= 8 && std::has_single_bit(size);
}

std::string Datatype::description() const {
  switch (kind) {
    case Class::Integer:
      if (!is_common_number()) return base::format("other({}-byte integer)", size);
      return base::format("{}{}", is_signed ? 'i' : 'u', 8 * size);
    case Class::Float:
      if (!is_common_number()) return base::format("other({}-byte float)", size);
      return base::format("f{}", 8 * size);
    case Class::Compound: {
      auto spell = [](const Member& member) {
        return member.name + ": " + member.type.description();
      };
      return "compound{" + listed(members, spell) + "}";
    }
    case Class::Enumeration:
      return "enum[" + listed(names, [](std::string_view name) { return name; }) + "]";
    case Class::Array: {
      auto spell = [](std::uint64_t length) { return std::to_string(length); };
      return base::format("array<{}, {}>", base().description(),
                          base::join(dimensions, "x", spell));
    }
    case Class::String: return variable_length ? "vlen_string" : "string";
    case Class::ObjectReference: return "object_ref";
    case Class::Other: return base::format("other({})", class_name);
  }
  base::unreachable("a datatype has one of the classes");
}

}  // namespace platform::hdf5
