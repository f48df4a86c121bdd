#include "vistrel/log.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "base/format.h"
#include "platform/os/terminal.h"

namespace vistrel::log {
namespace {

namespace pretty = sorvel::pretty;
namespace term = sorvel::term;

struct Shared {
  std::mutex log_mutex;
  Log log;

  std::mutex theme_mutex;
  std::optional<term::Ink> themed;

  std::atomic<bool> mirror = true;
};

/// Never destroyed, since a worker may still record while the process exits.
Shared& state() {
  static Shared& shared = *new Shared;
  return shared;
}

term::Status status_of(Level level) {
  using enum term::Status;
  constexpr term::Status by_level[] = {Bare, Note, Warn, Fail};
  return by_level[static_cast<std::size_t>(level)];
}

pretty::Line excerpt(const Src& source, const term::Ink& ink) {
  std::string margin = base::format("  {} | ", source.line);
  std::string text = term::escape_controls(source.text);
  if (ink.is_plain()) return pretty::Line::of(pretty::Face::Plain, margin + text);
  return pretty::Line::of(pretty::Face::Dim, margin).join(term::source(text));
}

}  // namespace

const Record& Log::push(Level level, std::string message, std::optional<Src> detail) {
  if (level == Level::Error) ++unseen_errors;
  if (records.size() == capacity) records.pop_front();
  records.push_back({std::move(message), std::move(detail),
                     std::chrono::steady_clock::now() - start_, next_seq_++, level});
  return records.back();
}

Guard shared() { return {state().log_mutex, state().log}; }

void record(Level level, std::string message, std::optional<Src> detail) {
  // Copied, so that a slow terminal does not hold the lock.
  Record copy = shared()->push(level, std::move(message), std::move(detail));
  if (state().mirror) write_stderr(copy);
}

void set_stderr_mirror(bool on) { state().mirror = on; }

bool style() {
  static const bool styled = !std::getenv("NO_COLOR") && platform::os::is_terminal(STDERR_FILENO);
  return styled;
}

void set_theme(const std::optional<term::Palette>& palette) {
  std::scoped_lock lock(state().theme_mutex);
  if (!state().themed) state().themed = palette ? term::Ink::theme(*palette) : term::Ink::ansi();
}

term::Ink ink() {
  if (!style()) return term::Ink::plain();
  std::scoped_lock lock(state().theme_mutex);
  return state().themed.value_or(term::Ink::ansi());
}

pretty::Doc render_record(const Record& record, const term::Ink& ink) {
  pretty::Doc doc =
      term::line(status_of(record.level), "sorvel: ", term::escape_controls(record.message),
                 std::nullopt, ink);
  if (record.level == Level::Error && record.detail) doc.push(excerpt(*record.detail, ink));
  return doc;
}

void write_stderr(const Record& record) {
  term::Ink styling = ink();
  std::string text = term::ansi(render_record(record, styling), styling) + '\n';
  std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace vistrel::log
