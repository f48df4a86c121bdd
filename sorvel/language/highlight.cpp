#include "sorvel/language/highlight.h"

#include <utility>

#include "base/format.h"
#include "base/text.h"
#include "sorvel/language/classify.h"

namespace sorvel::highlight {

std::string_view name(Capture capture) {
  switch (capture) {
    case Capture::Comment: return "comment";
    case Capture::String: return "string";
    case Capture::Number: return "number";
    case Capture::Boolean: return "boolean";
    case Capture::Keyword: return "keyword";
    case Capture::KeywordOperator: return "keyword.operator";
    case Capture::Operator: return "operator";
    case Capture::Bracket: return "punctuation.bracket";
    case Capture::Delimiter: return "punctuation.delimiter";
    case Capture::Variable: return "variable";
    case Capture::Port: return "variable.special";
    case Capture::Namespace: return "namespace";
    case Capture::Function: return "function";
    case Capture::BuiltinFunction: return "function.builtin";
    case Capture::Constructor: return "constructor";
    case Capture::Type: return "type";
    case Capture::Property: return "property";
    case Capture::BuiltinConstant: return "constant.builtin";
  }
  std::unreachable();
}

std::string html_class(Capture capture) {
  return "hl-" + base::replace_all(name(capture), ".", "-");
}

void escape_into(std::string& out, std::string_view text) {
  for (char byte : text) {
    switch (byte) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += byte;
    }
  }
}

std::string html(std::string_view text) {
  std::string out;
  std::size_t written = 0;
  for (const auto& [at, len, capture] : spans(text)) {
    escape_into(out, text.substr(written, at - written));
    base::append(out, "<span class=\"{}\">", html_class(capture));
    escape_into(out, text.substr(at, len));
    out += "</span>";
    written = at + len;
  }
  escape_into(out, text.substr(written));
  return out;
}

std::string json(std::string_view text) {
  std::string tokens = base::join(spans(text), ",", [](const Span& span) {
    return base::format("\n    {{\"at\": {}, \"len\": {}, \"capture\": \"{}\"}}", span.at, span.len,
                        name(span.capture));
  });
  return base::format(R"({{
  "schema": "vistrel-document-tokens",
  "version": 1,
  "offsets": "utf8-bytes",
  "tokens": [{}
  ]
}}
)",
                      tokens);
}

}  // namespace sorvel::highlight
