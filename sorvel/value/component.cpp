// Where a component key reads in a fiber, and the sentences for the keys that read nothing.
#include <algorithm>

#include "base/checked.h"
#include "sorvel/value/elem.h"

namespace sorvel::value {
namespace {

/// The component among `names`, each of which is one plane of `part`.
std::optional<Component> named_plane(const CompKey& key, const Elem& part,
                                     std::initializer_list<std::string_view> names) {
  if (!key.name()) return std::nullopt;
  const std::string_view* found = std::find(names.begin(), names.end(), *key.name());
  if (found == names.end()) return std::nullopt;
  return Component{part, static_cast<std::size_t>(found - names.begin())};
}

Result<Component> of_rational(const Elem& fiber, const CompKey& key) {
  if (auto part = named_plane(key, Elem::integer(), {"num", "den"})) return *part;
  return base::fail(
      "a component of a {} must be named `num` or `den` (a fraction's numerator and denominator); "
      "this key states `{}`",
      fiber.fmt(), key.spelling());
}

Result<Component> of_complex(const Elem& fiber, const CompKey& key) {
  if (auto part = named_plane(key, Elem::real(), {"re", "im"})) return *part;
  return base::fail(
      "a component of a {} must be named `re` or `im` (the real and imaginary parts carry the "
      "mathematics' own names); this key states `{}`",
      fiber.fmt(), key.spelling());
}

Result<Component> of_color(const Elem& fiber, const CompKey& key) {
  if (auto part = named_plane(key, Elem::real(), {"r", "g", "b", "a"})) return *part;
  if (key.name()) {
    return base::fail(
        "a component of a {} must be named `r`, `g`, `b` or `a` (the three chromatic channels of "
        "the encoded sRGB chart, then alpha); this key states `{}`",
        fiber.fmt(), key.spelling());
  }
  return base::fail(
      "a component of a {} must be named `r`, `g`, `b` or `a`; this key states the position `{}`",
      fiber.fmt(), key.spelling());
}

Result<const CompKey::Positions*> positions_of(const Elem& fiber, const CompKey& key) {
  if (key.positions()) return key.positions();
  return base::fail(
      "a component of a {} must be named by its position, counted from 0 (the fiber's coordinates "
      "carry no names); this key states `{}` — write `0 of v` for the first component",
      fiber.fmt(), key.spelling());
}

Result<Component> of_sequence(const Elem& fiber, const Elem& part, const CompKey& key) {
  const CompKey::Positions& positions = *TRY(positions_of(fiber, key));
  if (positions.size() != 1) {
    return base::fail(
        "a component of a {} must state one position (the fiber carries one index); this key "
        "states {}",
        fiber.fmt(), positions.size());
  }
  if (positions[0] >= fiber.width()) {
    return base::fail(
        "a component of a {} must state a position below {} (the fiber's width counts its "
        "components); this key states {}",
        fiber.fmt(), fiber.width(), positions[0]);
  }
  return Component{part, base::saturating_mul(positions[0], part.dim())};
}

Result<Component> of_table(const Elem& fiber, const CompKey& key) {
  const CompKey::Positions& positions = *TRY(positions_of(fiber, key));
  if (positions.size() != 2) {
    return base::fail(
        "an entry of a {} must be named by its pair of positions, `(i, j)`; this key states {} of "
        "them",
        fiber.fmt(), positions.size());
  }
  std::size_t row = positions[0];
  std::size_t column = positions[1];
  if (row >= fiber.rows() || column >= fiber.columns()) {
    return base::fail(
        "an entry of a {} must state a row below {} and a column below {}; this key states ({}, "
        "{})",
        fiber.fmt(), fiber.rows(), fiber.columns(), row, column);
  }
  if (fiber.is(ElemKind::Mat)) return Component{Elem::real(), row * fiber.columns() + column};

  if (row > column) std::swap(row, column);
  std::size_t row_start = row * (2 * fiber.dimension() - row + 1) / 2;
  return Component{Elem::real(), row_start + (column - row)};
}

Result<Component> of_product(const Elem& fiber, const CompKey& key) {
  const ProductDef& product = *fiber.product_def();
  if (!key.name()) {
    return base::fail(
        "a component of a {} must be named (a declared product fiber's components carry names); "
        "this key states the position `{}` — its components are {}",
        fiber.fmt(), key.spelling(), product.names());
  }
  if (auto i = product.position(*key.name())) {
    return Component{product.fields[*i].fiber, product.offset(*i)};
  }
  return base::fail(
      "a component of a {} must be one of its own (a product fiber's components are its "
      "identity); this key states `{}` — its components are {}",
      fiber.fmt(), key.spelling(), product.names());
}

Result<Component> of_affine(const Elem& fiber, const CompKey& key) {
  const Elem& displacement = fiber.affine_def()->module;
  if (!displacement.is(ElemKind::Real) && !displacement.is(ElemKind::Int)) {
    return displacement.component(key);
  }
  if (key == CompKey::at({0})) return Component{displacement, 0};
  return base::fail(
      "a component of a {} must be its one coordinate, `0 of p`, which reads the {} the point "
      "stands at; this key states `{}`",
      fiber.fmt(), displacement.fmt(), key.spelling());
}

}  // namespace

Result<Component> Elem::component(const CompKey& key) const {
  switch (kind()) {
    case Kind::Real:
    case Kind::Int:
    case Kind::Bool:
      return base::fail(
          "a component read must stand on a fiber that has components; this value's fiber is {}, "
          "which holds one number",
          fmt());
    case Kind::Rational: return of_rational(*this, key);
    case Kind::Complex: return of_complex(*this, key);
    case Kind::Color: return of_color(*this, key);
    case Kind::Vec: return of_sequence(*this, element(), key);
    case Kind::Site:
    case Kind::Extent: return of_sequence(*this, integer(), key);
    case Kind::Mat:
    case Kind::Metric: return of_table(*this, key);
    case Kind::Product: return of_product(*this, key);
    case Kind::Affine: return of_affine(*this, key);
    case Kind::SO2:
    case Kind::SO3:
      return base::fail(
          "{} states no components (the stored pair and quaternion are charts); this key reads "
          "one — `log` reads the algebra's coordinates",
          fmt());
    case Kind::Form:
      return base::fail(
          "{} states no components (its basis order is a convention no document has written); "
          "this key reads one — `@` pairs a form with a vector",
          fmt());
    case Kind::Sum:
      return base::fail(
          "a variant of a {} must be read by `match`, which states an arm per variant (which "
          "variant a sum holds is data); this key states `{}` — its variants are {}",
          fmt(), key.spelling(), sum_def()->names());
  }
  base::unreachable("a fiber has no such kind");
}

}  // namespace sorvel::value
