#include "sorvel-cli/args.h"

#include <CLI/CLI.hpp>

#include "sorvel-cli/doc/messages.h"
#include "sorvel-cli/verbs/grammar.h"

namespace sorvel_cli {
namespace {

CLI::App* add_grammar(CLI::App& app, verbs::GrammarArgs& args) {
  CLI::App* verb = app.add_subcommand(
      "grammar", "Print the language's grammar for an editor; by default, for tree-sitter");
  for (const verbs::GrammarFile& file : verbs::grammar_files().subspan(1)) {
    verb->add_flag_callback(
        std::string(file.flag), [&] { args.file = &file; },
        base::format("Print the {} ({})", file.title, file.path));
  }
  verb->add_option("--check-query", args.queries, "Check tree-sitter queries against the grammar")
      ->type_name("FILE");
  verb->require_option(0, 1);
  return verb;
}

/// The exit status of a verb, once its output has been written.
int finish(bool succeeded) {
  Result<> flushed = doc::flush();
  if (!flushed) doc::fail(flushed.error());
  return succeeded && flushed ? 0 : 1;
}

}  // namespace

int dispatch(int argc, char** argv) {
  CLI::App app("A small declarative language of arrays, simulations and figures.", "sorvel");
  app.set_version_flag("-V,--version", "sorvel " SORVEL_VERSION);
  verbs::GrammarArgs grammar_args;
  CLI::App* grammar = add_grammar(app, grammar_args);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    return app.exit(error) == 0 ? 0 : 1;
  }
  if (grammar->parsed()) return finish(verbs::grammar(grammar_args));
  return 0;
}

}  // namespace sorvel_cli
