#include "sorvel-cli/args.h"

#include <CLI/CLI.hpp>
#include <cmath>
#include <new>

#include "base/text.h"
#include "sorvel-cli/streams/streams.h"
#include "sorvel-cli/verbs/check.h"
#include "sorvel-cli/verbs/describe.h"
#include "sorvel-cli/verbs/emit.h"
#include "sorvel-cli/verbs/eval.h"
#include "sorvel-cli/verbs/grammar.h"
#include "sorvel-cli/verbs/highlight.h"
#include "sorvel-cli/verbs/lsp.h"
#include "sorvel-cli/verbs/repl.h"
#include "sorvel-cli/verbs/run.h"
#include "sorvel-cli/verbs/set.h"
#include "sorvel-cli/verbs/view.h"
#include "sorvel/present/trace.h"

namespace sorvel_cli {
namespace {

/// Runs a verb on the arguments that were parsed for it, and says whether it succeeded.
using Action = std::function<bool()>;

template <class T>
struct Choice {
  std::string_view word;
  T value;
  std::string_view help = "";
};

constexpr Choice<render::Color> color_choices[] = {
    {"auto", render::Color::Auto, "Styled when stdout is a terminal and `NO_COLOR` is unset"},
    {"always", render::Color::Always},
    {"never", render::Color::Never},
};

constexpr Choice<render::Format> format_choices[] = {
    {"pretty", render::Format::Pretty,
     "Laid out and colorized for reading, rather than dumped whole"},
    {"literal", render::Format::Literal,
     "The spelling a document would use for the value, where it has one"},
    {"json", render::Format::Json, "Machine-readable"},
    {"tsv", render::Format::Tsv, "One tab-separated row per committed step, for a watch trace"},
};

/// An option that takes one of a few words, each listed in its help.
template <class T, std::size_t Count>
CLI::Option* add_choice(CLI::App& app, const std::string& name, T& target,
                        const Choice<T> (&choices)[Count], std::string help) {
  for (const Choice<T>& choice : choices) {
    base::append(help, "\n  {}{}{}", choice.word, choice.help.empty() ? "" : ": ", choice.help);
  }
  auto choose = [name, &target, &choices](const std::string& word) {
    auto chosen = std::ranges::find(choices, word, &Choice<T>::word);
    if (chosen == std::end(choices)) {
      std::string words = base::join(choices, ", ", [](const auto& choice) { return choice.word; });
      throw CLI::ValidationError(name, base::format("`{}` is none of {}", word, words));
    }
    target = chosen->value;
  };
  return app.add_option_function<std::string>(name, choose, help)->type_name("WORD");
}

void add_document(CLI::App& verb, std::string& path) {
  verb.add_option("PATH", path, "The document; `-` is standard input")->required()->type_name("");
}

void add_output_options(CLI::App& verb, render::Options& options) {
  add_choice(verb, "--format", options.format, format_choices, "How values are printed");
  auto set_limit = [&options](const std::string& word) {
    std::optional<std::int64_t> limit = base::parse_int(word);
    if (limit < 0) throw CLI::ValidationError("--limit", base::format("`{}` is no count", word));
    options.limit = *limit;
  };
  verb.add_option_function<std::string>(
          "--limit", set_limit, "The most items shown of one list or field (100); 0 shows all")
      ->type_name("N");
}

/// An option that takes one word, and may be repeated.
CLI::Option* add_repeated(CLI::App& verb, const std::string& name, std::vector<std::string>& words,
                          const std::string& help, const std::string& type) {
  return verb.add_option(name, words, help)->expected(1)->take_all()->type_name(type);
}

template <class T>
void add_optional(CLI::App& verb, const std::string& name, std::optional<T>& target,
                  const std::string& help, const std::string& type) {
  verb.add_option_function<T>(
          name, [&target](const T& value) { target = value; }, help)
      ->type_name(type);
}

/// What `run` and `view` both take in place of the document's own values and plans.
void add_ports_and_plans(CLI::App& verb, std::vector<std::string>& set,
                         std::vector<std::string>& plans, std::vector<std::string>& strategy) {
  verb.add_option("--set", set, "Port values in place of their initial values")
      ->type_name("NAME=VALUE");
  add_repeated(verb, "--plan", plans, "A plan, `.json` or `.sorv`; later ones win", "FILE");
  verb.add_option("--strategy", strategy,
                  "`engine` and `precision`, on top of the plans, as in `engine=wasm`")
      ->type_name("KEY=WORD");
}

/// Where a run stops: after a count of steps, where a value reaches a bound, or where a guard
/// fails.
void add_stops(CLI::App& verb, verbs::RunArgs& args) {
  auto set_steps = [&args](const std::string& word) {
    std::optional<std::int64_t> steps = base::parse_int(word);
    if (steps < 0) throw CLI::ValidationError("--steps", base::format("`{}` is no count", word));
    args.steps = *steps;
  };
  verb.add_option_function<std::string>("--steps", set_steps,
                                        "Stop after this many committed steps")
      ->type_name("N");
  add_repeated(verb, "--until", args.until, "Stop where `X` reaches `V`, as in `--until t=10.0`",
               "X=V");
  add_repeated(verb, "--while", args.guards, "Stop where the guard `G` reads false", "G");
}

/// The frames that a figure sink draws.
void add_frame_options(CLI::App& verb, verbs::RunArgs& args) {
  auto set_size = [&args](const std::string& word) {
    std::size_t by = word.find('x');
    auto side = [&](std::string_view text) -> std::uint32_t {
      std::optional<std::int64_t> pixels = base::parse_int(text);
      if (!pixels || *pixels < 1 || *pixels > UINT32_MAX) {
        throw CLI::ValidationError("--size",
                                   base::format("`{}` is no `WxH` of whole pixels", word));
      }
      return static_cast<std::uint32_t>(*pixels);
    };
    if (by == std::string::npos) side("");
    args.width = side(std::string_view(word).substr(0, by));
    args.height = side(std::string_view(word).substr(by + 1));
  };
  verb.add_option_function<std::string>("--size", set_size,
                                        "The frames of a figure sink, in pixels (1280x800)")
      ->type_name("WxH");
  auto set_scale = [&args](const std::string& word) {
    std::optional<double> scale = base::parse_real(word);
    if (!scale || !std::isfinite(*scale) || *scale <= 0) {
      throw CLI::ValidationError("--scale", base::format("`{}` is no positive number", word));
    }
    args.scale = *scale;
  };
  verb.add_option_function<std::string>("--scale", set_scale,
                                        "Pixels of a frame to the figure's own pixel (1)")
      ->type_name("X");
}

void declare(CLI::App& verb, verbs::RunArgs& args) {
  add_document(verb, args.path);
  add_ports_and_plans(verb, args.set, args.plans, args.strategy);
  verb.add_flag("--print-plan", args.print_plan,
                "Print the effective plan, with where each entry comes from, and do not run");
  add_stops(verb, args);
  verb.add_option("--watch", args.watches,
                  "Sample names on a port's clock, or the run's seconds, into `OUT`: `-`, `.tsv`, "
                  "`.json`, `.jsonl`, `.h5` or `.h5:group`; `{}` in a name makes a file a tick")
      ->type_name("[CLOCK:]CADENCE OUT NAME")
      ->allow_extra_args();
  verb.add_option("--checkpoint", args.checkpoints,
                  "Write every port to `OUT`, an HDF5 file; `stop` writes once, at the stop")
      ->type_name("[CLOCK:]CADENCE OUT")
      ->allow_extra_args();
  add_optional(verb, "--restart", args.restart, "Go on from a checkpoint", "FILE");
  add_frame_options(verb, args);
  verb.add_option("--print", args.print, "The answers to print, by default `main`")
      ->type_name("NAME");
  verb.add_flag("--all", args.all, "Print every binding and port of the document");
  add_output_options(verb, args.output);
  add_optional(verb, "--show", args.show,
               "What the readout shows below the values: `none`, `summary` (on a terminal), "
               "`detail` or `profile`",
               "LEVEL");
  add_optional(verb, "--report", args.report,
               "Write what the run did as JSON, also after a failed run", "FILE");
}

void declare(CLI::App& verb, verbs::SetArgs& args) {
  add_document(verb, args.path);
  verb.add_option("NAME=VALUE", args.words, "The new values, each read as `run --set` reads it")
      ->required()
      ->type_name("");
}

void declare(CLI::App& verb, verbs::CheckArgs& args) {
  add_document(verb, args.path);
  verb.add_flag("--strict", args.strict, "Also evaluate `main` and its figure's cells");
  verb.add_flag("--explain", args.explain,
                "Also say how each binding and update would be compiled, or why not");
}

void declare(CLI::App& verb, verbs::EvalArgs& args) {
  verb.add_option("EXPR", args.expression, "The expression, which may start with `-`")
      ->required()
      ->type_name("");
  add_output_options(verb, args.output);
}

void declare(CLI::App& verb, verbs::EmitArgs& args) {
  using Form = verbs::EmitArgs::Form;
  static constexpr Choice<Form> forms[] = {
      {"c", Form::C, "Print the C of a binding and all that it reads"},
      {"step", Form::Step, "Print the C of the update that writes a port"},
      {"wgsl", Form::Wgsl, "Print the compute shader of the update that writes a port"},
  };
  verb.require_subcommand(1);
  for (const Choice<Form>& form : forms) {
    CLI::App& command = *verb.add_subcommand(std::string(form.word), std::string(form.help));
    command.fallthrough()->callback([&] { args.form = form.value; });
    add_document(command, args.path);
    if (form.value == Form::C) {
      command.add_option("NAME", args.name, "A derived binding")->required()->type_name("");
    } else {
      command.add_option("PORT", args.name, "A written port")->required()->type_name("");
      command.add_option("--line", args.line, "The update's line, when several write the port")
          ->type_name("N");
    }
    if (form.value != Form::Wgsl) command.add_flag("--single", args.single, "Compute at f32");
  }
}

void declare(CLI::App& verb, verbs::DescribeArgs& args) {
  CLI::App* subject = verb.add_option_group("Subject")->require_option(1);
  subject->add_option("NAME", args.subject, "A name of the language, or a path that ends in .sorv")
      ->type_name("");
  subject->add_flag("--json", args.json, "Print every builtin and the standard library as JSON");
}

void declare(CLI::App& verb, verbs::HighlightArgs& args) {
  add_document(verb, args.path);
  verb.add_flag("--json", args.json, "Print the tokens as JSON instead");
}

void declare(CLI::App& verb, verbs::GrammarArgs& args) {
  // One file, or a check of queries; `--color` stands outside the group, and goes with either.
  CLI::Option_group* output =
      verb.add_option_group("What to print", "One of the editor files, or a check of query files");
  for (const verbs::GrammarFile& file : verbs::grammar_files().subspan(1)) {
    output->add_flag_callback(
        std::string(file.flag), [&] { args.file = &file; },
        base::format("Print the {} ({})", file.title, file.path));
  }
  output->add_option("--check-query", args.queries, "Check tree-sitter queries against the grammar")
      ->type_name("FILE");
  output->require_option(0, 1);
}

void declare(CLI::App&, verbs::LspArgs&) {}

void declare(CLI::App& verb, verbs::ReplArgs& args) {
  verb.add_option("PATH", args.path, "A document to start from, which stays as it is")
      ->type_name("");
  add_output_options(verb, args.output);
}

void declare(CLI::App& verb, verbs::ViewArgs& args) {
  add_document(verb, args.path);
  add_ports_and_plans(verb, args.set, args.plans, args.strategy);
  add_optional(verb, "--show", args.show,
               "What the terminal shows while the window is open: `none`, `summary` (on a "
               "terminal), `detail` or `profile`",
               "LEVEL");
  verb.add_flag("--time", args.time, "Log where the window's time goes");
}

template <class Args, bool (*run)(const Args&)>
Action prepare(CLI::App& verb) {
  auto args = std::make_shared<Args>();
  declare(verb, *args);
  return [args] { return run(*args); };
}

struct Verb {
  const char* name;
  const char* summary;
  const char* example;
  Action (*prepare)(CLI::App&);
};

constexpr Verb all_verbs[] = {
    {"run", "Run a document's updates to their bounds, and print its answers",
     "sorvel run heat.sorv --steps 100 --watch t:0.5 heat.tsv t peak",
     prepare<verbs::RunArgs, verbs::run>},
    {"check", "Report a document's faults without running it", "sorvel check heat.sorv",
     prepare<verbs::CheckArgs, verbs::check>},
    {"emit", "Print a binding or an update as C or as a WGSL shader",
     "sorvel emit step heat.sorv u > heat.c", prepare<verbs::EmitArgs, verbs::emit>},
    {"doc", "Describe a builtin, a name of the standard library, or a document", "sorvel doc line",
     prepare<verbs::DescribeArgs, verbs::describe>},
    {"highlight", "Print a document as coloured HTML", "sorvel highlight heat.sorv > heat.html",
     prepare<verbs::HighlightArgs, verbs::highlight>},
    {"eval", "Print the value of one expression", "sorvel eval 'for i in 0..5 { i * i }'",
     prepare<verbs::EvalArgs, verbs::eval>},
    {"grammar", "Print the language's grammar for an editor; by default, for tree-sitter",
     "sorvel grammar --vim > ~/.vim/syntax/sorvel.vim",
     prepare<verbs::GrammarArgs, verbs::grammar>},
    {"set", "Write new values of durable ports into a document", "sorvel set heat.sorv alpha=0.2",
     prepare<verbs::SetArgs, verbs::set>},
    {"lsp", "Serve the Language Server Protocol on standard input and output", "sorvel lsp",
     prepare<verbs::LspArgs, verbs::serve>},
    {"repl", "Open the prompt; with piped input, take its lines as a session",
     "sorvel repl heat.sorv", prepare<verbs::ReplArgs, verbs::repl>},
    {"view", "Show a document in a window that follows its file", "sorvel view widgets.sorv",
     prepare<verbs::ViewArgs, verbs::view>},
};

/// A document with no verb before it is run.
void insert_run(std::vector<std::string>& words) {
  auto word = words.begin();
  while (word != words.end() && word->starts_with("--color")) {
    word += *word == "--color" && word + 1 != words.end() ? 2 : 1;
  }
  if (word == words.end() || (word->starts_with('-') && *word != "-")) return;
  if (std::ranges::find(all_verbs, *word, &Verb::name) == std::end(all_verbs)) {
    words.insert(word, "run");
  }
}

/// The arguments from the last to the first, as the parser takes them. After `eval`, a word such
/// as `-pi` is the expression; behind a space it means the same, and looks like no option.
std::vector<std::string> arguments_of(int argc, char** argv) {
  std::vector<std::string> words(argv + std::min(argc, 1), argv + argc);
  insert_run(words);
  auto verb = std::ranges::find_first_of(words, all_verbs, {}, {}, &Verb::name);
  if (verb != words.end() && *verb == "eval") {
    for (std::string& word : std::span(verb, words.end())) {
      bool is_option = word == "-h" || word.starts_with("--");
      if (word.starts_with('-') && !is_option) word.insert(0, " ");
    }
  }
  // The destination of raw frames looks like an option, and is none.
  std::ranges::replace(words, std::string("-.rgba"), std::string(" -.rgba"));
  std::ranges::reverse(words);
  return words;
}

/// What the command line asks for. For `--help` and `--version` that is only to print them.
Action parse(int argc, char** argv) {
  CLI::App app("A small declarative language of arrays, simulations and figures.", "sorvel");
  app.set_version_flag("-V,--version", "sorvel " SORVEL_VERSION);
  render::Color color = render::Color::Auto;
  auto add_color = [&](CLI::App& to) {
    add_choice(to, "--color", color, color_choices, "When to style the output");
  };
  add_color(app);
  app.require_subcommand(0, 1);

  Action action;
  for (const Verb& verb : all_verbs) {
    CLI::App* command = app.add_subcommand(verb.name, verb.summary);
    command->footer(base::format("Example:\n  {}", verb.example));
    // Only the verb that is named declares its options, which keeps the start short.
    command->preparse_callback([&, command](std::size_t) {
      action = verb.prepare(*command);
      add_color(*command);
    });
  }

  try {
    app.parse(arguments_of(argc, argv));
  } catch (const CLI::Success& request) {
    std::ostringstream text;
    app.exit(request, text);
    action = [text = text.str()] {
      streams::print(text);
      return true;
    };
  } catch (const CLI::ParseError& error) {
    action = [message = base::format("{} (see `sorvel --help`)", error.what())] {
      streams::fail(message);
      return false;
    };
  }
  streams::set_color(color);
  // Alone, the program opens the prompt.
  if (!action) action = [] { return verbs::repl({}); };
  return action;
}

}  // namespace

bool run_verb(const std::function<bool()>& work) {
  try {
    return work();
  } catch (const std::bad_alloc&) {
    streams::fail("the system gave no more memory; the work was left unfinished");
    return false;
  }
}

int dispatch(int argc, char** argv) {
  Action action = sorvel::trace::span("arguments", [&] { return parse(argc, argv); });
  bool succeeded = run_verb(action);
  Result<> flushed = streams::flush();
  if (!flushed) streams::fail(flushed.error());
  return succeeded && flushed ? 0 : 1;
}

}  // namespace sorvel_cli
