#include "sorvel/value/value.h"

#include <algorithm>

#include "base/depth.h"
#include "sorvel/value/map.h"
#include "sorvel/value/view.h"

namespace sorvel::value {

static_assert(sizeof(Value) == 16);

namespace {

template <class T>
void destroy_as(Counted* body) {
  delete static_cast<Body<T>*>(body);
}

bool is_plain(const ArrayData& data) { return data.rank() == 0 && data.elem().is_scalar(); }

}  // namespace

template <class T>
Value Value::boxed(Kind kind, T&& content, std::size_t depth) {
  auto* body = new Body<T>(std::in_place, std::forward<T>(content));
  body->depth = static_cast<std::uint32_t>(depth);
  return {kind, {.body = body}};
}

void Value::destroy(Kind kind, Counted* body) {
  switch (kind) {
    case Kind::Str: return destroy_as<std::string>(body);
    case Kind::Array: return destroy_as<ArrayData>(body);
    case Kind::Range: return destroy_as<Range>(body);
    case Kind::Rel: return destroy_as<Rel>(body);
    case Kind::List: return destroy_as<List>(body);
    case Kind::Frame: return destroy_as<Frame>(body);
    case Kind::Map: return destroy_as<MapVal>(body);
    case Kind::View: return destroy_as<ViewVal>(body);
    default: base::unreachable("a value of this kind has no body");
  }
}

Value Value::scalar(Sample sample) {
  if (sample.leaf() == Leaf::Real) return real(sample.as_real());
  return sample.leaf() == Leaf::Int ? integer(sample.as_int()) : boolean(sample.as_bool());
}

Value Value::str(std::string text) { return boxed(Kind::Str, std::move(text)); }

Value Value::range(std::int64_t start, std::int64_t end, bool inclusive) {
  return boxed(Kind::Range, Range{start, end, inclusive});
}

Value Value::rel(Rel mark) { return boxed(Kind::Rel, std::move(mark)); }

Value Value::frame(double lo, double hi) { return boxed(Kind::Frame, Frame{lo, hi}); }

Value Value::list(List items) {
  std::size_t deepest = 0;
  for (const Value& item : items) deepest = std::max(deepest, item.depth());
  return boxed(Kind::List, std::move(items), deepest + 1);
}

Value Value::map(MapVal map) {
  std::size_t deepest = 0;
  for (std::size_t i = 0; i < map.size(); ++i) {
    if (const Value* held = map.held_at(i)) deepest = std::max(deepest, held->depth());
  }
  return boxed(Kind::Map, std::move(map), deepest + 1);
}

Value Value::view(ViewVal view) {
  std::size_t deepest = view.inner_depth();
  return boxed(Kind::View, std::move(view), deepest + 1);
}

Value Value::array(ArrayData data) {
  return is_plain(data) ? site_of(data, 0) : boxed(Kind::Array, std::move(data));
}

Value Value::array(ArrayRef data) {
  if (is_plain(*data)) return site_of(*data, 0);
  return {Kind::Array, {.body = std::exchange(data.body_, nullptr)}};
}

Value Value::site_of(const ArrayData& field, std::size_t site) {
  switch (field.elem().kind()) {
    case ElemKind::Real: return real(field.plane().real(site));
    case ElemKind::Int: return integer(field.plane().integer(site));
    case ElemKind::Bool: return boolean(field.plane().truth(site));
    default: return boxed(Kind::Array, field.site_at(site));
  }
}

Value Value::color_rgba(double r, double g, double b, double a) {
  return array(ArrayData::rank0(Elem::color(), {r, g, b, a}));
}

Value Value::complex(double re, double im) {
  return array(ArrayData::rank0(Elem::complex(), {re, im}));
}

Value Value::vecr(std::span<const double> components) {
  return array(ArrayData::rank0(Elem::vec_of(Elem::real(), components.size()), components));
}

Value Value::series(std::vector<double> values) {
  return array(ArrayData::series(std::move(values)));
}

const MapVal& Value::as_map() const { return content<MapVal>(Kind::Map); }

const ViewVal& Value::as_view() const { return content<ViewVal>(Kind::View); }

ArrayRef Value::array_ref() const {
  ArrayRef holder;
  holder.body_ = static_cast<Body<ArrayData>*>(word(Kind::Array).body);
  holder.body_->retain();
  return holder;
}

template <class T>
T Value::take(Kind kind) {
  Value taken = std::move(*this);
  T& payload = taken.content<T>(kind);
  if (taken.is_unique()) return std::move(payload);
  return payload;
}

std::string Value::into_str() && { return take<std::string>(Kind::Str); }
ArrayData Value::into_array() && { return take<ArrayData>(Kind::Array); }
Value::List Value::into_list() && { return take<List>(Kind::List); }

bool operator==(const Value& a, const Value& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case ValueKind::Int: return a.as_int() == b.as_int();
    case ValueKind::Real: return a.as_real() == b.as_real();
    case ValueKind::Bool: return a.as_bool() == b.as_bool();
    case ValueKind::Str: return a.as_str() == b.as_str();
    case ValueKind::Array: return a.as_array() == b.as_array();
    case ValueKind::Range: return a.as_range() == b.as_range();
    case ValueKind::Rel: return a.as_rel() == b.as_rel();
    case ValueKind::List: return a.as_list() == b.as_list();
    case ValueKind::Frame: return a.as_frame() == b.as_frame();
    case ValueKind::Map: return a.as_map() == b.as_map();
    case ValueKind::View: return a.as_view() == b.as_view();
    case ValueKind::Absent:
    case ValueKind::None: break;
  }
  return true;
}

Result<Value> within_depth(Value value) {
  if (value.depth() <= base::nesting_limit) return value;
  std::string_view what = value.is_list() ? "this List" : value.is_map() ? "this Map" : "this view";
  return base::Failure(base::too_deep(what, base::nesting_limit));
}

}  // namespace sorvel::value
