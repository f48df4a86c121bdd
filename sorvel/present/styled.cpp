#include "sorvel/present/styled.h"

#include <algorithm>
#include <iterator>

#include "base/format.h"
#include "base/text.h"
#include "base/utf8.h"

namespace sorvel::pretty {
namespace {

namespace utf8 = base::utf8;

std::vector<std::size_t> column_widths(const std::vector<Row>& rows) {
  std::vector<std::size_t> widths;
  for (const Row& row : rows) {
    widths.resize(std::max(widths.size(), row.size()));
    for (std::size_t j = 0; j < row.size(); ++j) widths[j] = std::max(widths[j], row[j].width());
  }
  return widths;
}

Line spaces(std::size_t count) { return Line::of(Face::Plain, std::string(count, ' ')); }

/// Reads the token at the start of a text.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  Span token() {
    Face face = scan();
    return {std::string(text_.substr(0, at_)), face};
  }

 private:
  Face scan() {
    char32_t first = next();
    if (first == '"') {
      skip_string();
      return Face::Literal;
    }
    if (first == '#' && is_hex_digit(byte(0))) {
      while (is_hex_digit(byte(0))) ++at_;
      return Face::Literal;
    }
    if (first == '_' || utf8::is_alphabetic(first)) {
      while (!done() && (byte(0) == '_' || utf8::is_alphanumeric(utf8::decode(text_, at_).code))) {
        next();
      }
      return Face::Ident;
    }
    if (utf8::is_ascii_digit(first) || (is_sign(first) && digit_at(0))) {
      while (std::size_t bytes = number_piece()) at_ += bytes;
      return Face::Number;
    }
    return Face::Plain;
  }

  void skip_string() {
    while (!done()) {
      char32_t code = next();
      if (code == '"') return;
      if (code == '\\' && !done()) next();
    }
  }

  /// How many bytes carry a number on from here.
  std::size_t number_piece() const {
    bool exponent = byte(0) == 'e' || byte(0) == 'E';
    if (digit_at(0)) return 1;
    if ((exponent || byte(0) == '.') && digit_at(1)) return 2;
    return exponent && is_sign(byte(1)) && digit_at(2) ? 3 : 0;
  }

  static bool is_sign(char32_t code) { return code == '+' || code == '-'; }
  static bool is_hex_digit(char code) {
    return std::string_view("0123456789abcdefABCDEF").contains(code);
  }

  bool done() const { return at_ == text_.size(); }
  char byte(std::size_t ahead) const { return at_ + ahead < text_.size() ? text_[at_ + ahead] : 0; }
  bool digit_at(std::size_t ahead) const { return utf8::is_ascii_digit(byte(ahead)); }

  char32_t next() {
    utf8::Char read = utf8::decode(text_, at_);
    at_ += read.bytes;
    return read.code;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

Line Line::of(Face face, std::string_view text) { return std::move(Line().push(face, text)); }

Line& Line::push(Face face, std::string_view text) {
  if (!text.empty()) spans.push_back({std::string(text), face});
  return *this;
}

Line& Line::join(Line other) {
  std::move(other.spans.begin(), other.spans.end(), std::back_inserter(spans));
  return *this;
}

Line& Line::pad_to(std::size_t wanted) {
  std::size_t present = width();
  return present < wanted ? join(spaces(wanted - present)) : *this;
}

std::string Line::plain() const {
  std::string text;
  for (const Span& span : spans) text += span.text;
  return text;
}

std::size_t Line::width() const {
  std::size_t characters = 0;
  for (const Span& span : spans) characters += utf8::count(span.text);
  return characters;
}

bool Line::is_empty() const {
  return std::all_of(spans.begin(), spans.end(),
                     [](const Span& span) { return span.text.empty(); });
}

Doc Doc::one(Line line) {
  Doc doc;
  doc.push(std::move(line));
  return doc;
}

void Doc::push(Line line) { lines.push_back(std::move(line)); }

void Doc::extend(Doc other) {
  std::move(other.lines.begin(), other.lines.end(), std::back_inserter(lines));
}

std::string Doc::plain() const {
  return base::join(lines, "\n", [](const Line& line) { return line.plain(); });
}

Doc columns(std::vector<Row> rows, std::size_t gap) {
  std::vector<std::size_t> widths = column_widths(rows);
  Doc table;
  for (Row& row : rows) {
    while (!row.empty() && row.back().is_empty()) row.pop_back();
    Line line;
    for (std::size_t j = 0; j < row.size(); ++j) {
      if (j > 0) line.join(spaces(gap));
      if (j + 1 < row.size()) row[j].pad_to(widths[j]);
      line.join(std::move(row[j]));
    }
    table.push(std::move(line));
  }
  return table;
}

Doc aligned(std::vector<Row> rows, std::size_t gap, std::span<const Align> alignments) {
  std::vector<std::size_t> widths = column_widths(rows);
  Doc table;
  for (Row& row : rows) {
    Line line;
    for (std::size_t j = 0; j < row.size(); ++j) {
      if (j > 0) line.join(spaces(gap));
      if (j < alignments.size() && alignments[j] == Align::Right) {
        line.join(spaces(widths[j] - row[j].width()));
      } else {
        row[j].pad_to(widths[j]);
      }
      line.join(std::move(row[j]));
    }
    table.push(std::move(line));
  }
  return table;
}

std::vector<Span> tokens(std::string_view text) {
  std::vector<Span> spans;
  while (!text.empty()) {
    spans.push_back(Scanner(text).token());
    text.remove_prefix(spans.back().text.size());
  }
  return spans;
}

std::string plural(std::size_t count, std::string_view noun) {
  constexpr std::string_view sibilants[] = {"s", "x", "z", "ch", "sh"};
  bool hisses = std::any_of(std::begin(sibilants), std::end(sibilants),
                            [noun](std::string_view ending) { return noun.ends_with(ending); });
  return base::format("{} {}{}", count, noun, count == 1 ? "" : hisses ? "es" : "s");
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char32_t code : utf8::Chars(text)) {
    if (utf8::is_control(code)) {
      out += control_escape(code);
      continue;
    }
    if (code == '"' || code == '\\') out += '\\';
    utf8::append(out, code);
  }
  return out + '"';
}

std::string control_escape(char32_t code) {
  switch (code) {
    case '\t': return "\\t";
    case '\r': return "\\r";
    case '\n': return "\\n";
    case '\0': return "\\0";
    default: return base::format("\\u{{{:x}}}", static_cast<std::uint32_t>(code));
  }
}

}  // namespace sorvel::pretty
