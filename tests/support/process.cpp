#include "tests/support/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/scratch.h"
#include "tests/support/wording.h"

namespace test {

Outcome run(const std::vector<std::string>& command, const RunOptions& options) {
  Scratch streams;
  std::string in = streams.write("in", options.input);
  std::string out = streams.write("out", "");
  std::string err = streams.write("err", "");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY, 0);
  if (!options.folder.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, options.folder.c_str());
  }

  std::vector<std::string> words = {"env"};
  words.insert(words.end(), options.environment.begin(), options.environment.end());
  words.insert(words.end(), command.begin(), command.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  pid_t child = 0;
  int error = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  if (error != 0 || waitpid(child, &status, 0) < 0) return {127, "", "the process did not start"};
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), contents(out),
          contents(err)};
}

Outcome run_sorvel(std::vector<std::string> arguments, const RunOptions& options) {
  arguments.insert(arguments.begin(), build_path("bin/sorvel"));
  Outcome outcome = run(arguments, options);
  expect_own_words(outcome.err);
  return outcome;
}

Outcome run_python(std::string_view script, const RunOptions& options) {
  return run({"/usr/bin/python3", "-c", std::string(script)}, options);
}

}  // namespace test
