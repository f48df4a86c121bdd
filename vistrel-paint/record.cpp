#include "vistrel-paint/record.h"

#include <array>
#include <charconv>
#include <cmath>
#include <initializer_list>

#include "base/json.h"
#include "base/match.h"
#include "base/text.h"

namespace vistrel_paint::record {
namespace {

using paint::Op;

/// To a hundredth of a pixel, and no longer than it must be.
void number(std::string& out, double x) {
  if (!std::isfinite(x)) {
    out += "null";
    return;
  }
  std::array<char, 320> digits;  // The largest double has 309 before its point.
  char* end = std::to_chars(digits.begin(), digits.end(), x, std::chars_format::fixed, 2).ptr;
  std::string_view text(digits.begin(), end);
  while (text.ends_with('0')) text.remove_suffix(1);
  if (text.ends_with('.')) text.remove_suffix(1);
  out += text == "-0" ? "0" : text;
}

/// Each after a comma, as further items of an array.
void more_numbers(std::string& out, std::initializer_list<double> numbers) {
  for (double x : numbers) {
    out += ", ";
    number(out, x);
  }
}

std::string quote(std::string_view text) {
  return base::replace_all(base::json_quote(text), "<", "\\u003c");
}

void color(std::string& out, paint::Rgba8 packed) {
  base::append(out, "[{}, {}, {}", packed & 255, packed >> 8 & 255, packed >> 16 & 255);
  if (packed >> 24 != 255) base::append(out, ", {}", packed >> 24);
  out += ']';
}

void path(std::string& out, const Path& shape) {
  constexpr std::string_view letters[] = {R"("M")", R"("L")", R"("C")", R"("Z")"};
  const Point* point = shape.points().data();
  std::string_view separator;
  out += '[';
  for (platform::vector::Verb verb : shape.verbs()) {
    out += std::exchange(separator, ", ");
    out += letters[static_cast<std::size_t>(verb)];
    for (std::size_t i = 0; i < point_count(verb); ++i, ++point) {
      more_numbers(out, {point->x, point->y});
    }
  }
  out += ']';
}

void write_op(std::string& out, const Op& op) {
  out += '[';
  base::match(
      op.form,
      [&](const Op::Fill& fill) {
        out += R"("fill", )";
        color(out, fill.color);
        out += ", ";
        path(out, fill.path);
      },
      [&](const Op::Stroke& stroke) {
        out += R"("stroke", )";
        color(out, stroke.color);
        more_numbers(out, {stroke.width});
        out += stroke.butt ? R"(, "butt", )" : R"(, "round", )";
        path(out, stroke.path);
      },
      [&](const Op::Clip& clip) {
        out += R"("clip", )";
        path(out, clip.path);
      },
      [&](const Op::Unclip&) { out += R"("unclip")"; },
      [&](const Op::Text& text) {
        out += text.mono ? R"("text", "mono")" : R"("text", "sans")";
        more_numbers(out, {text.size});
        out += ", ";
        color(out, text.color);
        more_numbers(out, {text.x, text.y, text.ax, text.ay, text.width.value_or(NAN)});
        out += ", " + quote(text.text);
      });
  out += ']';
}

}  // namespace

std::string json(std::uint32_t width, std::uint32_t height, paint::Rgba8 background,
                 std::span<const Op> ops, double scale) {
  std::string out = "{\n  \"schema\": \"vistrel-figure\",\n  \"version\": 2,\n";
  base::append(out, "  \"size\": [{}, {}],\n  \"scale\": ", width, height);
  number(out, scale);
  out += ",\n  \"background\": ";
  color(out, background);
  base::append(out, ",\n  \"fonts\": {{\"sans\": {}, \"mono\": {}}},\n  \"ops\": [\n",
               quote(fonts::sans_stack), quote(fonts::mono_stack));
  for (const Op& op : ops) {
    out += "    ";
    write_op(out, op);
    out += &op == &ops.back() ? "\n" : ",\n";
  }
  out += "  ]\n}\n";
  return out;
}

}  // namespace vistrel_paint::record
