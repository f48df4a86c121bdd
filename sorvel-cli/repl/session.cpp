#include "sorvel-cli/repl/session.h"

#include <algorithm>

#include "base/text.h"
#include "base/utf8.h"
#include "platform/os/interrupt.h"
#include "platform/os/terminal.h"
#include "sorvel-cli/answer.h"
#include "sorvel-cli/readout/update_table.h"
#include "sorvel-cli/streams/streams.h"
#include "sorvel-eval/eval/seed.h"
#include "sorvel/kernel/compile.h"
#include "sorvel/language/analysis.h"
#include "sorvel/present/literal.h"
#include "sorvel/syntax/parser.h"

namespace sorvel_cli::repl {
namespace {

namespace ast = sorvel::ast;
namespace seed = sorvel_eval::eval::seed;
using drive::BoundTexts;
using sorvel::term::Status;

/// A word after `:`, with what it takes.
struct Command {
  std::string_view word;
  std::string_view takes;  ///< As `:help` shows it.
  std::string_view help;
  bool (Session::*run)(std::string_view argument);
};

constexpr Command all_commands[] = {
    {"step", "[N]", "Fire the next N updates that are due (1)", &Session::step},
    {"run", "[while G | until X=V]", "Run the updates until the bound, or until Ctrl-C",
     &Session::run},
    {"ports", "", "Show each port and its value", &Session::show_ports},
    {"reset", "", "Give the `state` ports their initial values again", &Session::reset},
    {"c", "NAME", "Print the C of a binding and all that it reads", &Session::show_c},
    {"help", "", "Show what may be typed", &Session::help},
    {"quit", "", "End the session", &Session::quit},
};

/// `NAME <- EXPR`, as its two texts.
std::optional<std::pair<std::string_view, std::string_view>> port_write(std::string_view text) {
  std::optional<std::size_t> arrow = sorvel::literal::find_bare(text, '<');
  if (!arrow || text.substr(*arrow + 1, 1) != "-") return std::nullopt;
  std::string_view port = base::trim(text.substr(0, *arrow));
  auto target = sorvel::parser::parse_expr(port);
  if (!target || !(*target)->is<ast::Expr::Identifier>()) return std::nullopt;
  return std::pair(port, base::trim(text.substr(*arrow + 2)));
}

/// Whether a text that parses neither way was meant as items: it opens with a word that only
/// items open with, or binds with a lone `=`.
bool reads_as_items(std::string_view text) {
  constexpr std::string_view openings[] = {"use",   "module", "port",  "state",
                                           "fiber", "every",  "while", "\"\"\""};
  std::string_view first = text.substr(0, text.find_first_of(" \t\n("));
  if (std::ranges::find(openings, first) != std::end(openings) || first.starts_with("\"\"\"")) {
    return true;
  }
  for (std::size_t at = 0; auto found = sorvel::literal::find_bare(text.substr(at), '=');) {
    std::size_t equals = at + *found;
    bool joined = (equals > 0 && std::string_view("=!<>.:").contains(text[equals - 1])) ||
                  text.substr(equals + 1).starts_with('=');
    if (!joined) return true;
    at = equals + 1;
  }
  return false;
}

/// Where a text fails to parse as a document, and as an expression.
struct Faults {
  ast::Document document;
  std::optional<ast::Diag> expression;  ///< None when it is one.

  explicit Faults(std::string_view text) : document(sorvel::parser::parse_document(text)) {
    if (auto parsed = sorvel::parser::parse_expr(text); !parsed) expression = parsed.error();
  }

  /// What stops short at the end of the input says so; else the words of the reading that the
  /// text was meant for.
  const ast::Diag& telling(std::string_view text) const {
    if (document.diags.empty() || expression->at_end) return *expression;
    const ast::Diag& item = document.diags.front();
    return item.at_end || reads_as_items(text) ? item : *expression;
  }
};

class PromptObserver final : public drive::Observer {
 public:
  Needs needs() const override { return {.timing = true}; }
};

Status mark_of(drive::Stop stop) {
  if (stop == drive::Stop::Interrupted) return Status::Square;
  return stop == drive::Stop::Failed ? Status::Fail : Status::Ok;
}

bool is_word_character(char32_t code) { return code == '_' || base::utf8::is_alphanumeric(code); }

/// `text` with each of `lines` after it.
std::string with_lines(std::string text, std::span<const std::string> lines) {
  if (!text.empty() && !text.ends_with('\n')) text += '\n';
  for (const std::string& line : lines) base::append(text, "{}\n", line);
  return text;
}

}  // namespace

Session::Session(document::Document document, SessionText text, const render::Options& output)
    : output_(output), text_(std::move(text)), document_(std::move(document)) {}

std::unique_ptr<Session> Session::open(const std::optional<std::string>& path,
                                       const render::Options& output) {
  std::string text;
  if (path) {
    Result<std::string> read = document::source(*path);
    if (!read) {
      streams::fail(read.error());
      return nullptr;
    }
    text = std::move(*read);
  }
  document::Document document = document::Document::elaborate("<repl>", path.value_or("-"), text);
  document.report();
  if (!document.diags.empty()) return nullptr;

  std::unique_ptr<Session> session(new Session(std::move(document), SessionText(text), output));
  document::set_theme(session->document_, session->evaluator_);
  session->evaluator_.describe(session->document_.symbols, session->document_.agents);
  session->report_seeding(seed::seed_ports(session->document_.graph, session->document_.symbols,
                                           session->document_.names, session->evaluator_));
  return session;
}

bool Session::wants_more(std::string_view entered) {
  std::string_view text = base::trim(entered);
  if (text.empty() || text.starts_with(':')) return false;
  if (auto write = port_write(text)) text = write->second;
  Faults faults(text);
  if (!faults.expression) return false;
  const std::vector<ast::Diag>& diags = faults.document.diags;
  return faults.expression->at_end || (!diags.empty() && diags.front().at_end);
}

bool Session::enter(std::string_view entered) {
  std::string_view text = base::trim(entered);
  if (text.empty()) return true;
  if (text.starts_with(':')) {
    std::string_view word = text.substr(1, text.find_first_of(" \t") - 1);
    auto command = std::ranges::find(all_commands, word, &Command::word);
    if (command == std::end(all_commands)) {
      return streams::failed(base::format("there is no command `:{}`; `:help` lists them", word));
    }
    return (this->*command->run)(base::trim(text.substr(1 + word.size())));
  }
  if (auto written = port_write(text)) return write(written->first, written->second);

  Faults faults(text);
  if (!faults.expression) return show(text);
  if (faults.document.diags.empty()) return define(entered);
  const ast::Diag told = faults.telling(text);
  streams::report(document_.label, text, std::span(&told, 1));
  return false;
}

bool Session::reload(std::string text, std::string_view told) {
  auto reloaded = document_.reload(std::move(text));
  if (reloaded) return true;
  streams::report(document_.label, told, reloaded.error());
  return false;
}

bool Session::define(std::string_view items) {
  SessionText next = text_.joined(items);
  if (!reload(next.text(), next.text())) return false;
  text_ = std::move(next);
  driver_.reset();
  evaluator_.describe(document_.symbols, document_.agents);
  return report_seeding(
      seed::seed_ports(document_.graph, document_.symbols, document_.names, evaluator_));
}

bool Session::load(std::string text, std::string_view told) {
  return reload(std::move(text), told) && settle();
}

bool Session::settle() {
  driver_.reset();
  evaluator_.describe(document_.symbols, document_.agents);
  // A full seeding would start afresh a `state` port that holds a Map, a range or a frame.
  return report_seeding(
      seed::seed_missing_ports(document_.graph, document_.symbols, document_.names, evaluator_));
}

std::optional<std::string> Session::probe(std::string_view expression) {
  std::string text = text_.text();
  std::string name = "_it";
  while (text.contains(name)) name += '_';
  std::string binding = base::format("{} = {}", name, expression);
  std::string typed(expression);
  std::string told = with_lines(text, std::span(&typed, 1));
  if (!load(with_lines(std::move(text), std::span(&binding, 1)), told)) return std::nullopt;
  return name;
}

bool Session::show(std::string_view expression) {
  std::optional<std::string> name = probe(expression);
  return name && answer::print(document_, evaluator_, {answer::Which::Named, {*name}}, output_);
}

bool Session::write(std::string_view port, std::string_view expression) {
  const sorvel::graph::Symbol* symbol = document_.symbol(port);
  if (!symbol || !symbol->port) {
    return streams::failed(base::format("`{}` is no port of the session", port));
  }
  std::optional<std::string> name = probe(expression);
  if (!name) return false;
  sorvel_eval::eval::EvalResult value =
      evaluator_.eval(document_.graph, document_.symbol(*name)->node);
  if (!value) return streams::failed(base::format("`{}`: {}", expression, value.error().text()));
  if (Result<> committed = evaluator_.commit({{std::string(port), std::move(*value)}});
      !committed) {
    return streams::failed(committed.error());
  }
  return keep_durable_writes();
}

bool Session::keep_durable_writes() {
  bool kept = true;
  for (const std::string& port : evaluator_.take_fresh_writes()) {
    const sorvel::graph::Symbol* symbol = document_.symbol(port);
    if (!symbol || !symbol->port || symbol->port->state) continue;
    std::optional<std::string> literal = sorvel::literal::value_literal(*evaluator_.port(port));
    Result<> written = literal ? text_.write_port(port, *literal)
                               : base::fail("`{}` holds a value that has no literal", port);
    if (!written) kept = streams::failed(written.error());
  }
  return kept;
}

bool Session::report_seeding(const std::vector<std::string>& failures) {
  for (const std::string& failure : failures) streams::fail(failure);
  for (const std::string& notice : evaluator_.notices) streams::note(notice);
  evaluator_.notices.clear();
  return failures.empty();
}

Result<drive::Driver*> Session::driver() {
  if (!driver_) {
    driver_ = TRY(drive::Driver::create(document_, evaluator_, {}));
    driver_->resume(seconds_, last_fired_);
    driver_seconds_ = seconds_;
  }
  return &*driver_;
}

bool Session::advance(const BoundTexts& bounds) {
  if (document_.agents.empty()) return streams::failed("the session has no update to run");
  std::vector<std::string> bindings = bounds.bindings();
  if (!bindings.empty()) {
    if (!document_.reload(with_lines(text_.text(), bindings))) {
      // Told under their bounds, as a run tells them.
      document::Document bounded =
          document::Document::with_bounds(document_.path, text_.text(), bindings);
      bounded.label = document_.label;
      bounds.report(bounded);
      return false;
    }
    if (!settle()) return false;
  }
  Result<drive::Driver*> driver = this->driver();
  if (!driver) return streams::failed(driver.error());

  drive::Bounds stated = bounds.bounds(document_);
  PromptObserver observer;
  platform::os::catch_interrupts();
  platform::os::take_interrupt();
  drive::Advance advance = (*driver)->advance(stated, observer);
  platform::os::take_interrupt();
  seconds_ = (*driver)->seconds();
  last_fired_ = (*driver)->last_fired();

  std::vector<readout::Update> rows = readout::update_rows(
      sorvel::graph::titles(document_.agents, SIZE_MAX), (*driver)->batches(), false);
  for (std::size_t k = 0; k < rows.size() && k < (*driver)->asleep().size(); ++k) {
    rows[k].asleep = (*driver)->asleep()[k];
  }
  streams::print(readout::updates(rows, mark_of(advance.stop),
                                  platform::os::terminal_size(1).columns,
                                  seconds_ - driver_seconds_));

  bool sound = keep_durable_writes() && drive::report(advance);
  if (!bindings.empty()) {
    std::string text = text_.text();
    sound = load(text, text) && sound;
  }
  return sound;
}

bool Session::step(std::string_view count) {
  std::optional<std::int64_t> steps = count.empty() ? 1 : base::parse_int(count);
  if (!steps || *steps < 1) {
    return streams::failed(base::format("`:step` takes a count of steps, not `{}`", count));
  }
  return advance(*BoundTexts::read(static_cast<std::uint64_t>(*steps), {}, {}, text_.text()));
}

bool Session::run(std::string_view bound) {
  std::vector<std::string> arrivals;
  std::vector<std::string> guards;
  std::string_view word = bound.substr(0, bound.find(' '));
  std::string_view rest = base::trim(bound.substr(word.size()));
  if (word == "while" && !rest.empty()) {
    guards.emplace_back(rest);
  } else if (word == "until" && !rest.empty()) {
    arrivals.emplace_back(rest);
  } else if (!bound.empty()) {
    return streams::failed(base::format("`:run` takes `while G` or `until X=V`, not `{}`", bound));
  }
  Result<BoundTexts> bounds = BoundTexts::read(std::nullopt, arrivals, guards, text_.text());
  return bounds ? advance(*bounds) : streams::failed(bounds.error());
}

bool Session::show_ports(std::string_view) {
  streams::print(readout::ports(readout::port_rows(document_, evaluator_)));
  return true;
}

bool Session::reset(std::string_view) {
  for (const sorvel::graph::Symbol& symbol : document_.symbols) {
    if (symbol.port && symbol.port->state) evaluator_.unset_port(symbol.name);
  }
  return report_seeding(
      seed::seed_missing_ports(document_.graph, document_.symbols, document_.names, evaluator_));
}

bool Session::show_c(std::string_view name) {
  namespace kernel = sorvel::kernel;
  if (name.empty()) return streams::failed("`:c` takes the name of a binding");
  Result<std::string> text = kernel::c::emit(
      document_.graph, document_.symbols, name,
      kernel::spec::Realization::faithful(kernel::spec::Target::C, kernel::spec::Width::F64));
  if (!text) return streams::failed(text.error());
  streams::print(*text);
  return true;
}

bool Session::help(std::string_view) {
  std::string text =
      "An item joins the session, in place of an earlier one of its name; an expression shows\n"
      "its value; `NAME <- EXPR` writes a port. A line that stops short asks for the next.\n\n";
  for (const Command& command : all_commands) {
    std::string usage = base::format(":{} {}", command.word, command.takes);
    base::append(text, "  {:<28}{}\n", usage, command.help);
  }
  streams::print(text);
  return true;
}

bool Session::quit(std::string_view) {
  has_quit_ = true;
  return true;
}

platform::line::Completions Session::completions(std::string_view lines, std::size_t cursor) const {
  std::string_view before = lines.substr(0, cursor);
  std::size_t start = before.size();
  while (start > 0) {
    base::utf8::Char previous = base::utf8::decode_before(before, start);
    if (!is_word_character(previous.code)) break;
    start -= previous.bytes;
  }
  std::string_view word = before.substr(start);

  platform::line::Completions offers{word.size()};
  if (base::trim_start(before).starts_with(':') && !before.contains(' ')) {
    for (const Command& command : all_commands) {
      if (command.word.starts_with(word)) offers.labels.emplace_back(command.word);
    }
    return offers;
  }
  std::string text = text_.text();
  if (!text.empty() && !text.ends_with('\n')) text += '\n';
  std::size_t offset = text.size() + cursor;
  text += lines;
  sorvel::language::Analysis analysis = sorvel::language::analyze(document_.path, text);
  for (const sorvel::language::Completion& offer : analysis.completions(offset)) {
    if (offer.label.starts_with(word) &&
        std::ranges::find(offers.labels, offer.label) == offers.labels.end()) {
      offers.labels.push_back(offer.label);
    }
  }
  return offers;
}

}  // namespace sorvel_cli::repl
