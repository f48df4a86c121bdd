// The framing of the Language Server Protocol: headers, an empty line, and a body of known length.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace sorvel_cli::lsp {

/// The next body, or nothing at the end of the input. Headers that state no length give an empty
/// body, which is no valid message.
std::optional<std::string> read_message(std::FILE* input);

std::string framed(std::string_view body);

}  // namespace sorvel_cli::lsp
