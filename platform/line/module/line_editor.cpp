#include "platform/line/line_editor.h"

#include <histedit.h>
#include <signal.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <system_error>

#include "platform/os/module.h"

namespace platform::line {
namespace {

constexpr int history_size = 1000;

/// Raised by a SIGINT that comes while a line is read.
volatile sig_atomic_t interrupted_at_prompt = 0;

void abandon_on_interrupt(int) { interrupted_at_prompt = 1; }

/// While it lives, a SIGINT cuts the read of a line short, and reaches nothing else: the
/// process's own handler, and the rest of its process group, never see it.
class InterruptAbandons {
 public:
  InterruptAbandons() {
    interrupted_at_prompt = 0;
    struct sigaction action {};
    action.sa_handler = abandon_on_interrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &before_);
  }
  ~InterruptAbandons() { sigaction(SIGINT, &before_, nullptr); }
  InterruptAbandons(const InterruptAbandons&) = delete;
  InterruptAbandons& operator=(const InterruptAbandons&) = delete;

 private:
  struct sigaction before_ {};
};

/// The part that every label shares.
std::string_view common_prefix(const std::vector<std::string>& labels) {
  std::string_view shared = labels.front();
  for (std::string_view label : labels) {
    auto [end, unused] = std::ranges::mismatch(shared, label);
    shared = shared.substr(0, end - shared.begin());
  }
  return shared;
}

class Editline final : public LineEditor {
 public:
  Editline(std::filesystem::path history_file, Complete complete)
      : history_file_(std::move(history_file)), complete_(std::move(complete)) {
    // The editor counts characters by the locale's encoding, which is always UTF-8 here.
    std::setlocale(LC_CTYPE, "C.UTF-8");
    history(H_SETSIZE, history_size);
    history(H_SETUNIQUE, 1);
    history(H_LOAD, history_file_.c_str());

    el_set(editor_, EL_CLIENTDATA, this);
    el_set(editor_, EL_EDITOR, "emacs");
    // The editor's own handlers would send each signal on to the whole process group.
    el_set(editor_, EL_SIGNAL, 0);
    el_set(editor_, EL_SETTY, "-d", "-isig", nullptr);
    el_set(editor_, EL_ADDFN, "sorvel-abandon", "Abandon the line", &Editline::on_interrupt);
    el_set(editor_, EL_BIND, "^C", "sorvel-abandon", nullptr);
    el_set(editor_, EL_PROMPT, &Editline::prompt_of);
    el_set(editor_, EL_HIST, ::history, history_);
    el_set(editor_, EL_ADDFN, "sorvel-complete", "Complete the word before the cursor",
           &Editline::on_tab);
    el_set(editor_, EL_BIND, "^I", "sorvel-complete", nullptr);
  }

  ~Editline() override {
    el_end(editor_);
    history_end(history_);
  }

  Typed read(std::string_view prompt) override {
    prompt_ = prompt;
    is_abandoned_ = false;
    int count = 0;
    const char* line = nullptr;
    {
      InterruptAbandons abandons;
      line = el_gets(editor_, &count);
      if (interrupted_at_prompt) abandon();
    }
    if (is_abandoned_) return {Typed::Abandoned};
    if (!line || count <= 0) return {Typed::End};
    std::string text(line, count);
    if (text.ends_with('\n')) text.pop_back();
    if (!text.empty()) {
      history(H_ENTER, text.c_str());
      std::error_code ignored;
      std::filesystem::create_directories(history_file_.parent_path(), ignored);
      history(H_SAVE, history_file_.c_str());
    }
    return {Typed::Line, std::move(text)};
  }

 private:
  static Editline& of(EditLine* editor) {
    void* self = nullptr;
    el_get(editor, EL_CLIENTDATA, &self);
    return *static_cast<Editline*>(self);
  }

  static char* prompt_of(EditLine* editor) { return of(editor).prompt_.data(); }

  static unsigned char on_tab(EditLine* editor, int) { return of(editor).complete_word(); }

  static unsigned char on_interrupt(EditLine* editor, int) {
    of(editor).abandon();
    return CC_NEWLINE;
  }

  /// The abandoned line stays on the screen, and the next prompt goes below it.
  void abandon() {
    is_abandoned_ = true;
    std::fputs("\n", stdout);
  }

  template <class... Arguments>
  void history(int operation, Arguments... arguments) {
    ::history(history_, &event_, operation, arguments...);
  }

  unsigned char complete_word() {
    const LineInfo* line = el_line(editor_);
    std::string_view typed(line->buffer, line->lastchar - line->buffer);
    Completions offers = complete_(typed, static_cast<std::size_t>(line->cursor - line->buffer));
    if (offers.labels.empty()) return CC_REFRESH_BEEP;

    std::string_view shared = common_prefix(offers.labels);
    if (shared.size() > offers.typed) {
      std::string rest(shared.substr(offers.typed));
      if (offers.labels.size() == 1) rest += ' ';
      el_insertstr(editor_, rest.c_str());
      return CC_REFRESH;
    }
    std::string listed = "\n";
    for (const std::string& label : offers.labels) listed += label + "  ";
    std::fputs((listed + '\n').c_str(), stdout);
    return CC_REDISPLAY;
  }

  std::filesystem::path history_file_;
  Complete complete_;
  std::string prompt_;
  bool is_abandoned_ = false;
  History* history_ = history_init();
  HistEvent event_{};
  EditLine* editor_ = el_init("sorvel", stdin, stdout, stderr);
};

class EditlineModule final : public Module {
 public:
  std::unique_ptr<LineEditor> open(std::filesystem::path history, Complete complete) override {
    return std::make_unique<Editline>(std::move(history), std::move(complete));
  }
};

}  // namespace
}  // namespace platform::line

PLATFORM_MODULE(platform::line::Module, platform::line::EditlineModule)
