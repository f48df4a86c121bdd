#include "sorvel-eval/builtins/color/construct.h"

#include <algorithm>

#include "sorvel-eval/builtins/color/components.h"
#include "sorvel-eval/builtins/readers.h"
#include "sorvel/value/cmap.h"

namespace sorvel_eval::builtins::color {
namespace {

namespace lift = eval::arith::lift;
namespace cmap = sorvel::cmap;

/// Each letter of `letters` names an argument. A fourth is the alpha, which is never converted.
Result<Value> color_ctor(const BuiltinCall& call, std::string_view letters,
                         cmap::Rgb (*to_linear)(double, double, double)) {
  base::SmallVector<Component, 4> channels;
  base::SmallVector<std::size_t, 4> lengths;
  for (std::size_t i = 0; i < call.size(); ++i) {
    channels.push_back(TRY(color_component(call.name, letters.substr(i, 1), call[i])));
    lengths.push_back(channels.back().size());
  }
  std::size_t count = TRY(zip_len(lengths));
  lift::Lift box = TRY(channel_box(call, count));
  return tabulate(box, Elem::color(), [&](std::size_t site, std::span<double> out) {
    cmap::Rgb linear = to_linear(channels[0][site], channels[1][site], channels[2][site]);
    std::ranges::copy(linear, out.begin());
    out[3] = channels.size() > 3 ? channels[3][site] : 1.0;
  });
}

}  // namespace

Result<Value> rgb(const BuiltinCall& call) {
  return color_ctor(call, "rgba", [](double r, double g, double b) {
    return cmap::encoded({r, g, b});
  });
}

Result<Value> oklch(const BuiltinCall& call) { return color_ctor(call, "lch", cmap::from_oklch); }

Result<Value> hex(const BuiltinCall& call) {
  std::string_view text = TRY(want_str(call.name, "`s` must be a Str", call[0]));
  if (std::optional<cmap::Rgb> color = cmap::parse_hex(text)) {
    auto [red, green, blue] = *color;
    return Value::color(red, green, blue);
  }
  return base::fail(R"(`hex`: "{}" is no color — "#rrggbb" or "#rgb", the '#' optional)", text);
}

}  // namespace sorvel_eval::builtins::color
