#include "sorvel/syntax/parser/sharpen.h"

#include <algorithm>
#include <optional>

#include "base/depth.h"
#include "base/format.h"
#include "base/text.h"
#include "base/utf8.h"

namespace sorvel::parser {
namespace {

using norlith::tree::LineTable;

/// The offsets of opening brackets, innermost last and so ascending.
using Openers = std::vector<std::size_t>;

bool is_closer(char byte) { return byte == ')' || byte == ']' || byte == '}'; }

/// The closer of an opening bracket, and 0 for any other byte.
char partner(char byte) {
  switch (byte) {
    case '(': return ')';
    case '[': return ']';
    case '{': return '}';
    default: return 0;
  }
}

constexpr std::string_view triple_quote = R"(""")";

bool is_word_byte(char byte) {
  return byte == '_' || (byte >= '0' && byte <= '9') ||
         ((byte | 0x20) >= 'a' && (byte | 0x20) <= 'z');
}

/// The parser's refusal of a tree too tall, which counts the tree's levels and not what was
/// written.
bool is_too_deep(const norlith::tree::Diag& diag) {
  return diag.message == base::too_deep("this text", norlith::parse::max_height);
}

struct Brackets {
  std::vector<std::optional<std::size_t>> innermost;  ///< What is open at each diagnostic.
  std::vector<std::size_t> open_count;                ///< How many are open there.
  /// For each diagnostic, whether it stands at a single `}` in the text of a tagged literal.
  std::vector<bool> at_lone_brace;
  Openers unclosed;  ///< What is still open at the end.
  Openers unclosed_braces;
  /// The opening of a triple-quoted literal that never closes, which holds the rest of the text.
  std::optional<std::size_t> unclosed_triple;
};

/// Walks the text as the parser reads its brackets: comments and the text of literals are skipped,
/// and the holes of a tagged literal are read as code, brackets and literals included.
class Scan {
 public:
  explicit Scan(std::string_view text) : text_(text) {}

  void advance_to(std::size_t offset) {
    offset = std::min(offset, text_.size());
    while (at_ < offset) {
      if (frames_.empty() || frames_.back().is_hole) {
        code();
      } else {
        tagged_text();
      }
    }
  }

  std::optional<std::size_t> innermost() const {
    return open_.empty() ? std::nullopt : std::optional(open_.back());
  }

  /// Whether the scan stands at a `}` in a tagged literal's text that is not doubled.
  bool at_lone_brace() const {
    return !frames_.empty() && !frames_.back().is_hole && at_ < text_.size() && text_[at_] == '}' &&
           !text_.substr(at_).starts_with("}}");
  }

  const Openers& open() const { return open_; }

  /// Once the scan has reached the end.
  std::optional<std::size_t> unclosed_triple() const {
    auto triple = std::ranges::find_if(
        frames_, [](const Frame& frame) { return !frame.is_hole && frame.is_triple; });
    return triple == frames_.end() ? unclosed_triple_ : std::optional(triple->opener);
  }

 private:
  /// A tagged literal's text, or one of its holes.
  struct Frame {
    bool is_hole;
    bool is_triple = false;
    std::size_t opener = 0;  ///< Of a literal, where it opens.
    std::size_t depth = 0;   ///< Of a hole, the number of open brackets, its own brace the last.
  };

  void code() {
    const char byte = text_[at_];
    if (byte == '#') {
      at_ = std::min(text_.find('\n', at_), text_.size());
    } else if (byte == 'f' && text_.substr(at_ + 1).starts_with('"') &&
               (at_ == 0 || !is_word_byte(text_[at_ - 1]))) {
      bool triple = text_.substr(at_ + 1).starts_with(triple_quote);
      frames_.push_back({.is_hole = false, .is_triple = triple, .opener = at_});
      at_ += 1 + (triple ? triple_quote.size() : 1);
    } else if (byte == '"') {
      plain_literal();
    } else if (partner(byte)) {
      open_.push_back(at_++);
    } else if (!frames_.empty() && byte == '}' && open_.size() == frames_.back().depth) {
      // The brace that opened this hole is the innermost open bracket: this closes the hole.
      open_.pop_back();
      frames_.pop_back();
      ++at_;
    } else {
      if (!open_.empty() && partner(text_[open_.back()]) == byte) open_.pop_back();
      ++at_;
    }
  }

  void plain_literal() {
    if (text_.substr(at_).starts_with(triple_quote)) {
      std::size_t close = text_.find(triple_quote, at_ + triple_quote.size());
      if (close == text_.npos) return run_to_end(at_);
      at_ = close + triple_quote.size();
      return;
    }
    for (++at_; at_ < text_.size() && text_[at_] != '"' && text_[at_] != '\n'; ++at_) {
      if (text_[at_] == '\\') ++at_;
    }
    at_ = std::min(at_ + 1, text_.size());
  }

  void tagged_text() {
    const Frame literal = frames_.back();
    std::string_view rest = text_.substr(at_);
    if (literal.is_triple ? rest.starts_with(triple_quote) : rest.starts_with('"')) {
      frames_.pop_back();
      at_ += literal.is_triple ? triple_quote.size() : 1;
    } else if (rest.starts_with("{{") || rest.starts_with("}}") ||
               (!literal.is_triple && rest.starts_with('\\'))) {
      at_ += 2;
    } else if (rest.starts_with('{')) {
      // A hole's brace is an open bracket like any other; the frame knows it by its depth.
      open_.push_back(at_++);
      frames_.push_back({.is_hole = true, .depth = open_.size()});
    } else if (!literal.is_triple && rest.starts_with('\n')) {
      // A quoted literal ends with its line, closed or not.
      frames_.pop_back();
    } else {
      ++at_;
    }
  }

  /// A plain triple-quoted literal that never closes holds the rest of the text, which is scanned
  /// no further.
  void run_to_end(std::size_t opener) {
    unclosed_triple_ = opener;
    at_ = text_.size();
  }

  std::string_view text_;
  std::size_t at_ = 0;
  Openers open_;
  std::vector<Frame> frames_;
  std::optional<std::size_t> unclosed_triple_;
};

Brackets scan(std::string_view text, const std::vector<norlith::tree::Diag>& diags) {
  Brackets found;
  Scan walk(text);
  for (const norlith::tree::Diag& diag : diags) {
    walk.advance_to(diag.offset);
    found.innermost.push_back(walk.innermost());
    found.open_count.push_back(walk.open().size());
    found.at_lone_brace.push_back(walk.at_lone_brace());
  }
  walk.advance_to(text.size());
  found.unclosed = walk.open();
  for (std::size_t opener : found.unclosed) {
    if (text[opener] == '{') found.unclosed_braces.push_back(opener);
  }
  found.unclosed_triple = walk.unclosed_triple();
  return found;
}

std::optional<std::size_t> last_before(const Openers& openers, std::size_t offset) {
  auto after = std::lower_bound(openers.begin(), openers.end(), offset);
  if (after == openers.begin()) return std::nullopt;
  return *(after - 1);
}

/// Where the parser stood, when `closer` closes nothing there.
std::optional<std::string> stray_closer_place(char closer, const norlith::tree::Diag& diag,
                                              std::optional<std::size_t> innermost,
                                              std::string_view text, const LineTable& lines) {
  if (!innermost) {
    if (!diag.message.starts_with("expected ")) return std::nullopt;
    return "the parser stood at the document's top level";
  }
  if (partner(text[*innermost]) == closer) return std::nullopt;
  return base::format("the parser stood inside the `{}` opened on line {}", text[*innermost],
                      lines.line_of(*innermost));
}

/// The line of the character at `offset`. Past the last character that is not blank, it is that
/// character's line, so that no place lies on a line the text does not show.
std::size_t line_at(std::size_t offset, std::string_view text, const LineTable& lines) {
  std::size_t shown = base::trim_end(text).size();
  return lines.line_of(offset < shown ? offset : std::max<std::size_t>(shown, 1) - 1);
}

ast::Diag sharpen_one(const norlith::tree::Diag& diag, std::size_t at, const Brackets& brackets,
                      std::string_view text, const LineTable& lines) {
  std::optional<std::size_t> innermost = brackets.innermost[at];
  bool at_lone_brace = brackets.at_lone_brace[at];
  std::size_t open_count = brackets.open_count[at];
  std::size_t line = line_at(diag.offset, text, lines);
  std::string_view rest = text.substr(std::min(diag.offset, text.size()));
  auto on_line_of = [&](std::size_t offset, std::string message) {
    return ast::Diag{std::nullopt, std::move(message), line_at(offset, text, lines), diag.at_end};
  };

  std::optional<std::size_t> brace = last_before(brackets.unclosed_braces, diag.offset);
  if (brace && diag.message.starts_with("a local must be declared with `:=`")) {
    return on_line_of(*brace,
                      base::format("a body must close with `}}` before the document's next item; "
                                   "this body is still open at line {}, where `{}` is bound with "
                                   "`=` at the top level — close the body above that line",
                                   line, leading_name(rest)));
  }
  if (is_too_deep(diag)) {
    std::string open = open_count == 0
                           ? std::string()
                           : base::format(": {} brackets are open where it stopped", open_count);
    return on_line_of(diag.offset, base::format("this text nests too deeply for the parser{} — "
                                                "bind an inner part to a name of its own",
                                                open));
  }
  if (at_lone_brace) {
    return on_line_of(diag.offset,
                      "a `}` in a tagged literal's text closes nothing: write `}}` for the brace "
                      "itself, or open a hole with `{` before it");
  }
  if (!rest.empty() && is_closer(rest[0])) {
    if (auto place = stray_closer_place(rest[0], diag, innermost, text, lines)) {
      return on_line_of(
          diag.offset, base::format("unexpected `{}`, which closes nothing — {}", rest[0], *place));
    }
  }
  if (std::optional<std::size_t> opener = last_before(brackets.unclosed, diag.offset)) {
    return on_line_of(*opener,
                      base::format("a `{}` must close with `{}`; this one is still open where the "
                                   "parse stopped, on line {} — close it above that line",
                                   text[*opener], partner(text[*opener]), line));
  }
  return on_line_of(diag.offset, diag.message);
}

ast::Diag unclosed_triple(std::size_t opener, std::string_view text, const LineTable& lines) {
  std::string_view written = text.substr(opener).starts_with('f') ? R"(f""")" : triple_quote;
  return {std::nullopt,
          base::format("a `{}` must close with `{}`; this one is still open at the end of the "
                       "document, and holds all the text after it — close it where its text ends",
                       written, triple_quote),
          line_at(opener, text, lines), true};
}

}  // namespace

std::string_view leading_name(std::string_view text) {
  std::size_t end = 0;
  while (end < text.size()) {
    base::utf8::Char next = base::utf8::decode(text, end);
    if (next.code != '_' && !base::utf8::is_alphanumeric(next.code)) break;
    end += next.bytes;
  }
  return text.substr(0, end);
}

std::vector<ast::Diag> sharpen(const norlith::parse::Parse& parse, const LineTable& lines) {
  std::vector<ast::Diag> sharpened;
  if (parse.diags.empty()) return sharpened;
  Brackets brackets = scan(parse.source(), parse.diags);
  for (std::size_t i = 0; i < parse.diags.size(); ++i) {
    // What follows a triple-quoted literal that never closes is its text, whatever it would mean
    // as code, so the literal is the one fault from there on.
    if (brackets.unclosed_triple && parse.diags[i].offset >= *brackets.unclosed_triple) break;
    sharpened.push_back(sharpen_one(parse.diags[i], i, brackets, parse.source(), lines));
    // A bracket still open at the end wants more text, wherever the parse gave up: a refusal at
    // the bracket itself, such as a call cut short, gives up before the end.
    sharpened.back().at_end = sharpened.back().at_end || !brackets.unclosed.empty();
  }
  if (brackets.unclosed_triple) {
    sharpened.push_back(unclosed_triple(*brackets.unclosed_triple, parse.source(), lines));
  }
  return sharpened;
}

}  // namespace sorvel::parser
