#include <gmock/gmock.h>

#include <chrono>
#include <thread>

#include "base/format.h"
#include "base/text.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace {

using testing::HasSubstr;
using testing::Not;

/// A terminal of its own, on a tmux server of its own.
class Tmux {
 public:
  Tmux(const std::string& command, const std::string& socket) : socket_(socket) {
    tmux({"new-session", "-d", "-x", "100", "-y", "40", command});
  }
  ~Tmux() { tmux({"kill-server"}); }

  void type(const std::string& keys) { tmux({"send-keys", "-l", keys}); }
  void press(const std::string& key) { tmux({"send-keys", key}); }

  /// With the escapes that style it.
  std::string styled_screen() { return tmux({"capture-pane", "-p", "-e"}).out; }

  /// The screen once it shows `wanted`, or after ten seconds.
  std::string screen_with(std::string_view wanted) {
    std::string screen;
    for (int tries = 0; tries < 200; ++tries) {
      screen = tmux({"capture-pane", "-p"}).out;
      if (screen.contains(wanted)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return screen;
  }

 private:
  test::Outcome tmux(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"tmux", "-S", socket_});
    return test::run(arguments);
  }

  std::string socket_;
};

/// A session of piped lines, and a pattern of what it prints on standard output, in which the
/// table of the updates after a step or a run stands as `.*`, and on standard error.
struct Piped {
  std::string_view lines;
  std::string_view out;
  std::string_view err = "";
};

TEST(Prompt, PipedLinesAreASession) {
  const Piped cases[] = {
      // A later item replaces an earlier one of its name, and of its arity for a function.
      {"port k = 2\nb = k * 3\nb\nb = k * 10\nb\n"
       "f(x) = x + 1\nf(x, y) = x * y\nf(x) = x + 100\nf(1) + f(2, 3)\n",
       "6\n20\n107\n"},
      // An entry that stops short takes the next line.
      {"g = for i in 0..3 {\n  i * i\n}\nsum(g)\nh = [1,\n  2]\nsum(array(h))\n", "5\n3\n"},
      // So does one that leaves a paren open, where the parse refuses at the paren itself.
      {"m = max(1,\n  2)\nm\n(3,\n  4)\n", "2\n\\(3, 4\\)\n"},
      // Writes to a durable port, an update's too, survive the items that follow.
      {"port p = 0\np <- 4\nx = 1\np\nevery none { p <- p + 1 }\n:step 2\ny = 2\np\n",
       "4\n.*line 3.*\n6\n"},
      // A `state` port keeps a range, which a full seeding would start afresh. No kernel holds one,
      // and the first step says so.
      {"state r = 0..2\nevery none { r <- 0..5 }\n:step\nr\n", ".*\n0\\.\\.5\n",
       "sorvel: the update on line 2: no kernel takes it, so the evaluator steps it — a range "
       ".*\n"},
      {"state t = 0\nevery none { t <- t + 1 }\n:run until t=4\nt\n:run while t < 7\nt\n"
       ":reset\nt\n:quit\nt\n",
       ".*\n4\n.*\n7\n0\n"},
      {"port k = 2.5\nb = k * 2.0\n:ports\n:c b\n",
       ".*port +k +2\\.5 +8 B +host\n.*double b\\(const b_state \\*s\\).*"},
  };
  for (const auto& [lines, out, err] : cases) {
    test::Outcome session = test::run_sorvel({"repl"}, {.input = std::string(lines)});
    EXPECT_THAT(session.out, testing::MatchesRegex(std::string(out))) << lines;
    EXPECT_THAT(session.err, testing::MatchesRegex(std::string(err))) << lines;
    EXPECT_EQ(session.status, 0) << lines;
  }
}

TEST(Prompt, IsWhatTheProgramAloneOpensAndTakesTheOutputOptions) {
  EXPECT_EQ(test::run_sorvel({}, {.input = "1 + 1\n"}).out, "2\n");
  test::Outcome json = test::run_sorvel({"repl", "--format", "json", "--limit", "2"},
                                        {.input = "m = { a: [1, 2, 3] }\nm\n"});
  EXPECT_EQ(json.out, "{\"a\": [1, 2, 3]}\n") << json.err;
}

TEST(Prompt, APipedSessionGoesOnAfterAFaultAndFails) {
  test::Outcome session = test::run_sorvel(
      {"repl"}, {.input = ":step\na = = 1\nnope\n1 +* 2\nq <- 3\n:nope\n:step x\n1 / 0\n"
                          "state s = 0\nevery none { s <- s + 1 }\n:run while nope\n"
                          "a = 1\na\nb = a +\n"});
  EXPECT_EQ(session.out, "1\n");
  EXPECT_EQ(session.status, 1);
  // An expression's faults quote it as it was typed, under no name of the session's making.
  for (std::string_view fault :
       {"the session has no update to run", "<repl>:1: expected newline",
        "undefined symbol `nope`\n  1 | nope\n", "found `*`\n  1 | 1 +* 2",
        "`q` is no port of the session", "there is no command `:nope`",
        "`:step` takes a count of steps, not `x`", "  1 | b = a +\n",
        "sorvel: cannot elaborate `1 / 0`", "the bound `nope`: undefined symbol `nope`"}) {
    EXPECT_THAT(session.err, HasSubstr(fault));
  }
  for (std::string_view made_up : {"_it", "_bound"}) {
    EXPECT_THAT(session.err, Not(HasSubstr(made_up)));
  }
}

TEST(Prompt, SaysWhatASeedingKeeps) {
  test::Outcome session =
      test::run_sorvel({"repl"}, {.input = "state t = 0\nt <- 5\nstate t = 1\nt\n:reset\nt\n"});
  EXPECT_EQ(session.out, "5\n1\n");
  EXPECT_THAT(session.err, HasSubstr("`t` keeps the run's 5 while the text states 1"));
}

TEST(Prompt, StartsFromADocumentAndLeavesItAsItIs) {
  test::Scratch scratch;
  std::string text = "use \"lib.sorv\" as lib\nport k = lib::two\n";
  scratch.write("lib.sorv", "two = 2\n");
  std::string path = scratch.write("main.sorv", text);
  test::Outcome session = test::run_sorvel({"repl", path}, {.input = "k\nk <- 7\nz = 1\nk\n"});
  EXPECT_EQ(session.out, "2\n7\n") << session.err;
  EXPECT_EQ(scratch.read("main.sorv"), text);
}

TEST(Prompt, EditsCompletesStepsAndRecalls) {
  test::Scratch scratch;
  std::string command = base::format("env -u NO_COLOR XDG_STATE_HOME={} {} repl", scratch.folder(),
                                     test::build_path("bin/sorvel"));
  Tmux terminal(command, scratch.path("first"));
  terminal.screen_with(">");

  // Ctrl-C abandons a line, here one that would fail.
  terminal.type("nope");
  terminal.press("C-c");
  for (std::string line : {"port rate = 2", "state count = 0",
                           "every none { count <- count + rate }", "total = count * 10"}) {
    terminal.type(line);
    terminal.press("Enter");
  }
  terminal.type("tot");
  terminal.press("Tab");
  terminal.press("Enter");
  std::string screen = terminal.screen_with("\n0\n");
  EXPECT_THAT(screen, testing::StartsWith("> nope\n> port rate = 2\n"));
  EXPECT_THAT(screen, HasSubstr("> total\n0\n"));
  // An entered line is drawn again in colour, over itself.
  EXPECT_THAT(terminal.styled_screen(), HasSubstr("\x1b[1mport"));

  terminal.type(":step 3");
  terminal.press("Enter");
  EXPECT_THAT(terminal.screen_with("overhead"), HasSubstr("line 3"));

  terminal.type("total = count * 100");
  terminal.press("Enter");
  for (int back = 0; back < 3; ++back) terminal.press("Up");
  terminal.press("Enter");
  EXPECT_THAT(terminal.screen_with("\n600\n"), HasSubstr("> total\n600\n"));
  terminal.type(":quit");
  terminal.press("Enter");

  // The history outlives the session, and Ctrl-D on an empty line ends it on a line of its own.
  Tmux next(command + "; echo ended; sleep 60", scratch.path("next"));
  next.screen_with(">");
  next.press("Up");
  next.press("Up");
  EXPECT_THAT(next.screen_with("> total"), HasSubstr("> total"));
  next.press("C-c");
  next.press("C-d");
  EXPECT_THAT(next.screen_with("ended"), HasSubstr("\nended\n"));
}

// What a scheduler or a closed terminal sends ends a session as the end of its input does: one
// that waits for a line ends at once, and one that runs stops the run first, as Ctrl-C would.
TEST(Prompt, ATermOrAHangUpEndsTheSessionAsTheEndOfItsInput) {
  // Each signal comes once the session has taken every line from the pipe.
  test::Outcome piped = test::run_python("sorvel = '" + test::build_path("bin/sorvel") + "'" + R"(
import array, fcntl, signal, subprocess, termios, time
for name, lines in [('SIGTERM', '1 + 1\n'),
                    ('SIGHUP', 'state t = 0\nevery none { t <- t + 1 }\n:run\n:run\n1 + 1\n')]:
    session = subprocess.Popen([sorvel, 'repl'], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True)
    session.stdin.write(lines)
    session.stdin.flush()
    unread = array.array('i', [1])
    while unread[0] > 0:
        fcntl.ioctl(session.stdin.fileno(), termios.FIONREAD, unread)
        time.sleep(0.01)
    time.sleep(0.3)
    session.send_signal(getattr(signal, name))
    out, err = session.communicate(timeout=20)
    print(session.returncode, repr(out.splitlines()[-1]), err.count(f'interrupted by {name}'))
)");
  // A run that the input holds after the signal stops at once.
  EXPECT_EQ(piped.out,
            "0 '2' 0\n"
            "1 '2' 2\n")
      << piped.err;

  test::Scratch scratch;
  Tmux terminal("bash --norc -i", scratch.path("socket"));
  terminal.type(base::format("XDG_STATE_HOME={} sh -c 'echo $$ > {}; exec {} repl'; echo ended $?",
                             scratch.folder(), scratch.path("pid"),
                             test::build_path("bin/sorvel")));
  terminal.press("Enter");
  terminal.screen_with("\n>");
  terminal.type("1 + 2");
  terminal.press("Enter");
  terminal.screen_with("\n3\n");
  terminal.type("half a line");
  // The signal comes once the prompt shows the whole half line, as a loaded machine may hold keys.
  terminal.screen_with("> half a line");
  test::run({"kill", "-TERM", std::string(base::trim(scratch.read("pid")))});
  EXPECT_THAT(terminal.screen_with("\nended"), HasSubstr("> half a line\nended 0\n"));
}

// A compile that Ctrl-C cuts short refuses nothing: the update that was moving to the module stays
// on bytecode for that run only, and moves at the next run that repays it. The signal comes as the
// bytecode is built, which the trace tells, and so before the module's compile that follows.
TEST(Prompt, ACompileThatAStopCutShortIsTriedAgain) {
  test::Outcome piped = test::run_python("sorvel = '" + test::build_path("bin/sorvel") + "'" + R"(
import os, signal, subprocess
terms = ' + '.join(f'u[i] * {k}.25' for k in range(1, 301))
sites = 'for i in 0..16384'
lines = [f'state u = {sites} {{ 0.001 * i }}',
         f'every none {{ u <- {sites} {{ 0.5 * u[i] + 0.0000001 * ({terms}) }} }}',
         ':step 200', ':step 200']
session = subprocess.Popen([sorvel, 'repl'], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, text=True, env=dict(os.environ, SORVEL_TRACE='1'))
session.stdin.write(''.join(line + '\n' for line in lines))
session.stdin.close()
told = []
for line in session.stderr:
    told.append(line)
    if 'compile a bytecode kernel' in line:
        session.send_signal(signal.SIGINT)
        break
told += session.stderr.readlines()
out = session.stdout.read()
session.wait(timeout=60)
print(session.returncode, [row.split()[0] for row in out.splitlines() if ' f64 ' in row])
print(''.join(line for line in told if not line.startswith(('sorvel: trace', '  '))), end='')
)");
  EXPECT_EQ(piped.out, "1 ['bytecode', 'wasm']\nsorvel: interrupted after 1 step\n") << piped.err;
}

// A signal sent to the session while it waits for a line is its own: an interrupt drops the line
// being typed, as Ctrl-C does, before a run and after one, and a term ends the session. Neither
// reaches the shell or the other processes of its group.
TEST(Prompt, ASignalAtThePromptReachesOnlyTheSession) {
  test::Scratch scratch;
  std::string script =
      scratch.write("group.sh", base::format("sleep 60 &\n"
                                             "echo $! > {0}\n"
                                             "sh -c 'echo $$ > {1}; exec {2} repl'\n"
                                             "echo ended $?\n"
                                             "kill -0 $(cat {0}) && echo the group lives\n"
                                             "sleep 60\n",
                                             scratch.path("sleep"), scratch.path("repl"),
                                             test::build_path("bin/sorvel")));
  Tmux terminal(base::format("XDG_STATE_HOME={} sh {}", scratch.folder(), script),
                scratch.path("socket"));
  terminal.screen_with(">");
  auto signal = [&](const char* name) {
    test::run({"kill", name, std::string(base::trim(scratch.read("repl")))});
  };
  const std::vector<std::vector<std::string>> befores = {{"state t = 0"},
                                                         {"every none { t <- t + 1 }", ":step 1"}};
  for (const std::vector<std::string>& before : befores) {
    for (const std::string& line : before) {
      terminal.type(line);
      terminal.press("Enter");
    }
    terminal.type("half a line");
    terminal.screen_with("> half a line");
    signal("-INT");
    // The next line is typed once the session has dropped this one and prompts again, since keys
    // that arrive before the signal is taken are dropped with it.
    terminal.screen_with("> half a line\n>");
    terminal.type("4 + 5");
    terminal.press("Enter");
    EXPECT_THAT(terminal.screen_with("\n9\n"), HasSubstr("> half a line\n> 4 + 5\n9\n"))
        << before.back();
    terminal.press("C-l");
  }
  signal("-TERM");
  EXPECT_THAT(terminal.screen_with("lives"), HasSubstr("\nended 0\nthe group lives\n"));
}

}  // namespace
