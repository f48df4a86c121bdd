#include "tests/support/wgsl_validator.h"

#include "base/format.h"
#include "base/text.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace test {

std::vector<std::string> validate_wgsl(std::span<const std::string> shaders) {
  Scratch scratch;
  std::vector<std::string> command{"node", source_path("tests/support/validate_wgsl.mjs")};
  for (const std::string& shader : shaders) {
    command.push_back(scratch.write(base::format("{}.wgsl", command.size()), shader));
  }
  Outcome outcome = run(command);
  std::vector<std::string_view> verdicts = base::lines(outcome.out);
  if (outcome.status != 0 || verdicts.size() != shaders.size()) {
    return std::vector(shaders.size(), "the validator did not run: " + outcome.err);
  }
  return {verdicts.begin(), verdicts.end()};
}

std::string validate_wgsl(const std::string& shader) {
  return validate_wgsl(std::span(&shader, 1)).front();
}

}  // namespace test
