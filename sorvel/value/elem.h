// Fibers: what one site of a field holds, and how that is laid out in planes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "sorvel/syntax/component_key.h"
#include "sorvel/value/shared.h"

namespace sorvel::value {

/// The scalar kind of one plane.
enum class Leaf : std::uint8_t { Real, Int, Bool };

/// Each kind says which planes it has, in order.
enum class ElemKind : std::uint8_t {
  Real,
  Int,
  Rational,  ///< Two Ints: numerator, denominator.
  Bool,
  Vec,      ///< The element's planes, once for each component.
  Color,    ///< Four Reals: linear r, g, b, then alpha.
  Complex,  ///< Two Reals: re, im.
  Site,     ///< An Int for each axis: a point of an index space.
  Extent,   ///< An Int for each axis: a displacement between sites.
  SO2,      ///< Two Reals: cosine, sine.
  SO3,      ///< Four Reals: the quaternion w, x, y, z.
  Mat,      ///< Reals, row by row.
  Form,     ///< binomial(dimension, degree) Reals.
  Metric,   ///< Reals: the upper triangle, row by row.
  Product,  ///< The planes of each field.
  Sum,      ///< An Int, the index of the variant held; then the planes of every variant.
  Affine,   ///< The planes of its module.
};

struct Field;
struct Component;
class ProductDef;
class SumDef;
struct AffineDef;

namespace detail {

struct ElemRecord : Counted {
  ElemKind kind = ElemKind::Real;
  bool is_static = false;  ///< Lives for ever, and its count is never touched.
  std::size_t dim = 0;
  std::size_t width = 0;  ///< Also the columns of a matrix and the dimension of a form or metric.
  std::size_t rows = 0;   ///< Also the degree of a form.
  const ElemRecord* element = nullptr;
};

/// The fibers without parameters, by kind.
extern const std::array<ElemRecord, static_cast<std::size_t>(ElemKind::SO3) + 1> plain_fibers;

}  // namespace detail

/// A fiber: one word, cheap to copy. The scalar fibers and small vectors, sites and extents are
/// static, so making or copying them neither allocates nor counts.
class Elem {
 public:
  using Kind = ElemKind;

  /// Real.
  Elem() : record_(plain(Kind::Real)) {}
  Elem(const Elem& other) : Elem(shared(other.record_)) {}
  Elem(Elem&& other) noexcept : record_(std::exchange(other.record_, plain(Kind::Real))) {}
  Elem& operator=(Elem other) noexcept {
    std::swap(record_, other.record_);
    return *this;
  }
  ~Elem() {
    if (!record_->is_static) release();
  }

  static Elem real() { return Elem(plain(Kind::Real)); }
  static Elem integer() { return Elem(plain(Kind::Int)); }
  static Elem rational() { return Elem(plain(Kind::Rational)); }
  static Elem boolean() { return Elem(plain(Kind::Bool)); }
  static Elem color() { return Elem(plain(Kind::Color)); }
  static Elem complex() { return Elem(plain(Kind::Complex)); }
  static Elem so2() { return Elem(plain(Kind::SO2)); }
  static Elem so3() { return Elem(plain(Kind::SO3)); }
  static Elem of(Leaf leaf);
  static Elem vec_of(const Elem& element, std::size_t width);
  static Elem site(std::size_t width);
  static Elem extent(std::size_t width);
  static Elem mat(std::size_t rows, std::size_t columns);
  static Elem form(std::size_t degree, std::size_t dimension);
  static Elem metric(std::size_t dimension);

  /// An anonymous product or sum has an empty `name` and `ctor`.
  static Elem product(std::string name, std::string ctor, std::vector<Field> fields);
  static Elem sum(std::string name, std::string ctor, std::vector<Field> variants);

  /// The points over `module`. Those over an Extent are the Site of its width, without the names.
  static Elem affine_over(const Elem& module, std::string name, std::string ctor);

  Kind kind() const { return record_->kind; }
  bool is(Kind kind) const { return record_->kind == kind; }

  /// Real, Int or Bool: a fiber whose single site is a plain value.
  bool is_scalar() const { return is(Kind::Real) || is(Kind::Int) || is(Kind::Bool); }

  /// A Vec whose element is of that kind.
  bool is_vec_of(Kind element) const { return is(Kind::Vec) && record_->element->kind == element; }

  /// Of a Vec, Site or Extent.
  std::size_t width() const { return record_->width; }
  /// Of a Vec.
  Elem element() const { return shared(record_->element); }
  /// Of a Mat or a Metric.
  std::size_t rows() const { return record_->rows; }
  std::size_t columns() const { return record_->width; }
  /// Of a Form.
  std::size_t degree() const { return record_->rows; }
  /// Of a Form or a Metric.
  std::size_t dimension() const { return record_->width; }

  /// Null for a fiber of another kind. A definition lives as long as any copy of its fiber.
  const ProductDef* product_def() const;
  const SumDef* sum_def() const;
  const AffineDef* affine_def() const;

  /// The number of planes. It saturates, so test it before asking for `leaves` of a written width.
  std::size_t dim() const { return record_->dim; }

  /// The kind of each plane.
  std::vector<Leaf> leaves() const;

  /// The kind of one plane below `dim`, without building the list.
  Leaf leaf_at(std::size_t plane) const;

  /// The fiber inside all Vec layers.
  Elem leaf() const;

  /// How many fibers lie one inside another here; 0 for one that holds no other.
  std::size_t depth() const { return record_->depth; }

  /// Whether some component key reads into this fiber.
  bool has_keys() const;

  /// Whether every component is a Real or an Int that may be compared on its own.
  bool ordered_components() const;

  /// Whether this can be the displacements of an affine fiber.
  bool is_module() const;

  /// The displacements of a Site or an Affine fiber.
  std::optional<Elem> affine_module() const;

  /// These change the fiber inside Vec layers, and leave every other as it is.
  Elem realified() const;     ///< Int and Rational become Real.
  Elem rationalized() const;  ///< Int becomes Rational.
  Elem complexified() const;  ///< Real and Int become Complex.

  /// Where `key` reads, or the sentence that says why it reads nothing.
  Result<Component> component(const CompKey& key) const;

  /// As documents write the type: `Vector<Real, 3>`, `Body`, `(x: Real, y: Real)`.
  std::string fmt() const;

  /// Structural: declared names and constructor names take no part, in either of these.
  friend bool operator==(const Elem& a, const Elem& b) {
    return a.record_ == b.record_ || (a.kind() == b.kind() && a.same_structure(b));
  }
  std::size_t hash() const;

  /// Nominal: of one structure and named alike, as two fibers of one shape declared apart are not.
  friend bool same_fiber(const Elem& a, const Elem& b) { return a == b && a.fmt() == b.fmt(); }

 private:
  using Record = detail::ElemRecord;

  /// Takes over one count of `record`.
  explicit Elem(const Record* record) : record_(record) {}

  static const Record* plain(Kind kind) {
    return &detail::plain_fibers[static_cast<std::size_t>(kind)];
  }

  static Elem shared(const Record* record) {
    if (!record->is_static) record->retain();
    return Elem(record);
  }

  void release();
  bool same_structure(const Elem& other) const;

  const Record* record_;
};

/// A field of a product, or a variant of a sum with its payload.
struct Field {
  std::string name;
  Elem fiber;

  bool operator==(const Field&) const = default;
};

struct Component {
  Elem fiber;
  std::size_t offset;  ///< Its first plane among those of the site.
};

class ProductDef {
 public:
  ProductDef(std::string name, std::string ctor, std::vector<Field> fields);

  const std::string name;
  const std::string ctor;
  const std::vector<Field> fields;

  /// The first plane of field `i`; one past the last field gives the number of planes.
  std::size_t offset(std::size_t i) const { return offsets_[i]; }

  /// The index of the first field of that name.
  std::optional<std::size_t> position(std::string_view field) const;

  /// `x, y`
  std::string names() const;

  bool operator==(const ProductDef& other) const { return fields == other.fields; }

 private:
  std::vector<std::size_t> offsets_;
};

/// A site holds the planes of every variant, with zeros in those of the variants it is not.
class SumDef {
 public:
  struct Variant {
    std::size_t index;
    Elem payload;
  };

  SumDef(std::string name, std::string ctor, std::vector<Field> variants);

  const std::string name;
  const std::string ctor;
  const std::vector<Field> variants;

  /// The first plane of variant `i`; one past the last variant gives the number of planes.
  std::size_t offset(std::size_t i) const { return offsets_[i]; }

  /// The first variant of that name.
  std::optional<Variant> variant(std::string_view variant_name) const;

  /// `Disc, Box`
  std::string names() const;

  /// The anonymous product with the same planes: `tag`, then the variants.
  Elem as_product() const;

  bool operator==(const SumDef& other) const { return variants == other.variants; }

 private:
  std::vector<std::size_t> offsets_;
};

struct AffineDef {
  std::string name;
  std::string ctor;
  Elem module;

  bool operator==(const AffineDef& other) const { return module == other.module; }
};

/// The depth rule for fibers. Whoever builds one from others that a document gave passes it
/// through here, and every walk over fibers may then recurse freely.
Result<Elem> within_depth(Elem fiber);

/// The product `Camera = (focus: Vector<Real, 3>, pose: SO3, distance: Real)`.
const Elem& camera_fiber();

}  // namespace sorvel::value
