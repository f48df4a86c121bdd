#include "vistrel/window/footer.h"

#include <algorithm>
#include <filesystem>

#include "base/format.h"
#include "base/utf8.h"
#include "vistrel/log.h"

namespace vistrel::window::footer {
namespace {

using vistrel_paint::gesture::HintPiece;
using vistrel_paint::gesture::HintRole;

std::vector<HintPiece> names_or(std::vector<std::string> names, std::string_view otherwise) {
  if (names.empty()) return {{std::string(otherwise), HintRole::Text}};
  std::vector<HintPiece> pieces;
  for (std::string& name : names) {
    if (!pieces.empty()) pieces.push_back({" · ", HintRole::Sep});
    pieces.push_back({std::move(name), HintRole::Text});
  }
  return pieces;
}

std::string button_label(FooterAct act, const FooterContent& content) {
  switch (act) {
    case FooterAct::Log:
      return content.unseen_errors ? base::format("log {}", content.unseen_errors) : "log";
    case FooterAct::Snapshot: return "png";
    case FooterAct::ResetState: return "state";
    case FooterAct::Discard: return "port";
    case FooterAct::Save: return base::format("{} unsaved", content.unsaved);
    case FooterAct::NextProblem: return base::format("× {}", content.problems);
    case FooterAct::Retry: return "retry";
  }
  return {};
}

bool shown(FooterAct act, const FooterContent& content) {
  switch (act) {
    case FooterAct::ResetState: return content.has_state;
    case FooterAct::Discard: return content.has_ports;
    case FooterAct::Save: return content.unsaved > 0;
    case FooterAct::NextProblem: return content.problems > 0;
    case FooterAct::Retry: return content.retriable;
    case FooterAct::Log:
    case FooterAct::Snapshot: return true;
  }
  return true;
}

/// The byte lengths at which a UTF-8 text may be cut.
std::vector<std::size_t> boundaries(std::string_view text) {
  std::vector<std::size_t> cuts{0};
  for (std::size_t at = 1; at <= text.size(); ++at) {
    if (at == text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) {
      cuts.push_back(at);
    }
  }
  return cuts;
}

}  // namespace

FooterContent footer_content(const session::Session& session, const Inputs& inputs) {
  FooterContent content;
  std::vector<std::string> messages = session::Session::problems(session.standing_set(true));
  content.problems = messages.size();
  if (inputs.message) {
    content.notice = *inputs.message;
  } else if (messages.size() == 1) {
    content.notice = base::format("× {}", messages.front());
    content.notice_is_problem = true;
  } else if (messages.size() > 1) {
    std::size_t shown = inputs.turn % messages.size();
    content.notice = base::format("× {} ({}/{})", messages[shown], shown + 1, messages.size());
    content.notice_is_problem = true;
  }
  if (inputs.pointer) {
    auto hit = std::ranges::find_if(inputs.buttons, [&](const Button& button) {
      return button.rect.contains(*inputs.pointer);
    });
    if (hit != inputs.buttons.end()) content.hovered = hit->act;
  }
  if (content.notice.empty()) {
    if (content.hovered == FooterAct::Discard) {
      content.hints = names_or(session.pending_ports(), "the disk holds every port");
    } else if (content.hovered == FooterAct::ResetState) {
      content.hints = names_or(session.written_state(), "state stands at its declared initials");
    } else {
      content.hints =
          vistrel_paint::gesture::hint_line(inputs.controls, inputs.hint_pointer, inputs.focus);
    }
  }
  content.unsaved = session.pending_ports().size();
  for (const auto& symbol : session.symbols()) {
    if (!symbol.port) continue;
    content.has_ports |= !symbol.port->state;
    content.has_state |= symbol.port->state && !symbol.is_synthetic();
  }
  content.state_dirty = session.state_dirty();
  content.retriable = session.retriable();
  content.unseen_errors = log::shared()->unseen_errors;
  content.file = base::utf8::make_valid(std::filesystem::path(session.path()).filename().string());
  return content;
}

std::string fit_notice(Canvas& canvas, std::string_view text, double room) {
  if (canvas.measure(text, text_size).width <= room) return std::string(text);
  std::vector<std::size_t> cuts = boundaries(text);
  auto fits = [&](std::size_t cut) {
    return canvas.measure(base::format("{} …", text.substr(0, cut)), text_size).width <= room;
  };
  // The widths grow with the prefix, so the longest that fits is found by halving.
  std::size_t low = 0, high = cuts.size();
  while (high - low > 1) {
    std::size_t middle = (low + high) / 2;
    (fits(cuts[middle]) ? low : high) = middle;
  }
  return base::format("{} …", text.substr(0, cuts[low]));
}

std::vector<Button> paint_footer(Canvas& canvas, const FooterContent& content,
                                 const Chrome& palette, double width, double height) {
  double scale = canvas.scale();
  double pad = 10 * scale;
  double top = height - footer_height * scale;
  canvas.fill(palette.panel, Rect{0, top, width, height});
  canvas.fill(palette.edge, Rect{0, top, width, top + scale});

  std::vector<Button> buttons;
  double right = width - pad;
  for (FooterAct act :
       {FooterAct::Log, FooterAct::Snapshot, FooterAct::ResetState, FooterAct::Discard,
        FooterAct::Save, FooterAct::NextProblem, FooterAct::Retry}) {
    if (!shown(act, content)) continue;
    bool alarm = act == FooterAct::NextProblem || (act == FooterAct::Log && content.unseen_errors);
    bool lit = act != FooterAct::ResetState && act != FooterAct::Discard;
    lit = lit || (act == FooterAct::ResetState && content.state_dirty) ||
          (act == FooterAct::Discard && content.unsaved > 0);
    bool hovered = content.hovered == act;
    const Color& fill = alarm ? (hovered ? palette.err_chip : palette.err_band)
                              : (hovered ? palette.chip : palette.band);
    const Color& ink = alarm ? palette.err : lit ? palette.fg : palette.dim;
    Rect box = chip(canvas, button_label(act, content), fill, ink, right, height - 23 * scale,
                    height - 3 * scale);
    buttons.push_back({box, act});
    right = box.x0 - 8 * scale;
  }

  double middle = top + footer_height * scale / 2;
  double left = pad;
  if (!content.file.empty()) {
    canvas.run_mono(content.file, palette.dim, text_size, pad, middle, 0, 0.5);
    left = pad + canvas.measure_mono(content.file, text_size).width + 12 * scale;
  }
  double room = right - left - pad;
  if (room <= 0) return buttons;
  if (!content.notice.empty()) {
    canvas.run(fit_notice(canvas, content.notice, room),
               content.notice_is_problem ? palette.err : palette.fg, text_size, left, middle, 0,
               0.5);
    return buttons;
  }
  if (content.hints.empty()) return buttons;
  std::size_t fitting = content.hints.size();
  auto advance_of = [&](std::size_t count) {
    double sum = 0;
    for (std::size_t piece = 0; piece < count; ++piece) {
      sum += canvas.advance(content.hints[piece].text, text_size);
    }
    return sum;
  };
  while (fitting > 0 && advance_of(fitting) > room) --fitting;
  double x = left;
  for (std::size_t piece = 0; piece < fitting; ++piece) {
    const HintPiece& hint = content.hints[piece];
    const Color& ink = hint.role == HintRole::Text  ? palette.fg
                       : hint.role == HintRole::Key ? palette.accent
                                                    : palette.rule;
    canvas.run(hint.text, ink, text_size, x, middle, 0, 0.5);
    x += canvas.advance(hint.text, text_size);
  }
  if (fitting < content.hints.size()) canvas.run("…", palette.dim, text_size, x, middle, 0, 0.5);
  return buttons;
}

}  // namespace vistrel::window::footer
