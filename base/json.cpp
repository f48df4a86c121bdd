#include "base/json.h"

#include "base/format.h"

namespace base {

std::string json_quote(std::string_view text) {
  std::string quoted = "\"";
  for (unsigned char byte : text) {
    switch (byte) {
      case '"': quoted += "\\\""; break;
      case '\\': quoted += "\\\\"; break;
      case '\n': quoted += "\\n"; break;
      case '\r': quoted += "\\r"; break;
      case '\t': quoted += "\\t"; break;
      default:
        if (byte < 0x20) {
          append(quoted, "\\u{:04x}", byte);
        } else {
          quoted += static_cast<char>(byte);
        }
    }
  }
  return quoted + '"';
}

}  // namespace base
