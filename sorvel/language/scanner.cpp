#include "sorvel/language/scanner.h"

#include <algorithm>

#include "base/utf8.h"

namespace sorvel::highlight {
namespace {

namespace utf8 = base::utf8;

constexpr std::string_view quote = "\"";
constexpr std::string_view triple_quote = "\"\"\"";
constexpr std::string_view long_operators[] = {
    "..=", "..", "<-", ":=", "==", "!=", "<=", ">=", "::", "<>"};

class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  std::vector<Run> run() && {
    while (!at_end()) {
      if (templates_.empty()) {
        source();
      } else if (templates_.back().open_braces == 0) {
        template_text();
      } else {
        hole();
      }
    }
    return std::move(runs_);
  }

 private:
  struct Template {
    std::string_view quotes;
    std::size_t open_braces = 0;  ///< 0 in the template's own text.
  };

  bool at_end() const { return cursor_ == text_.size(); }
  char32_t next() const { return utf8::decode(text_, cursor_).code; }
  bool sees(std::string_view prefix) const { return text_.substr(cursor_).starts_with(prefix); }

  bool sees_digit(std::size_t ahead) const {
    return cursor_ + ahead < text_.size() && utf8::is_ascii_digit(text_[cursor_ + ahead]);
  }

  bool take(std::string_view prefix) {
    if (!sees(prefix)) return false;
    cursor_ += prefix.size();
    return true;
  }

  void take_character() {
    if (!at_end()) cursor_ += utf8::decode(text_, cursor_).bytes;
  }

  template <class Test>
  void take_while(Test test) {
    while (!at_end() && test(next())) take_character();
  }

  /// Ends the run that began where the last one ended, unless it is empty.
  void emit(RunKind kind) {
    if (cursor_ > start_) runs_.push_back({start_, cursor_ - start_, kind});
    start_ = cursor_;
  }

  void hole() {
    if (take("{")) {
      ++templates_.back().open_braces;
    } else if (take("}")) {
      --templates_.back().open_braces;
    } else {
      return source();
    }
    emit(RunKind::Punct);
  }

  void template_text() {
    std::string_view quotes = templates_.back().quotes;
    bool one_line = quotes == quote;
    while (!at_end()) {
      if (take("{{")) continue;
      if (sees("{")) {
        emit(RunKind::Str);
        return hole();
      }
      if (take(quotes) || (one_line && sees("\n"))) break;
      if (one_line) take("\\");
      take_character();
    }
    emit(RunKind::Str);
    templates_.pop_back();
  }

  void source() {
    char32_t first = next();
    if (first == '"') {
      string();
    } else if (sees("f\"")) {
      open_template();
    } else if (first == '#') {
      take_while([](char32_t code) { return code != '\n'; });
      emit(RunKind::Comment);
    } else if (first == '_' || utf8::is_alphabetic(first)) {
      take_while([](char32_t code) { return code == '_' || utf8::is_alphanumeric(code); });
      emit(RunKind::Word);
    } else if (utf8::is_ascii_digit(first)) {
      number();
    } else if (utf8::is_white_space(first)) {
      take_while(utf8::is_white_space);
      emit(RunKind::Space);
    } else {
      punctuation();
    }
  }

  void string() {
    if (take(triple_quote)) {
      while (!at_end() && !take(triple_quote)) take_character();
    } else {
      take(quote);
      while (!at_end() && !sees("\n") && !take(quote)) {
        take("\\");
        take_character();
      }
    }
    emit(RunKind::Str);
  }

  void open_template() {
    take("f");
    templates_.push_back({sees(triple_quote) ? triple_quote : quote});
    take(templates_.back().quotes);
    emit(RunKind::Str);
  }

  /// Takes a point, or the head of an exponent, when a digit follows it.
  bool take_number_joint() {
    for (std::string_view joint : {".", "e", "E", "e+", "e-", "E+", "E-"}) {
      if (sees_digit(joint.size()) && take(joint)) return true;
    }
    return false;
  }

  void number() {
    do {
      take_while(utf8::is_ascii_digit);
    } while (take_number_joint());
    emit(RunKind::Number);
  }

  void punctuation() {
    if (std::ranges::none_of(long_operators, [&](std::string_view op) { return take(op); })) {
      take_character();
    }
    emit(RunKind::Punct);
  }

  std::string_view text_;
  std::size_t start_ = 0;
  std::size_t cursor_ = 0;
  std::vector<Template> templates_;
  std::vector<Run> runs_;
};

}  // namespace

std::vector<Run> scan(std::string_view text) { return Scanner(text).run(); }

bool starts_line(std::string_view text, std::span<const Run> runs, std::size_t index) {
  if (index == 0) return true;
  const Run& before = runs[index - 1];
  return before.kind == RunKind::Space && text.substr(before.at, before.len).contains('\n');
}

RunKind typing_at(std::string_view text, std::size_t offset) {
  std::vector<Run> runs = scan(text);
  auto run = std::ranges::find_if(
      runs, [&](const Run& run) { return run.at < offset && offset <= run.at + run.len; });
  if (run == runs.end()) return RunKind::Space;
  if (run->kind != RunKind::Punct) return run->kind;

  bool after_namespace = text.substr(run->at, offset - run->at) == "::" && run != runs.begin() &&
                         std::prev(run)->kind == RunKind::Word;
  return after_namespace ? RunKind::Punct : RunKind::Space;
}

}  // namespace sorvel::highlight
