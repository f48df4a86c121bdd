#include "sorvel-eval/report/scene_settings.h"

#include <algorithm>

#include "base/checked.h"
#include "base/contains.h"
#include "base/match.h"
#include "sorvel/graph/view_table.h"
#include "sorvel/present/pretty.h"
#include "sorvel/value/cmap.h"
#include "sorvel/value/fmt.h"
#include "sorvel/value/nav.h"
#include "sorvel/value/read.h"

namespace sorvel_eval::scene {
namespace {

namespace builtins = sorvel::builtins;
namespace pretty = sorvel::pretty;
using pretty::Face;
using pretty::Line;
using sorvel::fmt::fmt_f64;
using value::ElemVal;
using value::ViewVal;

Line count_line(std::size_t count) {
  return Line::of(Face::Dim, "n=").push(Face::Number, std::to_string(count));
}

Line pair_line(Face face, std::string_view first, std::string_view second) {
  Line pair = Line::of(Face::Plain, "[");
  return pair.push(face, first).push(Face::Plain, ", ").push(face, second).push(Face::Plain, "]");
}

Line interval_line(double lo, double hi) {
  return pair_line(Face::Number, fmt_f64(lo), fmt_f64(hi));
}

Line color_line(const value::Rgba& color) {
  return Line::of(Face::Literal, sorvel::cmap::to_hex(sorvel::cmap::rgb_of(color)));
}

Line setting_value(std::string_view name, const Value& given) {
  if (auto camera = value::as_camera(given)) {
    Line shown{pretty::tokens(given.preview())};
    shown.push(Face::Plain, " ").push(Face::Dim, "d ");
    return shown.push(Face::Number, fmt_f64(camera->distance));
  }
  if (given.is_frame() || base::is_among(name, {"frame", "x", "y"})) {
    if (auto frame = value::as_frame(given)) return interval_line(frame->lo, frame->hi);
  }
  return pretty::one_line(given);
}

bool is_fill(const builtins::Fill& fill, const Value& given) {
  using builtins::Fill;
  return base::match(
      fill.form, [&](Fill::None) { return given.is_none(); },
      [&](Fill::Real real) { return value::as_f64(given) == real.value; },
      [&](Fill::Int integer) { return given == Value::integer(integer.value); },
      [&](Fill::Str str) { return given.is_str() && given.as_str() == str.text; },
      [&](Fill::Bool truth) { return given == Value::boolean(truth.value); },
      [](const auto&) { return false; });
}

/// Gathers the settings of one view on a line.
class Settings {
 public:
  explicit Settings(std::string_view builtin) : signatures_(builtins::view_sigs(builtin)) {}

  void add(std::string_view name, Line shown) {
    if (!line_.is_empty()) line_.push(Face::Plain, "  ");
    line_.push(Face::Strong, name).push(Face::Plain, " ").join(std::move(shown));
  }

  void outcome(std::string_view name, const eval::EvalResult& result) {
    if (const eval::EvalError* refusal = eval::refusal_of(result)) {
      add(name, Line::of(Face::Error, refusal->text()));
    } else if (result && !result->is_absent() && !defaulted(name, *result)) {
      add(name, setting_value(name, *result));
    }
  }

  void element(const ElemVal& element) {
    std::visit([this](const auto& form) { add_all(form); }, element.form);
  }

  Line line() && { return std::move(line_); }

 private:
  /// Several rows may share the view's name, as `line(y)` and `line(x, y)` do, and each states
  /// its own defaults; a value that any of them states is left out.
  bool defaulted(std::string_view name, const Value& given) const {
    return std::ranges::any_of(signatures_, [&](const builtins::BuiltinSig& signature) {
      for (std::span<const builtins::Param> params : {signature.config, signature.params}) {
        auto param = std::ranges::find(params, name, &builtins::Param::name);
        if (param != params.end()) return is_fill(param->fill, given);
      }
      return false;
    });
  }

  void choice(std::string_view name, std::string_view word) {
    if (defaulted(name, Value::str(std::string(word)))) return;
    add(name, Line::of(Face::Literal, pretty::quoted(word)));
  }

  void channel(std::string_view name, const ArrayData& sites) {
    if (sites.count() == 0) return;
    if (sites.count() > 1) return add(name, count_line(sites.count()));
    Value site = Value::site_of(sites, 0);
    if (defaulted(name, site)) return;
    bool is_color = sites.elem().is(ElemKind::Color);
    add(name, is_color ? color_line(sites.color_at(0)) : pretty::one_line(site));
  }

  template <class Element>
  void stroke(const Element& element) {
    channel("width", *element.width);
    channel("color", *element.color);
  }

  void add_all(const ElemVal::Line& line) {
    if (line.step) choice("interp", "step");
    stroke(line);
  }

  void add_all(const ElemVal::Area& area) {
    if (area.step) choice("interp", "step");
    channel("color", *area.color);
  }

  void add_all(const ElemVal::Faces& faces) {
    choice("per", faces.per == value::MeshPer::Prim ? "face" : "vertex");
    channel("color", *faces.color);
  }

  void add_all(const ElemVal::Edges& edges) {
    choice("per", edges.per == value::MeshPer::Prim ? "segment" : "vertex");
    if (edges.width) channel("width", **edges.width);
    channel("color", *edges.color);
  }

  void add_all(const ElemVal::Marks& marks) {
    auto word = [](value::Cap cap) { return pretty::quoted(value::cap_words[std::size_t(cap)]); };
    auto [trailing, leading] = marks.caps;
    if (trailing != value::Cap::Flat || leading != value::Cap::Flat) {
      add("caps", pair_line(Face::Literal, word(trailing), word(leading)));
    }
    stroke(marks);
  }

  void add_all(const ElemVal::Points& points) {
    choice("marker", value::marker_words[std::size_t(points.marker)]);
    channel("size", *points.size);
    channel("color", *points.color);
  }

  void add_all(const ElemVal::Cloud& cloud) {
    channel("size", *cloud.size);
    if (const auto* held = std::get_if<ArrayRef>(&cloud.color)) return channel("color", **held);
    add("color", Line::of(Face::Dim, "on the device"));
  }

  void add_all(const ElemVal::Span& span) { add("color", color_line(span.color)); }
  void add_all(const ElemVal::Segments& segments) { stroke(segments); }
  void add_all(const ElemVal::Labels& labels) { channel("color", *labels.color); }
  void add_all(const ElemVal::Labels2D& labels) { channel("color", *labels.color); }

  std::span<const builtins::BuiltinSig> signatures_;
  Line line_;
};

std::vector<Setting> block_settings(const ViewVal::Block& block) {
  std::vector<Setting> settings = {
      {"gap", &block.gap}, {"pad", &block.pad}, {"color", &block.color}, {"border", &block.border}};
  if (block.width) settings.push_back({"width", &*block.width});
  if (block.height) settings.push_back({"height", &*block.height});
  return settings;
}

}  // namespace

eval::EvalResult Setting::evaluate(eval::Evaluator& evaluator, const eval::Graph& graph) const {
  if (const auto* held = child->as<value::Child::Val>()) return held->value;
  return evaluator.eval(graph, child->node);
}

std::vector<Setting> settings_of(const ViewVal& view) {
  if (const auto* canvas = view.as<ViewVal::Canvas1D>()) {
    return {
        {"frame", &canvas->frame}, {"thickness", &canvas->thickness}, {"along", &canvas->along}};
  }
  if (const auto* canvas = view.as<ViewVal::Canvas2D>()) {
    return {{"x", &canvas->x}, {"y", &canvas->y}, {"aspect", &canvas->aspect}};
  }
  if (const auto* canvas = view.as<ViewVal::Canvas3D>()) {
    return {{"camera", &canvas->camera}, {"fov", &canvas->fov}};
  }
  if (const auto* block = view.as<ViewVal::Block>()) return block_settings(*block);
  if (const auto* text = view.as<ViewVal::Text>()) return {{"color", &text->color}};
  return {};
}

Line settings_line(eval::Evaluator& evaluator, const eval::Graph& graph, const ViewVal& view) {
  Settings settings(view.kind_word());
  if (const auto* element = view.as<ElemVal>()) settings.element(*element);
  for (const Setting& setting : settings_of(view)) {
    settings.outcome(setting.name, setting.evaluate(evaluator, graph));
  }
  return std::move(settings).line();
}

Line element_summary(const ElemVal& element) {
  return base::match(
      element.form, [](const ElemVal::Line& line) { return count_line(line.y->count()); },
      [](const ElemVal::Area& area) {
        return count_line(base::saturating_sub(area.x->count(), area.step));
      },
      [](const ElemVal::Faces& faces) { return count_line(faces.indexes->count() / 3); },
      [](const ElemVal::Edges& edges) { return count_line(edges.indexes->count() / 2); },
      [](const ElemVal::Marks& marks) { return count_line(marks.at->count()); },
      [](const ElemVal::Span& span) { return interval_line(span.lo, span.hi); },
      [](const ElemVal::Labels& labels) { return count_line(labels.strings->size()); },
      [](const ElemVal::Points& points) { return count_line(points.x->count()); },
      [](const ElemVal::Cloud& cloud) { return count_line(cloud.at->count()); },
      [](const ElemVal::Segments& segments) { return count_line(segments.x0->count()); },
      [](const ElemVal::Labels2D& labels) { return count_line(labels.strings->size()); });
}

Line control_line(const value::ControlVal& control) {
  Line line = Line::of(Face::Ident, value::name(control.kind));
  auto add_text = [&](std::string_view text) {
    line.push(Face::Plain, " ").push(Face::Literal, pretty::quoted(text));
  };
  if (!control.state.empty() && control.state.front().is_str()) {
    add_text(control.state.front().as_str());
  }
  std::string_view separator = " → ";
  for (const value::Written& written : control.ports) {
    line.push(Face::Plain, std::exchange(separator, ", ")).push(Face::Strong, written.port);
  }
  if (control.hint) add_text(*control.hint);
  return line;
}

}  // namespace sorvel_eval::scene
