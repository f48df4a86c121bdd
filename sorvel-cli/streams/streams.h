// All that the command line writes to its two streams, and how each stream is styled.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "base/result.h"
#include "sorvel-cli/render/options.h"
#include "sorvel/present/term.h"

namespace sorvel::ast {
struct Diag;
}

namespace sorvel_cli::streams {

/// The first choice recorded in the process holds, and so does the first theme.
void set_color(render::Color choice);
void record_theme(const std::optional<sorvel::term::Palette>& theme);

/// The ink for a stream that is styled or not, under the recorded theme.
sorvel::term::Ink style(bool styled);
sorvel::term::Ink style_out();
sorvel::term::Ink style_err();

/// Writes to standard output, which is buffered. A failure shows in `flush`.
void print(std::string_view text);

/// Writes styled text, with its control characters escaped, and a line feed.
void print(sorvel::pretty::Doc text);

/// Fails when any write to standard output has failed.
Result<> flush();

/// One message on standard error, after all that was printed before it.
void say(sorvel::term::Status status, std::string_view message);
inline void fail(std::string_view message) { say(sorvel::term::Status::Fail, message); }
inline void warn(std::string_view message) { say(sorvel::term::Status::Warn, message); }
inline void note(std::string_view message) { say(sorvel::term::Status::Note, message); }

/// Says `message` as a failure, and gives a verb its answer: false.
inline bool failed(std::string_view message) {
  fail(message);
  return false;
}

/// The diagnostics of the document `label` on standard error, each above its line of `source`.
/// Give them all in one call: the lines of `source` are found once for them.
void report(std::string_view label, std::string_view source,
            std::span<const sorvel::ast::Diag> diags);

}  // namespace sorvel_cli::streams
