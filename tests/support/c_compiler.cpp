#include "tests/support/c_compiler.h"

#include "tests/support/scratch.h"

namespace test {
namespace {

Outcome gcc(const Scratch& scratch, std::string_view source,
            const std::vector<std::string>& flags) {
  // Emitted text is ISO C that draws no warning.
  std::vector<std::string> command{
      "gcc",     "-std=c11",          "-pedantic",         "-Wall",
      "-Wextra", "-Werror",           "-ffp-contract=off", scratch.write("unit.c", source),
      "-o",      scratch.path("unit")};
  command.insert(command.end(), flags.begin(), flags.end());
  return run(command);
}

}  // namespace

Outcome compile_and_run_c(std::string_view source, const RunOptions& options) {
  Scratch scratch;
  // gcc folds a call on constants more exactly than the library computes it, so it must not.
  // Reordering lets it drop the helpers that nothing calls, which is most of its work.
  Outcome compiled =
      gcc(scratch, source,
          {"-fno-builtin", "-ftoplevel-reorder", "-fsanitize=address,undefined,float-cast-overflow",
           "-fno-sanitize-recover=all", "-lm"});
  return compiled.status == 0 ? run({scratch.path("unit")}, options) : compiled;
}

Outcome compile_c(std::string_view source, const std::vector<std::string>& flags) {
  std::vector<std::string> all = flags;
  all.push_back("-c");
  return gcc(Scratch(), source, all);
}

}  // namespace test
