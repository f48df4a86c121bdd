// Short ways to build the values that these tests speak of.
#pragma once

#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <utility>

#include "sorvel/value/map.h"
#include "sorvel/value/value.h"
#include "sorvel/value/view.h"

namespace sorvel::value {

inline void PrintTo(const Value& value, std::ostream* out) { *out << value.debug(); }

inline Value whole(std::int64_t n) { return Value::integer(n); }
inline Value real(double x) { return Value::real(x); }
inline Value list(std::initializer_list<Value> items) { return Value::list(items); }
inline Value map(std::vector<MapEntry> entries) {
  return Value::map(MapVal::held(std::move(entries)));
}
inline Elem reals(std::size_t width) { return Elem::vec_of(Elem::real(), width); }

inline Value site(Elem fiber, std::initializer_list<double> samples) {
  return Value::array(ArrayData::rank0(std::move(fiber), samples));
}

inline Value field(Shape shape, Elem fiber, std::vector<double> samples, Coords start = {}) {
  return Value::array(
      ArrayData::create(std::move(shape), std::move(fiber), std::move(samples), std::move(start)));
}

inline Value counting(std::size_t count) {
  std::vector<Value> items;
  for (std::size_t i = 0; i < count; ++i) items.push_back(whole(i));
  return Value::list(items);
}

inline Elem point(const std::string& name = "Point") {
  return Elem::product(name, name, {{"x", Elem::real()}, {"y", Elem::real()}});
}

inline Elem patch() {
  return Elem::sum("Patch", "Patch", {{"Disc", Elem::real()}, {"Box", reals(2)}});
}

inline Value canvas(std::vector<Child> elements = {}) {
  return Value::view({ViewVal::Canvas2D{.elements = std::move(elements)}});
}

/// The sentence of a refusal, or `fmt` of the result.
template <class T>
std::string outcome(const Result<T>& result) {
  return result ? result->fmt() : result.error();
}

/// Serves a series under every key but `bad`, slowly enough for readers to meet.
struct CountingSource : MapSource {
  mutable std::atomic<int> reads = 0;

  Result<Value> read(std::string_view key) const override {
    ++reads;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (key == "bad") return base::fail("unreadable");
    return Value::series({1, 2, 3});
  }

  Result<Value> read_rows(std::string_view, std::size_t first, std::size_t count) const override {
    return Value::range(first, first + count);
  }

  std::string debug() const override { return "counting"; }
};

/// Has the unread field `u`, the small entry `n`, and `bad`.
inline Value lazy_map(const std::shared_ptr<CountingSource>& source) {
  return Value::map(
      MapVal::deferred({{"u", {Member::Field{Elem::real(), IndexSpace::with_shape({3})}}},
                        {"n", {Member::Small{whole(7)}}},
                        {"bad", {Member::Refused{"no fiber"}}}},
                       source));
}

}  // namespace sorvel::value
