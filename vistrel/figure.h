// A figure as one HTML page that needs no server, no network and no file beside it.
#pragma once

#include <string>
#include <string_view>

namespace vistrel::figure {

/// The page that plays `record`, a text of `vistrel_paint::record::json`.
std::string page(std::string_view title, std::string_view record);

}  // namespace vistrel::figure
