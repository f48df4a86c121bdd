#include "norlith/quote.h"

namespace norlith {

std::string double_quoted(std::string_view text, std::string_view spelled) {
  std::string out = "\"";
  for (char byte : text) {
    if (spelled.contains(byte)) {
      out += byte == '\n' ? "\\n" : "\\t";
      continue;
    }
    if (byte == '"' || byte == '\\') out += '\\';
    out += byte;
  }
  return out + '"';
}

}  // namespace norlith
