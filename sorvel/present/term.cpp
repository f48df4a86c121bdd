#include "sorvel/present/term.h"

#include "base/checked.h"
#include "base/text.h"
#include "base/utf8.h"
#include "sorvel/syntax/lexer.h"
#include "sorvel/value/cmap.h"
#include "sorvel/value/read.h"

namespace sorvel::term {
namespace {

using pretty::Doc;
using pretty::Face;
using pretty::Line;
using pretty::Span;

using Slot = Palette::Color Palette::*;

struct Style {
  std::string_view fixed;  ///< Its parameters under the terminal's own colours.
  Slot slot;
  bool bold;
  std::string_view html_class;
};

/// In the order of `Face`.
constexpr Style styles[] = {
    {"1", &Palette::fg, true, "ansi-bold"},
    {"36", &Palette::accent, false, "ansi-cyan"},
    {"33", &Palette::yellow, false, "ansi-yellow"},
    {"32", &Palette::green, false, "ansi-green"},
    {"", &Palette::fg, false, ""},
    {"90", &Palette::dim, false, "ansi-bright-black"},
    {"31", &Palette::err, false, "ansi-red"},
    {"32", &Palette::green, false, "ansi-green"},
    {"1;33", &Palette::yellow, true, "ansi-bold ansi-yellow"},
    {"36", &Palette::accent, false, "ansi-cyan"},
    {"34", &Palette::blue, false, "ansi-blue"},
};

struct StatusLook {
  std::string_view mark;
  Face face;
};

/// In the order of `Status`.
constexpr StatusLook status_looks[] = {
    {"✓", Face::Good}, {"✗", Face::Error},  {"▲", Face::Warn}, {"●", Face::Info},
    {"◌", Face::Dim},  {"■", Face::Number}, {"", Face::Dim},   {"", Face::Strong},
};

constexpr std::pair<std::string_view, Slot> theme_components[] = {
    {"fg", &Palette::fg},       {"accent", &Palette::accent}, {"yellow", &Palette::yellow},
    {"green", &Palette::green}, {"dim", &Palette::dim},       {"err", &Palette::err},
    {"blue", &Palette::blue},
};

const Style& style_of(Face face) { return styles[static_cast<std::size_t>(face)]; }

const StatusLook& look_of(Status status) { return status_looks[static_cast<std::size_t>(status)]; }

std::string true_color(const Palette::Color& color, bool bold) {
  return base::format("{}38;2;{};{};{}", bold ? "1;" : "", color[0], color[1], color[2]);
}

Palette::Color dimmed(Palette::Color color, const Palette::Color& dim) {
  for (std::size_t i = 0; i < 3; ++i) color[i] = (3 * color[i] + dim[i]) / 4;
  return color;
}

std::string border(std::string_view text, const Ink& ink) {
  return ansi(Line::of(Face::Dim, text), ink);
}

std::string edge(std::string_view left, std::string_view title, std::string_view right,
                 std::size_t width, const Ink& ink) {
  std::string label = title.empty() ? "" : base::format(" {} ", title);
  std::string fill = base::repeat("─", base::saturating_sub(width, cells(label) + 3));
  return border(std::string(left) + "─", ink) + label + border(fill.append(right), ink);
}

}  // namespace

std::string params(Face face, const Ink& ink) {
  const Style& style = style_of(face);
  bool urgent = face == Face::Error || face == Face::Warn;
  switch (ink.kind) {
    case Ink::Kind::Plain: return "";
    case Ink::Kind::Faint:
      if (face == Face::Strong) return "";
      if (face == Face::Plain) return "2";
      if (!urgent && face != Face::Dim) return base::format("2;{}", style.fixed);
      [[fallthrough]];
    case Ink::Kind::Ansi: return std::string(style.fixed);
    case Ink::Kind::FaintTheme:
      if (!urgent) return true_color(dimmed(ink.palette.*style.slot, ink.palette.dim), false);
      [[fallthrough]];
    case Ink::Kind::Theme:
      return face == Face::Plain ? "" : true_color(ink.palette.*style.slot, style.bold);
  }
  base::unreachable("there is no such ink");
}

std::string_view style_class(Face face) { return style_of(face).html_class; }

std::string ansi(const Doc& doc, const Ink& ink) {
  return base::join(doc.lines, "\n", [&ink](const Line& line) { return ansi(line, ink); });
}

std::string ansi(const Line& line, const Ink& ink) {
  std::string text;
  for (const Span& span : line.spans) {
    std::string style = params(span.face, ink);
    if (style.empty()) {
      text += span.text;
    } else {
      base::append(text, "\x1b[{}m{}\x1b[0m", style, span.text);
    }
  }
  return text;
}

std::optional<Palette> inks(const value::Value& theme) {
  Palette palette;
  for (auto [name, slot] : theme_components) {
    std::optional<value::Value> component = value::component(theme, name);
    auto colors = component ? value::as_colors(*component) : std::nullopt;
    if (!colors || colors->empty()) return std::nullopt;
    palette.*slot = cmap::to_rgb8(cmap::rgb_of(colors->front()));
  }
  return palette;
}

Doc line(Status status, std::string_view label, std::string_view message,
         std::optional<std::string_view> detail, const Ink& ink) {
  bool plain = ink.is_plain();
  Line text = plain ? Line::of(Face::Plain, label) : mark(status, ink);
  text.push(plain ? Face::Plain : look_of(status).face, message);
  if (detail) text.push(plain ? Face::Plain : Face::Dim, base::format(" — {}", *detail));
  return Doc::one(std::move(text));
}

Line mark(Status status, const Ink& ink) {
  if (ink.is_plain()) return {};
  const StatusLook& look = look_of(status);
  Line text = Line::of(look.face, look.mark);
  text.pad_to(2);
  return text;
}

Face face_of(Status status) { return look_of(status).face; }

Line source(std::string_view text) {
  Line colored{pretty::tokens(text)};
  for (Span& span : colored.spans) {
    if (lexer::is_keyword(span.text)) span.face = Face::Strong;
  }
  return colored;
}

std::string escape_controls(std::string_view text) {
  std::string safe;
  safe.reserve(text.size());
  for (char32_t code : base::utf8::Chars(text)) {
    if (base::utf8::is_control(code) && code != '\t' && code != '\n') {
      safe += pretty::control_escape(code);
    } else {
      base::utf8::append(safe, code);
    }
  }
  return safe;
}

Line escape_controls(Line line) {
  for (Span& span : line.spans) span.text = escape_controls(span.text);
  return line;
}

Doc escape_controls(Doc doc) {
  for (Line& line : doc.lines) line = escape_controls(std::move(line));
  return doc;
}

std::size_t cells(std::string_view text) {
  enum class State { Text, AfterEscape, Sequence } state = State::Text;
  std::size_t count = 0;
  for (char32_t code : base::utf8::Chars(text)) {
    if (state != State::Text) {
      bool introducer = state == State::AfterEscape && code == '[';
      state = code >= '@' && code <= '~' && !introducer ? State::Text : State::Sequence;
    } else if (code == '\x1b') {
      state = State::AfterEscape;
    } else {
      ++count;
    }
  }
  return count;
}

std::vector<std::string> frame(std::span<const std::string> lines, std::string_view top_title,
                               std::string_view bottom_title, std::size_t width, const Ink& ink) {
  std::string side = border("│", ink);
  std::vector<std::string> framed = {edge("╭", top_title, "╮", width, ink)};
  for (const std::string& text : lines) framed.push_back(base::format("{0} {1} {0}", side, text));
  framed.push_back(edge("╰", bottom_title, "╯", width, ink));
  return framed;
}

}  // namespace sorvel::term
