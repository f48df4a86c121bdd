// The one log of the process, in which the window, its session and the GPU say what happened. Any
// thread may call anything here.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "sorvel/present/term.h"
#include "sorvel/syntax/ast.h"

namespace vistrel::log {

using sorvel::ast::Src;

enum class Level : std::uint8_t {
  Event,  ///< A document was loaded.
  Info,
  Warn,
  Error,  ///< The only level that is counted.
};

struct Record {
  std::string message;  ///< One sentence, in which " — " may part a headline from its explanation.
  std::optional<Src> detail{};
  std::chrono::nanoseconds at{};  ///< Since the log was made.
  std::uint64_t seq = 0;          ///< From 0, and never used twice.
  Level level = Level::Event;
};

/// A problem that lasts as long as its cause does.
struct Standing {
  std::string message;
  std::optional<Src> detail{};
  std::size_t line = 0;  ///< 0 when it points at none.
  Level level = Level::Error;
  bool told = false;  ///< Its source logged it as it arose, so that no transition logs it again.
};

class Log {
 public:
  static constexpr std::size_t capacity = 10'000;

  std::deque<Record> records;       ///< The newest `capacity` of them, oldest first.
  std::uint64_t unseen_errors = 0;  ///< Whoever shows the log sets it back to 0.

  /// The `seq` that the next record will have.
  std::uint64_t newest() const { return next_seq_; }

  const Record& push(Level level, std::string message, std::optional<Src> detail);

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::uint64_t next_seq_ = 0;
};

/// The log under its lock. Every `record` waits for it, so let it go soon, and record nothing
/// meanwhile.
class Guard {
 public:
  Guard(std::mutex& mutex, Log& log) : lock_(mutex), log_(log) {}

  Log& operator*() const { return log_; }
  Log* operator->() const { return &log_; }

 private:
  std::unique_lock<std::mutex> lock_;
  Log& log_;
};

Guard shared();

/// Logs the message, and writes it to standard error unless the mirror is off.
void record(Level level, std::string message, std::optional<Src> detail = std::nullopt);

void set_stderr_mirror(bool on);

/// Whether standard error is a terminal, and `NO_COLOR` is unset. It is settled at the first call.
bool style();

/// Gives styled records the colours of a document's theme. Only the first call counts, even when it
/// brings no palette.
void set_theme(const std::optional<sorvel::term::Palette>& palette);

/// The ink that `style` and the theme give.
sorvel::term::Ink ink();

/// The message, and under an error its line of source, with control characters escaped.
sorvel::pretty::Doc render_record(const Record& record, const sorvel::term::Ink& ink);

void write_stderr(const Record& record);

}  // namespace vistrel::log
