// Styled text, in which every front end composes what it shows on a terminal. A face names a role;
// term.h turns roles into colours.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sorvel::pretty {

enum class Face : std::uint8_t {
  Strong,   ///< Names of bindings, keys, keywords.
  Ident,    ///< Identifiers, type words, kinds of views.
  Number,   ///< Numbers, ranks, counts.
  Literal,  ///< Quoted texts, colour literals.
  Plain,    ///< Punctuation, padding, plain messages.
  Dim,      ///< Elisions, indices, details, borders, notes.
  Error,
  Good,
  Warn,
  Info,
  Blue,  ///< What the live readout sets apart.
};

struct Span {
  std::string text;
  Face face = Face::Plain;

  bool operator==(const Span&) const = default;
};

struct Line {
  std::vector<Span> spans;

  static Line of(Face face, std::string_view text);

  /// An empty text adds no span.
  Line& push(Face face, std::string_view text);
  Line& join(Line other);

  /// Adds spaces up to `width`.
  Line& pad_to(std::size_t width);

  std::string plain() const;

  /// In characters, each of which counts as one column.
  std::size_t width() const;

  bool is_empty() const;

  bool operator==(const Line&) const = default;
};

struct Doc {
  std::vector<Line> lines;

  static Doc one(Line line);

  void push(Line line);
  void extend(Doc other);

  /// With a line feed between the lines, and none after the last.
  std::string plain() const;

  bool operator==(const Doc&) const = default;
};

/// The cells of one row of a table.
using Row = std::vector<Line>;

enum class Align : std::uint8_t { Left, Right };

/// Left-aligned columns, `gap` spaces apart. No line ends in padding or in empty cells.
Doc columns(std::vector<Row> rows, std::size_t gap);

/// Columns in which every cell is padded, the last too. Those beyond `alignments` go left.
Doc aligned(std::vector<Row> rows, std::size_t gap, std::span<const Align> alignments);

/// Value text or source as a span for each token, in the face of its class. Keywords are not known.
std::vector<Span> tokens(std::string_view text);

/// `1 row`, `2 rows`, `0 boxes`
std::string plural(std::size_t count, std::string_view noun);

/// `text` in double quotes, with quotes, backslashes and control characters escaped.
std::string quoted(std::string_view text);

/// A control character as it is written inside such quotes: `\r`, `\0`, `\u{1b}`.
std::string control_escape(char32_t code);

}  // namespace sorvel::pretty
