// The values of the language: what bindings give, ports hold and builtins take.
#pragma once

#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "sorvel/value/array.h"
#include "sorvel/value/shared.h"
#include "sorvel/value/space.h"

namespace sorvel::value {

class MapVal;    // map.h
struct ViewVal;  // view.h

enum class ValueKind : std::uint8_t {
  Int,
  Real,
  Bool,
  Str,
  Array,  ///< A field, or one site of any fiber but Real, Int and Bool.
  Range,
  Rel,
  List,
  Frame,
  Map,
  View,
  Absent,  ///< Nothing was given, as in a slot that is left out.
  None,    ///< The language's `none`.
};

struct Range {
  std::int64_t start = 0;
  std::int64_t end = 0;
  bool inclusive = false;

  bool operator==(const Range&) const = default;
};

/// An interval of data coordinates, in the order in which an axis runs.
struct Frame {
  double lo = 0;
  double hi = 0;

  bool operator==(const Frame&) const = default;
};

/// A tag and one word: a number or a truth, or else an immutable body that copies share. A copy
/// never allocates, and any thread may read a value.
class Value {
 public:
  using Kind = ValueKind;
  using List = std::vector<Value>;

  /// Absent, as is a value that was moved from.
  Value() = default;
  Value(const Value& other) : kind_(other.kind_), word_(other.word_) {
    if (has_body()) word_.body->retain();
  }
  Value(Value&& other) noexcept
      : kind_(std::exchange(other.kind_, Kind::Absent)), word_(other.word_) {}
  Value& operator=(Value other) noexcept {
    std::swap(kind_, other.kind_);
    std::swap(word_, other.word_);
    return *this;
  }
  ~Value() {
    if (has_body() && word_.body->release()) destroy(kind_, word_.body);
  }

  static Value integer(std::int64_t n) { return {Kind::Int, {.integer = n}}; }
  static Value real(double x) { return {Kind::Real, {.real = x}}; }
  static Value boolean(bool truth) { return {Kind::Bool, {.integer = truth}}; }
  static Value absent() { return {}; }
  static Value none() { return {Kind::None, {}}; }
  static Value scalar(Sample sample);
  static Value str(std::string text);
  static Value range(std::int64_t start, std::int64_t end, bool inclusive = false);
  static Value rel(Rel mark);
  static Value frame(double lo, double hi);

  /// Where a document chose the contents, pass the result through `within_depth`.
  static Value list(List items);
  static Value map(MapVal map);
  static Value view(ViewVal view);

  /// A single site of Real, Int or Bool becomes the plain value.
  static Value array(ArrayData data);
  static Value array(ArrayRef data);

  /// Site `site` of `field`, as `array` would give it.
  static Value site_of(const ArrayData& field, std::size_t site);

  /// Single sites and a field of rank 1, all at the compute width.
  static Value color(double r, double g, double b) { return color_rgba(r, g, b, 1.0); }
  static Value color_rgba(double r, double g, double b, double a);
  static Value complex(double re, double im);
  static Value vecr(std::span<const double> components);
  static Value series(std::vector<double> values);

  /// What a control's binder reads: an anonymous product of the named measurements. One that is no
  /// number, truth or single site is left out.
  static Value gesture(std::vector<std::pair<std::string, Value>> measurements);

  Kind kind() const { return kind_; }
  bool is(Kind kind) const { return kind_ == kind; }
  bool is_int() const { return is(Kind::Int); }
  bool is_real() const { return is(Kind::Real); }
  bool is_number() const { return is_int() || is_real(); }
  bool is_bool() const { return is(Kind::Bool); }
  bool is_str() const { return is(Kind::Str); }
  bool is_array() const { return is(Kind::Array); }
  bool is_range() const { return is(Kind::Range); }
  bool is_rel() const { return is(Kind::Rel); }
  bool is_list() const { return is(Kind::List); }
  bool is_frame() const { return is(Kind::Frame); }
  bool is_map() const { return is(Kind::Map); }
  bool is_view() const { return is(Kind::View); }
  bool is_absent() const { return is(Kind::Absent); }
  bool is_none() const { return is(Kind::None); }

  /// The payload of a value that is known to be of that kind. Nothing is converted, and a reference
  /// is good while any copy of the value lives.
  std::int64_t as_int() const { return word(Kind::Int).integer; }
  double as_real() const { return word(Kind::Real).real; }
  bool as_bool() const { return word(Kind::Bool).integer != 0; }
  const std::string& as_str() const { return content<std::string>(Kind::Str); }
  const ArrayData& as_array() const { return content<ArrayData>(Kind::Array); }
  const Range& as_range() const { return content<Range>(Kind::Range); }
  const Rel& as_rel() const { return content<Rel>(Kind::Rel); }
  const List& as_list() const { return content<List>(Kind::List); }
  const Frame& as_frame() const { return content<Frame>(Kind::Frame); }
  const MapVal& as_map() const;
  const ViewVal& as_view() const;

  /// The payload, or null for a value of another kind.
  const std::string* if_str() const { return is_str() ? &as_str() : nullptr; }
  const ArrayData* if_array() const { return is_array() ? &as_array() : nullptr; }
  const Range* if_range() const { return is_range() ? &as_range() : nullptr; }
  const Rel* if_rel() const { return is_rel() ? &as_rel() : nullptr; }
  const List* if_list() const { return is_list() ? &as_list() : nullptr; }
  const Frame* if_frame() const { return is_frame() ? &as_frame() : nullptr; }
  const MapVal* if_map() const { return is_map() ? &as_map() : nullptr; }
  const ViewVal* if_view() const { return is_view() ? &as_view() : nullptr; }

  /// The fiber at each site: that of a plain number or truth, or an array's own; nothing for any
  /// other value.
  std::optional<Elem> site_fiber() const {
    if (is_array()) return as_array().elem();
    if (is_int()) return Elem::integer();
    if (is_real()) return Elem::real();
    if (is_bool()) return Elem::boolean();
    return std::nullopt;
  }

  /// The array of rank 0 whose fiber is of that kind, or null for any other value.
  const ArrayData* if_site(ElemKind fiber) const {
    const ArrayData* data = if_array();
    return data && data->rank() == 0 && data->elem().is(fiber) ? data : nullptr;
  }

  /// Another holder of this Array's body.
  ArrayRef array_ref() const;

  /// Whether no other value holds the body.
  bool is_unique() const { return !has_body() || word_.body->is_unique(); }
  /// How many values hold the body; one for a value that has none.
  std::uint32_t holders() const { return has_body() ? word_.body->holders() : 1; }

  /// Whether both hold one body, or the same bits. Unlike `==` it reads nothing.
  bool is_same(const Value& other) const {
    if (kind_ != other.kind_) return false;
    return is_absent() || is_none() ||
           std::bit_cast<std::uint64_t>(word_) == std::bit_cast<std::uint64_t>(other.word_);
  }

  /// The payload of a value of that kind: moved out when `is_unique`, and copied otherwise.
  std::string into_str() &&;
  ArrayData into_array() &&;
  List into_list() &&;

  /// How many Lists, Maps and views lie one inside another here.
  std::size_t depth() const { return has_body() ? word_.body->depth : 0; }

  /// The entry of a Map, or a sentence: this is no Map, it lacks the key, or the read failed.
  Result<Value> entry(std::string_view key) const;

  /// The text on one line, with long Lists and fields cut short: `[1, 2]`, `vec(1.0, 0.0)`.
  std::string fmt() const;

  /// A short readout, which never reads a Map's entries: `n=3 [-1.0, 3.0]`.
  std::string preview() const;

  /// What a refusal calls the value: `Int`, `List (n=3)`, `Array<Real, 2> (3x4)`.
  std::string type_name() const;

  /// An exact and deterministic text, fit to be a key: values that differ have different texts.
  std::string debug() const;

  /// Only values of one kind are equal, and NaN equals nothing. It may read a Map's entries.
  friend bool operator==(const Value& a, const Value& b);

 private:
  union Word {
    std::int64_t integer;
    double real;
    Counted* body;
  };

  Value(Kind kind, Word word) : kind_(kind), word_(word) {}

  template <class T>
  static Value boxed(Kind kind, T&& content, std::size_t depth = 0);
  static void destroy(Kind kind, Counted* body);

  bool has_body() const { return kind_ >= Kind::Str && kind_ <= Kind::View; }

  const Word& word([[maybe_unused]] Kind kind) const {
    assert(is(kind));
    return word_;
  }

  template <class T>
  T& content(Kind kind) const {
    return static_cast<Body<T>*>(word(kind).body)->content;
  }

  template <class T>
  T take(Kind kind);

  Kind kind_ = Kind::Absent;
  Word word_{};
};

/// An Int or a Real as a double.
inline std::optional<double> as_f64(const Value& value) {
  if (value.is_real()) return value.as_real();
  if (value.is_int()) return static_cast<double>(value.as_int());
  return std::nullopt;
}

/// The depth rule for values. Whoever builds a List, a Map or a view from others that a document
/// gave passes it through here, and every walk over values may then recurse freely.
Result<Value> within_depth(Value value);

}  // namespace sorvel::value
