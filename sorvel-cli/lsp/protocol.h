// The answers of the language services in the protocol's own shapes.
#pragma once

#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

#include "sorvel/language/analysis.h"

namespace sorvel_cli::lsp {

using Json = nlohmann::json;
namespace language = sorvel::language;

inline constexpr std::string_view explain_command = "sorvel.explainRealization";

/// The text of a message or of part of one: one line, with bytes that are not UTF-8 replaced.
std::string serialized(const Json& json);

Json capabilities();

/// The path that a `file:` URI names; any other URI as it is.
std::string path_of(std::string_view uri);

Json to_json(language::Range range, language::Positions& positions);
Json to_json(const language::Diagnostic& diagnostic, language::Positions& positions);
Json to_json(const language::Symbol& symbol, language::Positions& positions);
Json to_json(const language::Completion& completion);
Json markdown(std::string_view text);

/// The five numbers of each token of `text`, which `positions` counts in, with a token that spans
/// lines split at their ends, as the text of the result: a large document has millions of them.
std::string semantic_tokens(std::string_view text, language::Positions& positions);

}  // namespace sorvel_cli::lsp
