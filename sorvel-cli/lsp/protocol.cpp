#include "sorvel-cli/lsp/protocol.h"

#include <algorithm>
#include <charconv>

#include "base/text.h"
#include "sorvel/language/highlight.h"

namespace sorvel_cli::lsp {
namespace {

using language::CompletionKind;
using language::SymbolKind;
using sorvel::highlight::Capture;

constexpr int whole_text_changes = 1;
constexpr int error_severity = 1;
constexpr int snippet_format = 2;

/// A token's type is its position here.
constexpr std::string_view token_types[] = {
    "comment",   "string",   "number", "keyword", "operator", "variable",  "parameter",
    "namespace", "function", "class",  "type",    "property", "enumMember"};

/// Empty for punctuation, which editors colour themselves.
std::string_view token_type(Capture capture) {
  switch (capture) {
    case Capture::Boolean:
    case Capture::KeywordOperator: return "keyword";
    case Capture::Bracket:
    case Capture::Delimiter: return "";
    case Capture::Port: return "parameter";
    case Capture::BuiltinFunction: return "function";
    case Capture::Constructor: return "class";
    case Capture::BuiltinConstant: return "enumMember";
    case Capture::Comment:
    case Capture::String:
    case Capture::Number:
    case Capture::Keyword:
    case Capture::Operator:
    case Capture::Variable:
    case Capture::Namespace:
    case Capture::Function:
    case Capture::Type:
    case Capture::Property: return name(capture);
  }
  std::unreachable();
}

int protocol_number(SymbolKind kind) {
  enum { Module = 2, Field = 8, Function = 12, Variable = 13, Struct = 23, Event = 24 };
  switch (kind) {
    case SymbolKind::Binding: return Variable;
    case SymbolKind::Function: return Function;
    case SymbolKind::Port:
    case SymbolKind::StatePort: return Field;
    case SymbolKind::Fiber: return Struct;
    case SymbolKind::Agent: return Event;
    case SymbolKind::Use: return Module;
  }
  std::unreachable();
}

int protocol_number(CompletionKind kind) {
  enum { Function = 3, Variable = 6, Property = 10, Keyword = 14, Constant = 21 };
  switch (kind) {
    case CompletionKind::Keyword: return Keyword;
    case CompletionKind::Builtin:
    case CompletionKind::Function: return Function;
    case CompletionKind::Constant: return Constant;
    case CompletionKind::Binding:
    case CompletionKind::Port: return Variable;
    case CompletionKind::ConfigKey: return Property;
  }
  std::unreachable();
}

Json position_json(language::Position position) {
  return {{"line", position.line}, {"character", position.column}};
}

std::string percent_decoded(std::string_view text) {
  std::string decoded;
  while (!text.empty()) {
    std::string_view digits = text.substr(1, 2);
    std::uint8_t byte = 0;
    bool is_escape = text.front() == '%' && digits.size() == 2 &&
                     std::from_chars(digits.begin(), digits.end(), byte, 16).ptr == digits.end();
    decoded += is_escape ? static_cast<char>(byte) : text.front();
    text.remove_prefix(is_escape ? 3 : 1);
  }
  return decoded;
}

}  // namespace

std::string serialized(const Json& json) {
  return json.dump(-1, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace);
}

Json capabilities() {
  Json legend = {{"tokenTypes", token_types}, {"tokenModifiers", Json::array()}};
  return {{"positionEncoding", "utf-16"},
          {"textDocumentSync", whole_text_changes},
          {"hoverProvider", true},
          {"definitionProvider", true},
          {"completionProvider", {{"triggerCharacters", Json::array({":"})}}},
          {"documentSymbolProvider", true},
          {"semanticTokensProvider", {{"legend", legend}, {"full", true}}},
          {"codeActionProvider", true},
          {"executeCommandProvider", {{"commands", Json::array({explain_command})}}}};
}

std::string path_of(std::string_view uri) {
  constexpr std::string_view scheme = "file://";
  std::size_t path = uri.starts_with(scheme) ? uri.find('/', scheme.size()) : uri.npos;
  return path == uri.npos ? std::string(uri) : percent_decoded(uri.substr(path));
}

Json to_json(language::Range range, language::Positions& positions) {
  return {{"start", position_json(positions.position(range.start))},
          {"end", position_json(positions.position(range.end))}};
}

Json to_json(const language::Diagnostic& diagnostic, language::Positions& positions) {
  return {{"range", to_json(diagnostic.range, positions)},
          {"severity", error_severity},
          {"source", "sorvel"},
          {"message", diagnostic.message}};
}

Json to_json(const language::Symbol& symbol, language::Positions& positions) {
  Json entry = {{"name", symbol.name},
                {"kind", protocol_number(symbol.kind)},
                {"range", to_json(symbol.range, positions)},
                {"selectionRange", to_json(symbol.selection, positions)}};
  if (symbol.detail) entry["detail"] = *symbol.detail;
  return entry;
}

Json to_json(const language::Completion& completion) {
  Json item = {{"label", completion.label}, {"kind", protocol_number(completion.kind)}};
  if (completion.detail) item["detail"] = *completion.detail;
  if (completion.documentation) item["documentation"] = markdown(*completion.documentation);
  if (completion.insert) {
    item["insertText"] = *completion.insert;
    item["insertTextFormat"] = snippet_format;
  }
  return item;
}

Json markdown(std::string_view text) { return {{"kind", "markdown"}, {"value", text}}; }

std::string semantic_tokens(std::string_view text, language::Positions& positions) {
  std::vector<std::uint32_t> data;
  language::Position previous;
  for (const auto& [at, len, capture] : sorvel::highlight::spans(text)) {
    const auto* type = std::ranges::find(token_types, token_type(capture));
    if (type == std::end(token_types)) continue;

    for (std::string_view piece : base::lines(text.substr(at, len))) {
      if (piece.empty()) continue;
      std::size_t offset = piece.data() - text.data();
      language::Position start = positions.position(offset);
      std::uint32_t length = positions.position(offset + piece.size()).column - start.column;
      std::uint32_t from_column = start.line == previous.line ? previous.column : 0;
      data.insert(data.end(), {start.line - previous.line, start.column - from_column, length,
                               static_cast<std::uint32_t>(type - token_types), 0});
      previous = start;
    }
  }
  return R"({"data":[)" + base::join(data, ",", [](std::uint32_t n) { return std::to_string(n); }) +
         "]}";
}

}  // namespace sorvel_cli::lsp
