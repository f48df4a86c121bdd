#include "sorvel-cli/render/json.h"

#include "base/json.h"

#include <cmath>

#include "base/text.h"
#include "sorvel/value/fmt.h"
#include "sorvel/value/map.h"
#include "sorvel/value/nav.h"
#include "sorvel/value/view.h"

namespace sorvel_cli::render {
namespace {

using sorvel::value::ArrayData;
using sorvel::value::ElemKind;
using sorvel::value::Leaf;
using sorvel::value::Value;

/// Appends to one buffer, so that a large field costs no string for each site.
class JsonWriter {
 public:
  void value(const Value& value) {
    switch (value.kind()) {
      case Value::Kind::Int: return integer(value.as_int());
      case Value::Kind::Real: return real(value.as_real());
      case Value::Kind::Bool: return truth(value.as_bool());
      case Value::Kind::Str: return put(base::json_quote(value.as_str()));
      case Value::Kind::Range: return range(value.as_range());
      case Value::Kind::Rel: return put(base::json_quote(value.fmt()));
      case Value::Kind::List: return list(value.as_list());
      case Value::Kind::Frame: return frame(value.as_frame());
      case Value::Kind::Map: return map(value.as_map());
      case Value::Kind::View: return view(value.as_view());
      case Value::Kind::Absent:
      case Value::Kind::None: return put("null");
      case Value::Kind::Array:
        if (auto held = sorvel::value::as_camera(value)) return camera(*held);
        return field(value.as_array());
    }
  }

  std::string take() { return std::move(out_); }

 private:
  void put(std::string_view text) { out_ += text; }
  void integer(std::int64_t n) { put(std::to_string(n)); }
  void truth(bool truth) { put(truth ? "true" : "false"); }

  void real(double x) {
    if (!std::isfinite(x)) return put("null");
    sorvel::fmt::append_round_trip(out_, x);
  }

  /// Calls `item` with each position below `count`, between brackets and with commas between.
  template <class Item>
  void sequence(std::size_t count, Item item, std::string_view brackets = "[]") {
    out_ += brackets.front();
    for (std::size_t i = 0; i < count; ++i) {
      if (i > 0) put(", ");
      item(i);
    }
    out_ += brackets.back();
  }

  void reals(std::span<const double> numbers) {
    sequence(numbers.size(), [&](std::size_t i) { real(numbers[i]); });
  }

  void range(const sorvel::value::Range& range) {
    base::append(out_, R"({{"start": {}, "end": {}, "inclusive": {}}})", range.start, range.end,
                 range.inclusive);
  }

  void list(const Value::List& items) {
    sequence(items.size(), [&](std::size_t i) { value(items[i]); });
  }

  void frame(const sorvel::value::Frame& frame) {
    put(R"({"lo": )");
    real(frame.lo);
    put(R"(, "hi": )");
    real(frame.hi);
    put("}");
  }

  void map(const sorvel::value::MapVal& map) {
    std::vector<sorvel::value::MapEntry> entries = map.iter();
    auto member = [&](std::size_t i) {
      put(base::json_quote(entries[i].key) + ": ");
      value(entries[i].value);
    };
    sequence(entries.size(), member, "{}");
  }

  void view(const sorvel::value::ViewVal& view) {
    base::append(out_, R"({{"view": {}}})", base::json_quote(view.kind_word()));
  }

  void camera(const sorvel::nav::Camera& camera) {
    put(R"({"focus": )");
    reals(camera.focus);
    put(R"(, "pose": )");
    reals(std::array{camera.pose.w, camera.pose.x, camera.pose.y, camera.pose.z});
    put(R"(, "distance": )");
    real(camera.distance);
    put("}");
  }

  void field(const ArrayData& field) {
    base::append(out_, R"({{"elem": {}, "shape": )", base::json_quote(field.elem().fmt()));
    sequence(field.rank(), [&](std::size_t axis) { put(std::to_string(field.shape()[axis])); });
    if (!field.start().empty()) put(R"(, "start": )" + ints(field.start()));
    put(R"(, "data": )");
    samples(field);
    put("}");
  }

  /// An Int leaf is written whole, for a Real could not hold every Int: a Rational's numerator and
  /// denominator, a variant's index, the Int member of a product.
  void samples(const ArrayData& field) {
    const sorvel::value::Planes& planes = field.planes();
    const sorvel::value::Elem& elem = field.elem();
    std::vector<Leaf> leaves = elem.leaves();
    bool truths = elem.kind() == ElemKind::Bool;
    sequence(field.count() * planes.size(), [&](std::size_t i) {
      std::size_t leaf = i % planes.size();
      sorvel::value::Sample sample = planes[leaf].sample(i / planes.size());
      if (truths) return truth(sample.as_bool());
      if (leaves[leaf] == Leaf::Int) return integer(sample.as_int());
      real(sample.as_real());
    });
  }

  std::string out_;
};

}  // namespace

std::string json(const Value& value) {
  JsonWriter writer;
  writer.value(value);
  return writer.take();
}

std::string ints(std::span<const std::int64_t> numbers) {
  return "[" + base::join(numbers, ", ", [](std::int64_t n) { return std::to_string(n); }) + "]";
}

}  // namespace sorvel_cli::render
