#include "vistrel/figure.h"

#include "sorvel/language/highlight.h"
#include "vistrel-paint/fonts.h"

namespace vistrel::figure {

extern const std::string_view player_js;

namespace {

constexpr std::string_view before_title = R"(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>)";

constexpr std::string_view before_fonts = R"(</title>
<style>
)";

constexpr std::string_view before_record = R"(html, body { margin: 0; }
#figure { max-width: 100%; }
</style>
</head>
<body>
<div id="figure"></div>
<script type="application/json" id="figure-record">
)";

constexpr std::string_view before_player = R"(</script>
<script type="module">
)";

constexpr std::string_view start = R"js(
const record = JSON.parse(document.getElementById("figure-record").textContent);
const host = document.getElementById("figure");
host.style.width = `${record.size[0] / record.scale}px`;
draw(host, record);
document.body.style.background = css(record.background.slice(0, 3));
</script>
</body>
</html>
)js";

}  // namespace

std::string page(std::string_view title, std::string_view record) {
  std::string text(before_title);
  sorvel::highlight::escape_into(text, title);
  text += before_fonts;
  text += vistrel_paint::fonts::face_css();
  text += before_record;
  text += record;
  text += before_player;
  text += player_js;
  text += start;
  return text;
}

}  // namespace vistrel::figure
