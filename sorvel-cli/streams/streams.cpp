#include "sorvel-cli/streams/streams.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "base/utf8.h"
#include "platform/os/file.h"
#include "sorvel/syntax/ast.h"

namespace sorvel_cli::streams {
namespace {

namespace pretty = sorvel::pretty;
namespace term = sorvel::term;
using pretty::Face;
using render::Color;

/// A process-wide setting that keeps the first value it is given.
template <class T>
class Setting {
 public:
  void record(const T& value) {
    std::scoped_lock lock(mutex_);
    if (!std::exchange(recorded_, true)) value_ = value;
  }

  T get() {
    std::scoped_lock lock(mutex_);
    return value_;
  }

 private:
  std::mutex mutex_;
  bool recorded_ = false;
  T value_{};
};

Setting<Color> color_setting;
Setting<std::optional<term::Palette>> theme_setting;

/// The `errno` of a write to standard output that failed, or 0.
std::atomic<int> output_error = 0;

bool is_styled(int descriptor) {
  Color choice = color_setting.get();
  if (choice != Color::Auto) return choice == Color::Always;
  return !std::getenv("NO_COLOR") && isatty(descriptor);
}

void flush_output() {
  if (std::fflush(stdout) != 0) output_error = errno;
}

void write_message(pretty::Doc message, const term::Ink& ink) {
  flush_output();
  std::string text = term::ansi(term::escape_controls(std::move(message)), ink) + '\n';
  std::ignore = platform::os::write_all(STDERR_FILENO, text);
}

pretty::Line excerpt(const sorvel::ast::Src& quoted, const term::Ink& ink) {
  auto line = pretty::Line::of(Face::Dim, base::format("  {} | ", quoted.line));
  return ink.is_plain() ? line.push(Face::Plain, quoted.text)
                        : line.join(term::source(quoted.text));
}

}  // namespace

void set_color(Color choice) { color_setting.record(choice); }

void record_theme(const std::optional<term::Palette>& theme) { theme_setting.record(theme); }

term::Ink style(bool styled) {
  if (!styled) return term::Ink::plain();
  std::optional<term::Palette> theme = theme_setting.get();
  return theme ? term::Ink::theme(*theme) : term::Ink::ansi();
}

term::Ink style_out() { return style(is_styled(STDOUT_FILENO)); }

term::Ink style_err() { return style(is_styled(STDERR_FILENO)); }

void print(std::string_view text) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) output_error = errno;
}

void print(pretty::Doc text) {
  print(term::ansi(term::escape_controls(std::move(text)), style_out()) + '\n');
}

Result<> flush() {
  flush_output();
  if (output_error == 0) return {};
  return base::fail("writing standard output: {}", std::generic_category().message(output_error));
}

void say(term::Status status, std::string_view message) {
  term::Ink ink = style_err();
  write_message(term::line(status, "sorvel: ", base::utf8::make_valid(message), std::nullopt, ink),
                ink);
}

void report(std::string_view label, std::string_view source,
            std::span<const sorvel::ast::Diag> diags) {
  if (diags.empty()) return;
  term::Ink ink = style_err();
  const sorvel::ast::SourceLines lines(source);
  for (const sorvel::ast::Diag& diag : diags) {
    std::string place = base::utf8::make_valid(label);
    if (diag.line != 0) base::append(place, ":{}", diag.line);
    auto text = pretty::Doc::one(term::mark(term::Status::Fail, ink)
                                     .push(Face::Strong, place + ": ")
                                     .push(Face::Plain, base::utf8::make_valid(diag.message)));
    std::optional<std::size_t> at;
    if (diag.span) at = diag.span->start;
    if (auto quoted = lines.quote(diag.line, at)) text.push(excerpt(*quoted, ink));
    write_message(std::move(text), ink);
  }
}

}  // namespace sorvel_cli::streams
