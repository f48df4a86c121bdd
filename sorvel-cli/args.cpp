#include "sorvel-cli/args.h"

#include <CLI/CLI.hpp>

namespace sorvel_cli {

int dispatch(int argc, char** argv) {
  CLI::App app("A small declarative language of arrays, simulations and figures.", "sorvel");
  app.set_version_flag("-V,--version", "sorvel " SORVEL_VERSION);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    return app.exit(error) == 0 ? 0 : 1;
  }
  return 0;
}

}  // namespace sorvel_cli
