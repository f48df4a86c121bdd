#include "sorvel-cli/repl/line_editor.h"

#include <histedit.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace sorvel_cli::repl {
namespace {

constexpr int history_size = 1000;

/// The part that every label shares.
std::string_view common_prefix(const std::vector<std::string>& labels) {
  std::string_view shared = labels.front();
  for (std::string_view label : labels) {
    auto [end, unused] = std::ranges::mismatch(shared, label);
    shared = shared.substr(0, end - shared.begin());
  }
  return shared;
}

}  // namespace

struct LineEditor::State {
  std::filesystem::path history_file;
  Complete complete;
  std::string prompt;
  EditLine* editor = nullptr;
  History* history = nullptr;
  HistEvent event{};

  static State& of(EditLine* editor) {
    void* state = nullptr;
    el_get(editor, EL_CLIENTDATA, &state);
    return *static_cast<State*>(state);
  }

  static char* prompt_of(EditLine* editor) { return of(editor).prompt.data(); }

  static unsigned char on_tab(EditLine* editor, int) { return of(editor).complete_word(); }

  unsigned char complete_word() {
    const LineInfo* line = el_line(editor);
    std::string_view typed(line->buffer, line->lastchar - line->buffer);
    auto cursor = static_cast<std::size_t>(line->cursor - line->buffer);
    Completions offers = complete(typed, cursor);
    if (offers.labels.empty()) return CC_REFRESH_BEEP;

    std::string_view shared = common_prefix(offers.labels);
    if (shared.size() > offers.typed) {
      std::string rest(shared.substr(offers.typed));
      if (offers.labels.size() == 1) rest += ' ';
      el_insertstr(editor, rest.c_str());
      return CC_REFRESH;
    }
    std::string listed = "\n";
    for (const std::string& label : offers.labels) listed += label + "  ";
    std::fputs((listed + '\n').c_str(), stdout);
    return CC_REDISPLAY;
  }
};

LineEditor::LineEditor(std::filesystem::path history, Complete complete)
    : state_(std::make_unique<State>(std::move(history), std::move(complete))) {
  // The editor counts characters by the locale's encoding, which is always UTF-8 here.
  std::setlocale(LC_CTYPE, "C.UTF-8");
  state_->history = history_init();
  ::history(state_->history, &state_->event, H_SETSIZE, history_size);
  ::history(state_->history, &state_->event, H_SETUNIQUE, 1);
  ::history(state_->history, &state_->event, H_LOAD, state_->history_file.c_str());

  EditLine* editor = state_->editor = el_init("sorvel", stdin, stdout, stderr);
  el_set(editor, EL_CLIENTDATA, state_.get());
  el_set(editor, EL_EDITOR, "emacs");
  el_set(editor, EL_SIGNAL, 1);
  el_set(editor, EL_PROMPT, &State::prompt_of);
  el_set(editor, EL_HIST, ::history, state_->history);
  el_set(editor, EL_ADDFN, "sorvel-complete", "Complete the word before the cursor",
         &State::on_tab);
  el_set(editor, EL_BIND, "^I", "sorvel-complete", nullptr);
}

LineEditor::~LineEditor() {
  el_end(state_->editor);
  history_end(state_->history);
}

std::optional<std::string> LineEditor::read(std::string_view prompt) {
  state_->prompt = prompt;
  int count = 0;
  const char* line = el_gets(state_->editor, &count);
  if (!line || count <= 0) return std::nullopt;
  std::string text(line, count);
  if (text.ends_with('\n')) text.pop_back();
  if (!text.empty()) {
    ::history(state_->history, &state_->event, H_ENTER, text.c_str());
    std::error_code ignored;
    std::filesystem::create_directories(state_->history_file.parent_path(), ignored);
    ::history(state_->history, &state_->event, H_SAVE, state_->history_file.c_str());
  }
  return text;
}

std::filesystem::path history_path() {
  // A relative folder is no folder of this kind.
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

}  // namespace sorvel_cli::repl
