// Styled text as a terminal takes it, and the pieces that all front ends share. Whether to colour
// is never decided here: the caller passes an ink.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sorvel/present/styled.h"

namespace sorvel::value {
class Value;
}

namespace sorvel::term {

/// The colours of a document's `theme`, as encoded red, green and blue.
struct Palette {
  using Color = std::array<std::uint8_t, 3>;

  Color fg{}, accent{}, yellow{}, green{}, dim{}, err{}, blue{};

  bool operator==(const Palette&) const = default;
};

/// How styled text is written. Failures and warnings are never faint.
struct Ink {
  enum class Kind : std::uint8_t {
    Faint,       ///< The terminal's own colours, faint.
    FaintTheme,  ///< The palette, blended toward its `dim`.
    Plain,       ///< No escape sequences.
    Ansi,        ///< The terminal's own colours.
    Theme,       ///< The palette, in 24 bits.
  };

  Kind kind = Kind::Plain;
  Palette palette{};

  static constexpr Ink plain() { return {Kind::Plain}; }
  static constexpr Ink ansi() { return {Kind::Ansi}; }
  static constexpr Ink faint() { return {Kind::Faint}; }
  static constexpr Ink theme(const Palette& palette) { return {Kind::Theme, palette}; }
  static constexpr Ink faint_theme(const Palette& palette) { return {Kind::FaintTheme, palette}; }

  bool is_plain() const { return kind == Kind::Plain; }

  bool operator==(const Ink&) const = default;
};

/// The kind of a message line.
enum class Status : std::uint8_t {
  Ok,      ///< ✓
  Fail,    ///< ✗
  Warn,    ///< ▲
  Dot,     ///< ●
  Ring,    ///< ◌
  Square,  ///< ■
  Note,    ///< No mark, and a dim message.
  Bare,    ///< No mark, and a strong message.
};

/// The SGR parameters of `face`, such as `1;33`; empty where it is written unstyled.
std::string params(pretty::Face face, const Ink& ink);

/// The classes that a span of `face` has in HTML; empty for the plain face.
std::string_view style_class(pretty::Face face);

/// The text for the terminal, in which each span resets its own style. No line feed ends it.
std::string ansi(const pretty::Doc& doc, const Ink& ink);
std::string ansi(const pretty::Line& line, const Ink& ink);

/// The palette of a `theme` value, when it has all seven colours.
std::optional<Palette> inks(const value::Value& theme);

/// A message on one line. It opens with `label` under plain ink, and else with the status's mark.
pretty::Doc line(Status status, std::string_view label, std::string_view message,
                 std::optional<std::string_view> detail, const Ink& ink);

/// The two columns before such a message; empty under plain ink.
pretty::Line mark(Status status, const Ink& ink = Ink::ansi());

/// The face of a status's mark, and of its message.
pretty::Face face_of(Status status);

/// A line of source, coloured by token.
pretty::Line source(std::string_view text);

/// Writes each control character but tab and line feed as an escape, so that text from a document
/// or a data file cannot command the terminal. Apply it before measuring and styling.
std::string escape_controls(std::string_view text);
pretty::Line escape_controls(pretty::Line line);
pretty::Doc escape_controls(pretty::Doc doc);

/// The characters of `text` outside its escape sequences.
std::size_t cells(std::string_view text);

/// `lines` in a rounded frame `width` cells wide. The caller has made each four cells narrower.
std::vector<std::string> frame(std::span<const std::string> lines, std::string_view top_title,
                               std::string_view bottom_title, std::size_t width, const Ink& ink);

}  // namespace sorvel::term
