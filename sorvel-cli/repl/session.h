// A prompt session: a document that grows by the items typed into it, whose values, ports and
// updates the user asks about between them. The interactive prompt and a piped session share it.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/line/line_editor.h"
#include "sorvel-cli/document/document.h"
#include "sorvel-cli/drive/bound_texts.h"
#include "sorvel-cli/drive/drive.h"
#include "sorvel-cli/render/options.h"
#include "sorvel-cli/repl/session_text.h"
#include "sorvel-eval/eval/evaluator.h"

namespace sorvel_cli::repl {

class Session {
 public:
  /// With the text of the document at `path`, or with none. A document with faults is reported,
  /// and gives no session.
  static std::unique_ptr<Session> open(const std::optional<std::string>& path,
                                       const render::Options& output);

  /// Whether `entered` stops short of a whole entry, so that another line must follow.
  static bool wants_more(std::string_view entered);

  /// Takes one whole entry: an item, an expression, a write `NAME <- EXPR` or a command. Prints
  /// what it answers, and says whether it went well.
  bool enter(std::string_view entered);

  bool has_quit() const { return has_quit_; }

  /// What may complete the word that ends at `cursor` of `lines`, after the session's text.
  platform::line::Completions completions(std::string_view lines, std::size_t cursor) const;

  // The commands.

  bool step(std::string_view count);
  bool run(std::string_view bound);
  bool show_ports(std::string_view);
  bool reset(std::string_view);
  bool show_c(std::string_view name);
  bool help(std::string_view);
  bool quit(std::string_view);

 private:
  Session(document::Document document, SessionText text, const render::Options& output);

  bool define(std::string_view items);
  bool show(std::string_view expression);
  bool write(std::string_view port, std::string_view expression);

  /// Elaborates `text` in place of the document, or says its faults as they read in `told`, the
  /// text that the user typed.
  bool reload(std::string text, std::string_view told);

  /// Elaborates `text`, which holds the session's text, and settles. Its faults read as in
  /// `told`.
  bool load(std::string text, std::string_view told);

  /// Takes the document as it now stands: the runs start again, and ports that have no value get
  /// one.
  bool settle();

  /// Binds `expression` to a name of its own after the session's text, and gives the name.
  std::optional<std::string> probe(std::string_view expression);

  bool advance(const drive::BoundTexts& bounds);
  Result<drive::Driver*> driver();

  /// Writes into the session's text what commits have written to durable ports.
  bool keep_durable_writes();

  /// Prints the seeding's failures and the evaluator's notices, and says whether there was no
  /// failure.
  bool report_seeding(const std::vector<std::string>& failures);

  render::Options output_;
  SessionText text_;
  document::Document document_;
  sorvel_eval::eval::Evaluator evaluator_;
  std::optional<drive::Driver> driver_;
  double seconds_ = 0;         ///< The run's clock, over every driver so far.
  double driver_seconds_ = 0;  ///< The clock where the current driver began.
  std::optional<std::size_t> last_fired_;
  bool has_quit_ = false;
};

}  // namespace sorvel_cli::repl
