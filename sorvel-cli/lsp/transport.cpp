#include "sorvel-cli/lsp/transport.h"

#include <algorithm>

#include "base/format.h"
#include "base/text.h"
#include "base/utf8.h"

namespace sorvel_cli::lsp {
namespace {

std::optional<std::string> read_line(std::FILE* input) {
  std::string line;
  for (int byte; (byte = std::getc(input)) != '\n'; line += static_cast<char>(byte)) {
    if (byte == EOF) return std::nullopt;
  }
  return line;
}

/// Grows with what arrives, so a false length allocates nothing.
std::optional<std::string> read_body(std::FILE* input, std::size_t length) {
  std::string body;
  char block[1 << 16];
  while (body.size() < length) {
    std::size_t count = std::fread(block, 1, std::min(sizeof block, length - body.size()), input);
    if (count == 0) return std::nullopt;
    body.append(block, count);
  }
  return body;
}

}  // namespace

std::optional<std::string> read_message(std::FILE* input) {
  constexpr std::string_view length_header = "content-length:";
  std::int64_t length = 0;
  while (std::optional<std::string> line = read_line(input)) {
    std::string header = base::utf8::to_lower(base::trim(*line));
    if (header.empty()) return read_body(input, std::max<std::int64_t>(length, 0));
    // The body of a message that stated no length runs into the next one's first header.
    if (std::size_t at = header.rfind(length_header); at != header.npos) {
      length = base::parse_int(base::trim(header.substr(at + length_header.size()))).value_or(0);
    }
  }
  return std::nullopt;
}

std::string framed(std::string_view body) {
  return base::format("Content-Length: {}\r\n\r\n{}", body.size(), body);
}

}  // namespace sorvel_cli::lsp
