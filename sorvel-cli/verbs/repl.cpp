#include "sorvel-cli/verbs/repl.h"

#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "base/text.h"
#include "platform/line/line_editor.h"
#include "platform/os/interrupt.h"
#include "platform/os/terminal.h"
#include "sorvel-cli/repl/session.h"
#include "sorvel-cli/streams/streams.h"
#include "sorvel/present/term.h"

namespace sorvel_cli::verbs {
namespace {

using repl::Session;

constexpr std::string_view first_prompt = "> ";
constexpr std::string_view next_prompt = ". ";

/// The line that was typed, drawn over itself in colour.
void redraw(std::string_view prompt, std::string_view line, const sorvel::term::Ink& ink) {
  std::size_t width = platform::os::terminal_size(1).columns;
  if (sorvel::term::cells(line) + prompt.size() >= width) return;
  sorvel::pretty::Line styled = sorvel::term::escape_controls(sorvel::term::source(line));
  streams::print(base::format("\x1b[A\r\x1b[K{}{}\n", prompt, sorvel::term::ansi(styled, ink)));
}

/// Under `XDG_STATE_HOME`, or where that is by default. A relative folder is no folder of this
/// kind.
std::filesystem::path history_path() {
  const char* state = std::getenv("XDG_STATE_HOME");
  std::filesystem::path folder;
  if (state && std::filesystem::path(state).is_absolute()) {
    folder = state;
  } else {
    const char* home = std::getenv("HOME");
    folder = std::filesystem::path(home ? home : ".") / ".local" / "state";
  }
  return folder / "sorvel" / "history";
}

bool interactive(Session& session) {
  std::string pending;
  auto complete = [&](std::string_view line, std::size_t cursor) {
    return session.completions(pending + std::string(line), pending.size() + cursor);
  };
  Result<std::unique_ptr<platform::line::LineEditor>> editor =
      platform::line::open_line_editor(history_path(), complete);
  if (!editor) return streams::failed(editor.error());
  sorvel::term::Ink ink = streams::style_out();
  while (!session.has_quit()) {
    std::ignore = streams::flush();
    std::string_view prompt = pending.empty() ? first_prompt : next_prompt;
    platform::line::Typed typed = (*editor)->read(prompt);
    if (typed.kind == platform::line::Typed::End) {
      // So that what the shell prints next starts on a line of its own, not after the prompt.
      streams::print("\n");
      break;
    }
    if (typed.kind == platform::line::Typed::Abandoned) {
      pending.clear();
      continue;
    }
    if (!ink.is_plain()) redraw(prompt, typed.line, ink);
    pending += typed.line + '\n';
    if (Session::wants_more(pending)) continue;
    session.enter(pending);
    pending.clear();
  }
  return true;
}

bool piped(Session& session) {
  bool sound = true;
  std::string pending;
  std::string line;
  // Its flush of the output before each read would meet a failed write first, and lose it.
  std::cin.tie(nullptr);
  while (!session.has_quit() && std::getline(std::cin, line)) {
    pending += line + '\n';
    if (Session::wants_more(pending)) continue;
    sound = session.enter(pending) && sound;
    pending.clear();
  }
  // What stops short at the end of the input is reported as it stands.
  if (!base::trim(pending).empty()) sound = session.enter(pending) && sound;
  return sound;
}

}  // namespace

bool repl(const ReplArgs& args) {
  // What a scheduler or a closed terminal sends ends the session as the end of its input does.
  platform::os::end_input_on_stop_signals();
  std::unique_ptr<Session> session = Session::open(args.path, args.output);
  if (!session) return false;
  return platform::os::is_terminal(0) ? interactive(*session) : piped(*session);
}

}  // namespace sorvel_cli::verbs
