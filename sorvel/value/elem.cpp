#include "sorvel/value/elem.h"

#include <algorithm>
#include <span>
#include <utility>

#include "base/checked.h"
#include "base/depth.h"
#include "base/id.h"
#include "base/text.h"

namespace sorvel::value {

namespace {

using Kind = ElemKind;
using Record = detail::ElemRecord;

constexpr std::size_t index_of(Kind kind) { return static_cast<std::size_t>(kind); }

constexpr std::array<std::string_view, index_of(Kind::Affine) + 1> kind_names = {
    "Real", "Int", "Rational", "Bool", "Vector", "Color",   "Complex", "Site",  "Extent",
    "SO2",  "SO3", "Mat",      "Form", "Metric", "Product", "Sum",     "affine"};

constexpr std::size_t saturated(unsigned __int128 count) {
  return count > SIZE_MAX ? SIZE_MAX : static_cast<std::size_t>(count);
}

constexpr std::size_t binomial(std::size_t n, std::size_t k) {
  if (k > n) return 0;
  unsigned __int128 count = 1;
  for (std::size_t i = 0; i < std::min(k, n - k) && count < SIZE_MAX; ++i) {
    count = count * (n - i) / (i + 1);
  }
  return saturated(count);
}

/// The planes of a fiber that holds no other.
constexpr std::size_t plane_count(Kind kind, std::size_t width, std::size_t rows) {
  switch (kind) {
    case Kind::Rational:
    case Kind::Complex:
    case Kind::SO2: return 2;
    case Kind::Color:
    case Kind::SO3: return 4;
    case Kind::Site:
    case Kind::Extent: return width;
    case Kind::Mat: return base::saturating_mul(rows, width);
    case Kind::Form: return binomial(width, rows);
    case Kind::Metric: return saturated((static_cast<unsigned __int128>(width) + 1) * width / 2);
    case Kind::Real:
    case Kind::Int:
    case Kind::Bool:
    case Kind::Vec:
    case Kind::Product:
    case Kind::Sum:
    case Kind::Affine: return 1;
  }
  std::unreachable();
}

constexpr Record flat_record(Kind kind, std::size_t width = 0, std::size_t rows = 0) {
  return {{}, kind, false, plane_count(kind, width, rows), width, rows};
}

constexpr Record vec_record(const Record* element, std::size_t element_dim, std::size_t width) {
  Record record{{}, Kind::Vec, false, base::saturating_mul(element_dim, width), width, 0, element};
  record.depth = 1;
  return record;
}

/// The static records that `make` gives for 0, 1, 2, …
template <std::size_t count, class Make>
constexpr std::array<Record, count> static_records(Make make) {
  auto pinned = [](Record record) {
    record.is_static = true;
    return record;
  };
  return [&]<std::size_t... i>(std::index_sequence<i...>) {
    return std::array<Record, count>{pinned(make(i))...};
  }
  (std::make_index_sequence<count>());
}

/// Widths below this have static records.
constexpr std::size_t small_widths = 9;
constexpr std::size_t plain_kinds = index_of(Kind::SO3) + 1;

constinit const auto small_sites =
    static_records<small_widths>([](std::size_t width) { return flat_record(Kind::Site, width); });

constinit const auto small_extents = static_records<small_widths>(
    [](std::size_t width) { return flat_record(Kind::Extent, width); });

/// By the kind of the element, and then by width.
constinit const auto small_vectors = static_records<plain_kinds * small_widths>([](std::size_t i) {
  std::size_t kind = i / small_widths;
  return vec_record(detail::plain_fibers.data() + kind, plane_count(static_cast<Kind>(kind), 0, 0),
                    i % small_widths);
});

/// By rows, and then by columns.
constinit const auto small_matrices = static_records<small_widths * small_widths>(
    [](std::size_t i) { return flat_record(Kind::Mat, i % small_widths, i / small_widths); });

template <class Def>
struct DefRecord : Record {
  template <class... Args>
  explicit DefRecord(Kind def_kind, Args&&... args)
      : Record(flat_record(def_kind)), def(std::forward<Args>(args)...) {}

  Def def;
};

template <class Def>
const Def* def_of(const Record* record, Kind kind) {
  return record->kind == kind ? &static_cast<const DefRecord<Def>*>(record)->def : nullptr;
}

std::uint32_t depth_around(std::span<const Field> fields) {
  std::size_t deepest = 0;
  for (const Field& field : fields) deepest = std::max(deepest, field.fiber.depth());
  return static_cast<std::uint32_t>(deepest + 1);
}

/// The first plane of each field when they start at `first`, and then the end of the last.
std::vector<std::size_t> lay_out(std::span<const Field> fields, std::size_t first) {
  std::vector<std::size_t> offsets;
  offsets.reserve(fields.size() + 1);
  offsets.push_back(first);
  for (const Field& field : fields) {
    offsets.push_back(base::saturating_add(offsets.back(), field.fiber.dim()));
  }
  return offsets;
}

std::optional<std::size_t> position_among(std::span<const Field> fields, std::string_view name) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].name == name) return i;
  }
  return std::nullopt;
}

std::string names_of(std::span<const Field> fields) {
  return base::join(fields, ", ", [](const Field& field) { return field.name; });
}

std::string open_form(std::span<const Field> fields, std::string_view separator) {
  auto spell = [](const Field& field) { return field.name + ": " + field.fiber.fmt(); };
  return "(" + base::join(fields, separator, spell) + ")";
}

/// The kind of `plane`, counted from the first plane of `fields`.
Leaf leaf_among(std::span<const Field> fields, std::size_t plane) {
  for (const Field& field : fields) {
    if (plane < field.fiber.dim()) return field.fiber.leaf_at(plane);
    plane -= field.fiber.dim();
  }
  base::unreachable("a plane lies past the end of its fiber");
}

std::size_t hash_fields(std::size_t seed, std::span<const Field> fields) {
  for (const Field& field : fields) {
    seed = base::hash_combine(seed, std::hash<std::string>()(field.name));
    seed = base::hash_combine(seed, field.fiber.hash());
  }
  return seed;
}

bool all_fields(const ProductDef& product, bool (Elem::*holds)() const) {
  return std::all_of(product.fields.begin(), product.fields.end(),
                     [holds](const Field& field) { return (field.fiber.*holds)(); });
}

/// `fiber` with another fiber inside its Vec layers.
Elem with_leaf(const Elem& fiber, const Elem& leaf) {
  return fiber.is(Kind::Vec) ? Elem::vec_of(with_leaf(fiber.element(), leaf), fiber.width()) : leaf;
}

}  // namespace

// The entries of the kinds that take parameters are never handed out.
constinit const std::array<Record, plain_kinds> detail::plain_fibers =
    static_records<plain_kinds>([](std::size_t kind) { return flat_record(Kind(kind)); });

void Elem::release() {
  if (!record_->release()) return;
  switch (kind()) {
    case Kind::Product: delete static_cast<const DefRecord<ProductDef>*>(record_); return;
    case Kind::Sum: delete static_cast<const DefRecord<SumDef>*>(record_); return;
    case Kind::Affine: delete static_cast<const DefRecord<AffineDef>*>(record_); return;
    case Kind::Real:
    case Kind::Int:
    case Kind::Rational:
    case Kind::Bool:
    case Kind::Vec:
    case Kind::Color:
    case Kind::Complex:
    case Kind::Site:
    case Kind::Extent:
    case Kind::SO2:
    case Kind::SO3:
    case Kind::Mat:
    case Kind::Form:
    case Kind::Metric:
      Elem released(is(Kind::Vec) ? record_->element : plain(Kind::Real));
      delete record_;
  }
}

Elem Elem::of(Leaf leaf) {
  return leaf == Leaf::Real ? real() : leaf == Leaf::Int ? integer() : boolean();
}

Elem Elem::vec_of(const Elem& element, std::size_t width) {
  std::size_t kind = index_of(element.kind());
  if (width < small_widths && kind < plain_kinds && element.record_ == plain(element.kind())) {
    return Elem(&small_vectors[kind * small_widths + width]);
  }
  auto* record = new Record(vec_record(element.record_, element.dim(), width));
  record->depth += element.depth();
  if (!element.record_->is_static) element.record_->retain();
  return Elem(record);
}

Elem Elem::site(std::size_t width) {
  if (width < small_widths) return Elem(&small_sites[width]);
  return Elem(new Record(flat_record(Kind::Site, width)));
}

Elem Elem::extent(std::size_t width) {
  if (width < small_widths) return Elem(&small_extents[width]);
  return Elem(new Record(flat_record(Kind::Extent, width)));
}

Elem Elem::mat(std::size_t rows, std::size_t columns) {
  if (rows < small_widths && columns < small_widths) {
    return Elem(&small_matrices[rows * small_widths + columns]);
  }
  return Elem(new Record(flat_record(Kind::Mat, columns, rows)));
}

Elem Elem::form(std::size_t degree, std::size_t dimension) {
  return Elem(new Record(flat_record(Kind::Form, dimension, degree)));
}

Elem Elem::metric(std::size_t dimension) {
  return Elem(new Record(flat_record(Kind::Metric, dimension, dimension)));
}

Elem Elem::product(std::string name, std::string ctor, std::vector<Field> fields) {
  auto* record =
      new DefRecord<ProductDef>(Kind::Product, std::move(name), std::move(ctor), std::move(fields));
  record->dim = record->def.offset(record->def.fields.size());
  record->depth = depth_around(record->def.fields);
  return Elem(record);
}

Elem Elem::sum(std::string name, std::string ctor, std::vector<Field> variants) {
  auto* record =
      new DefRecord<SumDef>(Kind::Sum, std::move(name), std::move(ctor), std::move(variants));
  record->dim = record->def.offset(record->def.variants.size());
  record->depth = depth_around(record->def.variants);
  return Elem(record);
}

Elem Elem::affine_over(const Elem& module, std::string name, std::string ctor) {
  if (module.is(Kind::Extent)) return site(module.width());
  auto* record =
      new DefRecord<AffineDef>(Kind::Affine, AffineDef{std::move(name), std::move(ctor), module});
  record->dim = module.dim();
  record->depth = module.record_->depth + 1;
  return Elem(record);
}

const ProductDef* Elem::product_def() const { return def_of<ProductDef>(record_, Kind::Product); }
const SumDef* Elem::sum_def() const { return def_of<SumDef>(record_, Kind::Sum); }
const AffineDef* Elem::affine_def() const { return def_of<AffineDef>(record_, Kind::Affine); }

std::vector<Leaf> Elem::leaves() const {
  std::vector<Leaf> kinds(dim());
  for (std::size_t plane = 0; plane < kinds.size(); ++plane) kinds[plane] = leaf_at(plane);
  return kinds;
}

Leaf Elem::leaf_at(std::size_t plane) const {
  switch (kind()) {
    case Kind::Int:
    case Kind::Rational:
    case Kind::Site:
    case Kind::Extent: return Leaf::Int;
    case Kind::Bool: return Leaf::Bool;
    case Kind::Vec:
      return is_vec_of(Kind::Real) ? Leaf::Real : element().leaf_at(plane % record_->element->dim);
    case Kind::Product: return leaf_among(product_def()->fields, plane);
    case Kind::Sum: return plane == 0 ? Leaf::Int : leaf_among(sum_def()->variants, plane - 1);
    case Kind::Affine: return affine_def()->module.leaf_at(plane);
    case Kind::Real:
    case Kind::Color:
    case Kind::Complex:
    case Kind::SO2:
    case Kind::SO3:
    case Kind::Mat:
    case Kind::Form:
    case Kind::Metric: return Leaf::Real;
  }
  std::unreachable();
}

Elem Elem::leaf() const {
  const Record* inner = record_;
  while (inner->kind == Kind::Vec) inner = inner->element;
  return shared(inner);
}

bool Elem::has_keys() const {
  if (const AffineDef* affine = affine_def()) return affine->module.has_keys();
  return !(is_scalar() || is(Kind::SO2) || is(Kind::SO3) || is(Kind::Form) || is(Kind::Sum));
}

bool Elem::ordered_components() const {
  switch (kind()) {
    case Kind::Real:
    case Kind::Int:
    case Kind::Site:
    case Kind::Extent: return true;
    case Kind::Vec: return element().ordered_components();
    case Kind::Product: return all_fields(*product_def(), &Elem::ordered_components);
    case Kind::Affine: return affine_def()->module.ordered_components();
    case Kind::Rational:
    case Kind::Bool:
    case Kind::Color:
    case Kind::Complex:
    case Kind::SO2:
    case Kind::SO3:
    case Kind::Mat:
    case Kind::Form:
    case Kind::Metric:
    case Kind::Sum: return false;
  }
  std::unreachable();
}

bool Elem::is_module() const {
  if (const ProductDef* product = product_def()) return all_fields(*product, &Elem::is_module);
  return is(Kind::Real) || is(Kind::Int) || is(Kind::Extent) || is_vec_of(Kind::Real);
}

std::optional<Elem> Elem::affine_module() const {
  if (is(Kind::Site)) return extent(width());
  if (const AffineDef* affine = affine_def()) return affine->module;
  return std::nullopt;
}

Elem Elem::realified() const {
  Kind inner = leaf().kind();
  return inner == Kind::Int || inner == Kind::Rational ? with_leaf(*this, real()) : *this;
}

Elem Elem::rationalized() const {
  return leaf().is(Kind::Int) ? with_leaf(*this, rational()) : *this;
}

Elem Elem::complexified() const {
  Kind inner = leaf().kind();
  return inner == Kind::Real || inner == Kind::Int ? with_leaf(*this, complex()) : *this;
}

std::string Elem::fmt() const {
  std::string_view word = kind_names[index_of(kind())];
  switch (kind()) {
    case Kind::Vec: return base::format("{}<{}, {}>", word, element().fmt(), width());
    case Kind::Site:
    case Kind::Extent:
    case Kind::Metric: return base::format("{}<{}>", word, width());
    case Kind::Mat: return base::format("{}<{}, {}>", word, rows(), columns());
    case Kind::Form:
      if (degree() == 1) return base::format("Covector<Real, {}>", dimension());
      return base::format("{}<{}, {}>", word, degree(), dimension());
    case Kind::Product: {
      const ProductDef& def = *product_def();
      return def.name.empty() ? open_form(def.fields, ", ") : def.name;
    }
    case Kind::Sum: {
      const SumDef& def = *sum_def();
      return def.name.empty() ? open_form(def.variants, " | ") : def.name;
    }
    case Kind::Affine: {
      const AffineDef& def = *affine_def();
      return def.name.empty() ? base::format("{} {}", word, def.module.fmt()) : def.name;
    }
    case Kind::Real:
    case Kind::Int:
    case Kind::Rational:
    case Kind::Bool:
    case Kind::Color:
    case Kind::Complex:
    case Kind::SO2:
    case Kind::SO3: return std::string(word);
  }
  std::unreachable();
}

bool Elem::same_structure(const Elem& other) const {
  switch (kind()) {
    case Kind::Vec: return width() == other.width() && element() == other.element();
    case Kind::Product: return *product_def() == *other.product_def();
    case Kind::Sum: return *sum_def() == *other.sum_def();
    case Kind::Affine: return *affine_def() == *other.affine_def();
    case Kind::Real:
    case Kind::Int:
    case Kind::Rational:
    case Kind::Bool:
    case Kind::Color:
    case Kind::Complex:
    case Kind::Site:
    case Kind::Extent:
    case Kind::SO2:
    case Kind::SO3:
    case Kind::Mat:
    case Kind::Form:
    case Kind::Metric: return rows() == other.rows() && columns() == other.columns();
  }
  std::unreachable();
}

std::size_t Elem::hash() const {
  std::size_t seed = base::hash_combine(index_of(kind()), width() << 8);
  switch (kind()) {
    case Kind::Vec: return base::hash_combine(seed, element().hash());
    case Kind::Product: return hash_fields(seed, product_def()->fields);
    case Kind::Sum: return hash_fields(seed, sum_def()->variants);
    case Kind::Affine: return base::hash_combine(seed, affine_def()->module.hash());
    case Kind::Real:
    case Kind::Int:
    case Kind::Rational:
    case Kind::Bool:
    case Kind::Color:
    case Kind::Complex:
    case Kind::Site:
    case Kind::Extent:
    case Kind::SO2:
    case Kind::SO3:
    case Kind::Mat:
    case Kind::Form:
    case Kind::Metric: return base::hash_combine(seed, rows());
  }
  std::unreachable();
}

ProductDef::ProductDef(std::string name, std::string ctor, std::vector<Field> fields)
    : name(std::move(name)),
      ctor(std::move(ctor)),
      fields(std::move(fields)),
      offsets_(lay_out(this->fields, 0)) {}

std::optional<std::size_t> ProductDef::position(std::string_view field) const {
  return position_among(fields, field);
}

std::string ProductDef::names() const { return names_of(fields); }

SumDef::SumDef(std::string name, std::string ctor, std::vector<Field> variants)
    : name(std::move(name)),
      ctor(std::move(ctor)),
      variants(std::move(variants)),
      offsets_(lay_out(this->variants, 1)) {}

std::optional<SumDef::Variant> SumDef::variant(std::string_view variant_name) const {
  std::optional<std::size_t> index = position_among(variants, variant_name);
  if (!index) return std::nullopt;
  return Variant{*index, variants[*index].fiber};
}

std::string SumDef::names() const { return names_of(variants); }

Elem SumDef::as_product() const {
  std::vector<Field> fields = {{"tag", Elem::integer()}};
  fields.insert(fields.end(), variants.begin(), variants.end());
  return Elem::product("", "", std::move(fields));
}

Result<Elem> within_depth(Elem fiber) {
  if (fiber.depth() <= base::nesting_limit) return fiber;
  return base::Failure(base::too_deep("this fiber", base::nesting_limit));
}

const Elem& camera_fiber() {
  // Never destroyed, since other threads may still read it while the process exits.
  static const Elem* camera = new Elem(Elem::product("Camera", "Camera",
                                                     {{"focus", Elem::vec_of(Elem::real(), 3)},
                                                      {"pose", Elem::so3()},
                                                      {"distance", Elem::real()}}));
  return *camera;
}

// Where a component key reads in a fiber, and the sentences for the keys that read nothing.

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
