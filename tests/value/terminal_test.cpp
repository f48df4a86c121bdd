// Styled text, the value printer, the terminal's escapes and the timing trace.
#include <cstdlib>

#include "base/text.h"
#include "sorvel/present/pretty.h"
#include "sorvel/present/term.h"
#include "sorvel/present/trace.h"
#include "tests/value/samples.h"

namespace sorvel::value {
namespace {

using pretty::Face;
using pretty::Line;
using term::Ink;
using testing::ElementsAre;

TEST(Printer, LaysValuesOutUnderALimit) {
  std::vector<double> twelve = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  auto source = std::make_shared<CountingSource>();
  const std::tuple<Value, std::size_t, std::string_view> cases[] = {
      {counting(8), 6, "v = List\n  0  0\n  1  1\n  2  2\n  … 2 more\n  5  5\n  6  6\n  7  7"},
      {counting(2), 0, "v = List\n  0  0\n  1  1"},
      {field({12}, Elem::real(), twelve, {1}), 1, "v = Array<Real, 1> 1..13 [0.0, … 11 more]"},
      {field({3, 4}, Elem::integer(), twelve), 2,
       "v = Array<Int, 2> [0..3, 0..4]\n  [0, … 2 more, 3]\n  …\n  [8, … 2 more, 11]"},
      {field({2, 2, 3}, Elem::integer(), twelve), 3,
       "v = Array<Int, 3> [0..2, 0..2, 0..3]\n  [0, 1, … 9 more, 11]"},
      {map({{"é", counting(3)}, {"width", map({{"a", whole(1)}, {"b", whole(2)}})}}), 0,
       "v = Map\n  é      List n=3\n  width  Map {a, b}"},
      {lazy_map(source), 0, "v = Map\n  u    Array<Real, 1> 0..3\n  n    7\n  bad  no fiber"},
      {Value::str("\"\\\t\n\x1b\u009b"), 0, R"(v = "\"\\\t\n\u{1b}\u{9b}")"},
      {canvas({{}}), 0, "v = canvas2d 1 element"},
      {Value::view({ControlVal{ControlKind::Tap, {{"1", "a"}, {"2", "b"}}}}), 0, "v = tap → a, b"},
  };
  for (const auto& [shown, limit, text] : cases) {
    EXPECT_EQ(pretty::value("v", shown, limit).plain(), text);
  }
  EXPECT_EQ(source->reads, 0);
}

TEST(Printer, ColoursSourceByToken) {
  auto spell = [](const pretty::Span& span) {
    return base::format("{}{}", "SINLP"[static_cast<int>(span.face)], span.text);
  };
  EXPECT_EQ(
      base::join(term::source(R"(if é_1-1.5e-3 0..2e #fff#z "a\"b" "open\)").spans, "|", spell),
      R"(Sif|P |Ié_1|N-1.5e-3|P |N0|P.|P.|N2|Ie|P |L#fff|P#|Iz|P |L"a\"b"|P |L"open\)");
}

TEST(Printer, LinesUpColumns) {
  auto cell = [](std::string_view text) { return Line::of(Face::Plain, text); };
  std::vector<pretty::Row> rows = {{cell("é"), cell("bbb"), {}}, {cell("cc"), {}, {}}};
  EXPECT_EQ(pretty::columns(rows, 2).plain(), "é   bbb\ncc");
  EXPECT_EQ(pretty::aligned(rows, 1, std::array{pretty::Align::Right}).plain(), " é bbb \ncc     ");
  EXPECT_EQ(pretty::plural(2, "patch"), "2 patches");
}

TEST(Terminal, EachInkStylesTheFaces) {
  term::Palette palette = {.fg = {200, 100, 0}, .yellow = {9, 9, 0}, .dim = {0, 0, 40}};
  const std::pair<Ink, std::string_view> cases[] = {
      {Ink::ansi(), "1||33|90|1;33"},
      {Ink::faint(), "|2|2;33|90|1;33"},
      {Ink::theme(palette), "1;38;2;200;100;0||38;2;9;9;0|38;2;0;0;40|1;38;2;9;9;0"},
      {Ink::faint_theme(palette),
       "38;2;150;75;10|38;2;150;75;10|38;2;6;6;10|38;2;0;0;40|1;38;2;9;9;0"},
  };
  std::array faces = {Face::Strong, Face::Plain, Face::Number, Face::Dim, Face::Warn};
  for (const auto& [ink, expected] : cases) {
    // NOLINTNEXTLINE(clang-analyzer-core.CallAndMessage): it loses a binding that a lambda captures
    EXPECT_EQ(base::join(faces, "|", [&](Face face) { return term::params(face, ink); }), expected);
  }
}

TEST(Terminal, AMessageHasItsLabelOrItsMark) {
  auto message = [](term::Status status, Ink ink) {
    return term::ansi(term::line(status, "sorvel: ", "slow", "x", ink), ink);
  };
  EXPECT_EQ(message(term::Status::Fail, Ink::plain()), "sorvel: slow — x");
  EXPECT_EQ(message(term::Status::Fail, Ink::ansi()),
            "\x1b[31m✗\x1b[0m \x1b[31mslow\x1b[0m\x1b[90m — x\x1b[0m");
  EXPECT_THAT(message(term::Status::Bare, Ink::ansi()), testing::StartsWith("  \x1b[1mslow"));
}

TEST(Terminal, AThemeNeedsAllSevenColours) {
  std::vector<std::pair<std::string, Value>> colors;
  for (auto name : {"blue", "err", "dim", "green", "yellow", "accent", "fg"}) {
    EXPECT_FALSE(term::inks(Value::gesture(colors)));
    colors.emplace_back(name, Value::color(colors.empty() ? 1 : 0, 0.5, 0));
  }
  std::optional<term::Palette> palette = term::inks(Value::gesture(colors));
  EXPECT_THAT(palette->blue, ElementsAre(255, 188, 0));
  EXPECT_THAT(palette->fg, ElementsAre(0, 188, 0));
}

TEST(Terminal, FramesMeasureCellsAndNotBytes) {
  EXPECT_EQ(term::cells("\x1b[1;33mhé\x1b[0m\x1bMx\x1b(Bz\x1b"), 4);
  EXPECT_THAT(term::frame(std::array{std::string("body")}, "é", "too long", 8, Ink::plain()),
              ElementsAre("╭─ é ──╮", "│ body │", "╰─ too long ╯"));
  for (const std::string& edge : term::frame({}, "\x1b[1mt\x1b[0m", "", 10, Ink::ansi())) {
    EXPECT_EQ(term::cells(edge), 10);
  }
}

TEST(Terminal, ForeignTextCannotCommandIt) {
  EXPECT_EQ(term::escape_controls("a\x1b[2J\r\t\n\x7f\u009b\\é\x9b"),
            "a\\u{1b}[2J\\r\t\n\\u{7f}\\u{9b}\\é\uFFFD");
}

TEST(Trace, WritesOnlyWhenAskedTo) {
  auto traced = [] {
    trace::start();
    testing::internal::CaptureStderr();
    trace::at("here");
    trace::mark("parse", std::chrono::microseconds(1500));
    EXPECT_EQ(trace::span("step", [] { return 7; }), 7);
    return testing::internal::GetCapturedStderr();
  };
  setenv("SORVEL_TRACE", "", 1);
  EXPECT_THAT(traced(), testing::MatchesRegex("sorvel: trace: [ 0-9.]{8} ms {7}· {5}here\n"
                                              "sorvel: trace: [ 0-9.]{8} ms {7}1.5 ms  parse\n"
                                              ".* ms  step\n"));
  EXPECT_TRUE(trace::opening());
  trace::presented();
  EXPECT_FALSE(trace::opening());
  unsetenv("SORVEL_TRACE");
  EXPECT_EQ(traced(), "");
}

}  // namespace
}  // namespace sorvel::value
