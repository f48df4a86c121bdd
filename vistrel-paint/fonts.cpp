#include "vistrel-paint/fonts.h"

#include <span>

namespace vistrel_paint::embedded {
extern const std::string_view firasans_regular_ttf, firasans_regular_woff2;
extern const std::string_view firacode_regular_ttf, firacode_regular_woff2;
}  // namespace vistrel_paint::embedded

namespace vistrel_paint::fonts {
namespace {

void append_base64(std::string& out, std::string_view bytes) {
  constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  out.reserve(out.size() + (bytes.size() + 2) / 3 * 4);
  for (std::size_t at = 0; at < bytes.size(); at += 3) {
    std::string_view group = bytes.substr(at, 3);
    std::uint32_t bits = 0;
    for (std::size_t i = 0; i < group.size(); ++i) {
      // NOLINTNEXTLINE(clang-analyzer-core.BitwiseShift): a group holds at most three bytes
      bits |= std::uint32_t{static_cast<std::uint8_t>(group[i])} << (16 - 8 * i);
    }
    for (std::size_t i = 0; i < 4; ++i) {
      out += i <= group.size() ? alphabet[bits >> (18 - 6 * i) & 63] : '=';
    }
  }
}

void append_rule(std::string& css, std::string_view family, std::string_view woff2) {
  base::append(css,
               "@font-face {{ font-family: '{}'; font-weight: 400; font-style: normal; "
               "font-display: block;\n  src: url(data:font/woff2;base64,",
               family);
  append_base64(css, woff2);
  css += ") format('woff2'); }\n";
}

}  // namespace

platform::vector::TextLayout Fonts::layout(std::string_view text, Face face, double size,
                                           std::optional<double> max_width) {
  std::span<const platform::vector::FontId> stack = sans_then_mono_;
  if (face == Face::Mono) stack = stack.last(1);
  return renderer_->layout(
      text, {.stack = stack, .size = size, .line_height = line_height, .max_width = max_width});
}

Result<Fonts> font_context() {
  Fonts fonts;
  fonts.renderer_ = TRY(platform::vector::make_renderer());
  fonts.sans_then_mono_[0] = TRY(fonts.renderer_->add_font(embedded::firasans_regular_ttf));
  fonts.sans_then_mono_[1] = TRY(fonts.renderer_->add_font(embedded::firacode_regular_ttf));
  return fonts;
}

std::string face_css() {
  std::string css;
  append_rule(css, "Fira Sans", embedded::firasans_regular_woff2);
  append_rule(css, "Fira Code", embedded::firacode_regular_woff2);
  return css;
}

}  // namespace vistrel_paint::fonts
