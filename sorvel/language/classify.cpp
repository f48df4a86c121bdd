#include "sorvel/language/classify.h"

#include <algorithm>
#include <set>

#include "base/contains.h"
#include "sorvel/graph/function_table.h"
#include "sorvel/graph/view_table.h"
#include "sorvel/language/scanner.h"
#include "sorvel/syntax/lexer.h"

namespace sorvel::highlight {
namespace {

using base::is_among;
using builtins::BuiltinKind;

bool is_opening(std::string_view text) { return is_among(text, {"(", "[", "{"}); }
bool is_closing(std::string_view text) { return is_among(text, {")", "]", "}"}); }

Capture punctuation_capture(std::string_view text) {
  if (is_among(text, {"::", ",", ".", ":"})) return Capture::Delimiter;
  if (is_among(text, {"<-", ":="})) return Capture::KeywordOperator;
  return is_opening(text) || is_closing(text) ? Capture::Bracket : Capture::Operator;
}

Capture keyword_capture(std::string_view word) {
  if (is_among(word, {"or", "and", "not"})) return Capture::KeywordOperator;
  if (is_among(word, {"true", "false", "none"})) return Capture::Boolean;
  return word == "tap" ? Capture::Type : Capture::Keyword;
}

/// Whether a builtin of this name makes a view without being called.
bool stands_bare(std::string_view word) {
  return std::ranges::any_of(builtins::view_sigs(word), [](const builtins::BuiltinSig& row) {
    return row.kind == BuiltinKind::View || (row.params.empty() && row.config.empty());
  });
}

/// A run that is neither a comment nor white space.
struct Token {
  std::string_view text;  ///< Empty for a string, so that it equals no word or punctuation.
  bool is_word = false;
  bool starts_line = false;
  bool annotates = false;       ///< It is the colon of a type annotation, or lies in the type.
  std::size_t after_angle = 0;  ///< For `<`, the token after its `>`, or the end.
};

class Classifier {
 public:
  Classifier(std::string_view text, std::span<const Run> runs) {
    for (std::size_t i = 0; i < runs.size(); ++i) {
      const auto& [at, len, kind] = runs[i];
      if (kind == RunKind::Comment || kind == RunKind::Space) continue;
      tokens_.push_back({kind == RunKind::Str ? "" : text.substr(at, len), kind == RunKind::Word,
                         starts_line(text, runs, i)});
    }
    find_aliases();
    match_angles();
    mark_annotations();
  }

  /// The capture of the word that is token `i`.
  Capture word(std::size_t i) const {
    std::string_view word = token(i).text;
    std::string_view before = token(i - 1).text;
    std::string_view after = token(i + 1).text;
    if (lexer::is_keyword(word)) return keyword_capture(word);
    if (token(i).annotates) return Capture::Type;

    if (before == "::" && aliases_.contains(token(i - 2).text)) {
      return after == "(" ? call(word) : Capture::Variable;
    }
    if (is_among(before, {".", "::"})) return Capture::Property;
    if (is_among(before, {"port", "state"})) return Capture::Port;
    if (before == "fiber") return Capture::Type;
    if (after == "(") return call(word);
    if (after == "<-") return Capture::Port;

    if (aliases_.contains(word)) return Capture::Namespace;
    if (word == "pi") return Capture::BuiltinConstant;
    if (stands_bare(word)) return Capture::Constructor;
    return after == ":" && !token(i + 1).annotates ? Capture::Property : Capture::Variable;
  }

 private:
  /// A blank token past either end.
  Token token(std::size_t i) const { return i < tokens_.size() ? tokens_[i] : Token{}; }

  void find_aliases() {
    bool seen_use = false;
    for (std::size_t i = 0; i < tokens_.size(); ++i) {
      seen_use |= token(i).text == "use";
      if (seen_use && token(i).text == "as" && token(i + 1).is_word) {
        aliases_.insert(token(i + 1).text);
      }
    }
  }

  void match_angles() {
    std::vector<std::size_t> open;
    for (std::size_t i = 0; i < tokens_.size(); ++i) {
      if (token(i).text == "<") {
        tokens_[i].after_angle = tokens_.size();
        open.push_back(i);
      } else if (token(i).text == ">" && !open.empty()) {
        tokens_[open.back()].after_angle = i + 1;
        open.pop_back();
      }
    }
  }

  /// The token after the type that starts with the word `first`.
  std::size_t type_end(std::size_t first) const {
    for (std::size_t word = first;;) {
      std::size_t end = token(word + 1).text == "<" ? token(word + 1).after_angle : word + 1;
      if (token(end).text != "|" || !token(end + 1).is_word) return end;
      word = end + 1;
    }
  }

  /// Whether the bracket opens the parameters of a function or a module that is being declared.
  bool opens_parameters(std::size_t bracket) const {
    Token name = token(bracket - 1);
    Token keyword = token(bracket - 2);
    if (token(bracket).text != "(" || !name.is_word || lexer::is_keyword(name.text)) return false;
    return name.starts_line || (keyword.text == "module" && keyword.starts_line);
  }

  void mark_annotations() {
    std::vector<std::size_t> brackets;
    std::size_t types_end = 0;
    for (std::size_t i = 0; i < tokens_.size(); ++i) {
      Token& current = tokens_[i];
      if (current.is_word) {
        current.annotates = i < types_end;
      } else if (is_opening(current.text)) {
        brackets.push_back(i);
      } else if (is_closing(current.text) && !brackets.empty()) {
        brackets.pop_back();
      } else if (current.text == ":" && token(i + 1).is_word) {
        std::size_t end = type_end(i + 1);
        current.annotates = is_among(token(end).text, {"=", ":="}) ||
                            (!brackets.empty() && opens_parameters(brackets.back()));
        if (current.annotates) types_end = std::max(types_end, end);
      }
    }
  }

  std::vector<Token> tokens_;
  std::set<std::string_view> aliases_;
};

}  // namespace

Capture call(std::string_view word) {
  const builtins::BuiltinSig* row = builtins::view_sig(word);
  if (!row) return kernel::table::fn_sig(word) ? Capture::BuiltinFunction : Capture::Function;
  if (row->kind == BuiltinKind::Control) return Capture::Type;
  return row->kind == BuiltinKind::Fn ? Capture::BuiltinFunction : Capture::Constructor;
}

std::vector<Span> spans(std::string_view text) {
  std::vector<Run> runs = scan(text);
  Classifier classifier(text, runs);
  std::vector<Span> found;
  std::size_t token = 0;
  for (const auto& [at, len, kind] : runs) {
    switch (kind) {
      case RunKind::Space: continue;
      case RunKind::Comment: found.push_back({at, len, Capture::Comment}); continue;
      case RunKind::Str: found.push_back({at, len, Capture::String}); break;
      case RunKind::Number: found.push_back({at, len, Capture::Number}); break;
      case RunKind::Word: found.push_back({at, len, classifier.word(token)}); break;
      case RunKind::Punct: found.push_back({at, len, punctuation_capture(text.substr(at, len))});
    }
    ++token;
  }
  return found;
}

}  // namespace sorvel::highlight
