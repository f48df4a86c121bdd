#include "sorvel-cli/readout/live.h"

#include <unistd.h>

#include <algorithm>

#include "base/checked.h"
#include "base/match.h"
#include "base/text.h"
#include "base/utf8.h"
#include "platform/os/file.h"
#include "sorvel-cli/readout/account.h"
#include "sorvel-cli/readout/account_tables.h"
#include "sorvel-cli/render/render.h"
#include "sorvel-cli/streams/streams.h"
#include "sorvel-eval/report/table.h"

namespace sorvel_cli::readout {
namespace {

using base::saturating_sub;
using input::Key;
using pretty::Line;

/// The columns that a frame takes beside a line of its body, and beside the text on an edge.
constexpr std::size_t body_margin = 4;
constexpr std::size_t edge_margin = 6;

Console console_on(int descriptor) {
  auto write = [descriptor](std::string_view bytes) {
    // What was printed before the frame must stand above it.
    std::ignore = streams::flush();
    return platform::os::write_all(descriptor, bytes);
  };
  return {write, [descriptor] { return platform::os::terminal_size(descriptor); }};
}

/// A tab or a line feed would move the cursor by more than is counted for it.
std::string on_one_line(std::string_view text) {
  return base::replace_all(base::replace_all(text, "\t", " "), "\n", " ");
}

std::string edge_text(std::string_view styled, std::size_t columns) {
  return std::string(base::trim_end(clip(styled, saturating_sub(columns, edge_margin))));
}

Lines framed(Lines body, std::string_view top, std::string_view bottom, std::size_t columns,
             const term::Ink& ink) {
  for (std::string& line : body)
    line = clip(on_one_line(line), saturating_sub(columns, body_margin));
  Lines frame =
      term::frame(body, edge_text(top, columns), edge_text(bottom, columns), columns, ink);
  // The edges were measured in characters, and a terminal can be narrower than the frame itself.
  for (std::string& line : frame) line = clip(line, columns);
  return frame;
}

pretty::Doc paragraph(std::string_view text, Face face, std::size_t width) {
  pretty::Doc lines;
  report_line(lines, text, face, 0, width);
  return lines;
}

pretty::Doc brief_account(const Execution& execution, std::size_t width, std::size_t room) {
  pretty::Doc account = updates_doc(execution.updates, width, room);
  if (!execution.kernels.empty()) {
    if (!account.lines.empty()) account.push({});
    account.extend(paragraph(kernel_heading(execution.kernels, true), Face::Blue, width));
  }
  cut_to(account, room);
  return account;
}

}  // namespace

Console Console::on_stdout() {
  Console console = console_on(STDOUT_FILENO);
  console.keyboard = STDIN_FILENO;
  return console;
}

Console Console::on_stderr() { return console_on(STDERR_FILENO); }

Live::Live(Console console, Options options)
    : console_(std::move(console)),
      options_(std::move(options)),
      screen_(console_.write),
      input_(console_.keyboard.value_or(-1)),
      updates_(update_rows(options_.update_names, {}, options_.strict)),
      resumes_(console_.resumes()) {}

void Live::interactive(bool in_place) {
  if (!in_place) finish();
  screen_.in_place = in_place;
}

void Live::execution(Execution snapshot) {
  execution_ = std::move(snapshot);
  mark_sleepers();
}

void Live::slept(const std::vector<bool>& asleep) {
  for (std::size_t i = 0; i < std::min(asleep.size(), updates_.size()); ++i) {
    updates_[i].asleep = asleep[i];
  }
  mark_sleepers();
}

void Live::mark_sleepers() {
  if (end_text_) return;
  for (ExecutionBatch& batch : execution_.updates) {
    if (batch.index < updates_.size() && updates_[batch.index].asleep) batch.status = "asleep";
  }
}

void Live::realized(std::span<const table::Batch> batches) {
  for (const table::Batch& batch : batches) {
    if (batch.index < updates_.size()) updates_[batch.index].realize(batch, options_.strict);
  }
}

void Live::stepped(std::size_t index, std::chrono::nanoseconds time, std::uint64_t commits) {
  if (index >= updates_.size()) return;
  updates_[index].time += time;
  updates_[index].calls += commits;
}

void Live::ended(term::Status state, std::string text) {
  finish();
  state_ = state;
  end_text_ = std::move(text);
}

bool Live::is_due() const { return !last_draw_ || console_.now() - *last_draw_ >= frame_interval; }

void Live::tick(const document::Document& document, Evaluator& evaluator, std::uint64_t committed,
                bool force, double elapsed) {
  if (!force && !is_due()) return;
  if (!body_ || body_generation_ != evaluator.generation()) {
    body_generation_ = evaluator.generation();
    body_ = body(document, evaluator, options_.want, options_.limit, options_.ink);
  }

  std::vector<pretty::Doc> blocks(options_.show.blocks.size());
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (options_.show.blocks[i] != Block::Updates) continue;
    for (std::size_t k = 0; k < std::min(updates_.size(), document.agents.size()); ++k) {
      updates_[k].sites = table::widest(evaluator, document.agents[k]).sites;
    }
    blocks[i] =
        updates(updates_, state_, saturating_sub(console_.size().columns, body_margin), elapsed);
  }

  bool named = options_.want.kind == Want::Names;
  std::string progress = readout::against(bound_, document, evaluator, committed);
  draw_live(named ? base::join(options_.want.names, ", ") : document.label, body_->lines,
            symbol_rows(document, evaluator), elapsed, blocks, progress);
  // Counted from the end of the frame, so that slow answers cannot take all of a run's time.
  last_draw_ = console_.now();
}

void Live::draw_live(std::string_view title, const Lines& body, std::vector<Sym> symbols,
                     double elapsed, std::span<const pretty::Doc> blocks,
                     std::string_view against) {
  auto [rows, columns] = console_.size();
  std::size_t width = saturating_sub(columns, body_margin);
  if (options_.show.level == Level::Profile) {
    execution_.symbols = end_text_ && profile_ ? *profile_ : std::move(symbols);
  }

  Lines lines = compose(body, blocks, rows, width);
  if (options_.show.level < Level::Detail) {
    lines = fit(std::move(lines), saturating_sub(rows, 1));
  } else if (!end_text_ && screen_.in_place) {
    lines = scrolled(std::move(lines), rows, width);
  }

  const term::Ink& ink = options_.ink;
  std::string top =
      term::ansi(Line::of(Face::Blue, on_one_line(term::escape_controls(title))), ink);
  std::string bottom = foot(state_, end_text_ ? *end_text_ : against,
                            saturating_sub(columns, edge_margin), ink, elapsed);
  // While the job was stopped the shell wrote below the frame, so a frame drawn over the last
  // one would land on the shell's lines.
  if (std::uint64_t resumes = console_.resumes(); resumes != resumes_) {
    resumes_ = resumes;
    screen_.forget();
  }
  if (!screen_.draw(framed(std::move(lines), top, bottom, columns, ink)) || end_text_) finish();
}

Lines Live::compose(const Lines& body, std::span<const pretty::Doc> blocks, std::size_t rows,
                    std::size_t width) const {
  Level level = options_.show.level;
  Lines lines;
  auto add = [&](pretty::Doc text) {
    std::ranges::move(inked(std::move(text), options_.ink), std::back_inserter(lines));
  };
  // What is left of the terminal below the two edges, a blank line and the cursor's own.
  auto room_after = [rows](std::size_t taken) { return saturating_sub(rows, taken + 4); };

  if (level != Level::None && !inputs_.empty()) {
    add(paragraph("inputs  " + base::join(inputs_, " · "), Face::Dim, width));
    lines.emplace_back();
  }
  if (notice_) add(paragraph(*notice_, Face::Dim, width));
  for (const std::string& text : body) {
    for (std::string_view line : base::split(text, "\n")) lines.emplace_back(line);
  }
  if (level == Level::Summary) {
    std::size_t room = room_after(execution_doc(execution_, level, width).lines.size());
    lines = fit(std::move(lines), std::max<std::size_t>(room, 1) + 2);
  }

  for (std::size_t i = 0; i < options_.show.blocks.size(); ++i) {
    lines.emplace_back();
    if (options_.show.blocks[i] != Block::Account) {
      if (i < blocks.size()) add(blocks[i]);
    } else if (level == Level::Summary) {
      add(brief_account(execution_, width, room_after(lines.size())));
    } else {
      add(execution_doc(execution_, level, width));
    }
  }
  return lines;
}

Lines Live::scrolled(Lines lines, std::size_t rows, std::size_t width) {
  std::size_t room = saturating_sub(rows, 3);
  std::size_t total = lines.size();
  bool overflows = total > room;
  std::size_t page = std::max<std::size_t>(saturating_sub(room, overflows), 1);
  std::size_t last_start = saturating_sub(total, page);

  if (overflows) input_.enable();
  for (Key key : input_.poll()) obey(key, page, last_start);
  scroll_ = std::min(scroll_, last_start);
  if (!overflows) {
    input_.disable();
    return lines;
  }

  Lines shown(lines.begin() + scroll_, lines.begin() + scroll_ + page);
  std::string footer =
      base::format("lines {}–{}/{} · {}", scroll_ + 1, scroll_ + page, total,
                   input_.enabled() ? "↑↓ PgUp/PgDn Home/End" : "enlarge terminal for more");
  shown.push_back(term::ansi(Line::of(Face::Dim, cell_prefix(footer, width)), options_.ink));
  shown.resize(std::min(shown.size(), room));
  return shown;
}

void Live::obey(Key key, std::size_t page, std::size_t last_start) {
  switch (key) {
    case Key::Up: scroll_ = saturating_sub(scroll_, 1); break;
    case Key::Down: scroll_ += 1; break;
    case Key::PageUp: scroll_ = saturating_sub(scroll_, page); break;
    case Key::PageDown: scroll_ += page; break;
    case Key::Home: scroll_ = 0; break;
    case Key::End: scroll_ = last_start; break;
    case Key::Interrupt:
      finish();
      platform::os::raise_interrupt();
      break;
    case Key::Suspend:
      // The shell will write where the frame stood, so the next one cannot be drawn over it.
      interrupt();
      platform::os::raise_suspend();
      break;
  }
  scroll_ = std::min(scroll_, last_start);
}

void Live::interrupt() {
  if (screen_.height() > 0) std::ignore = screen_.draw({});
  finish();
}

void Live::finish() {
  input_.disable();
  screen_.show_cursor();
}

std::string against(const Bound& bound, const document::Document& document, Evaluator& evaluator,
                    std::uint64_t committed) {
  auto now = [&](sorvel::graph::NodeId node) {
    sorvel_eval::eval::EvalResult result = evaluator.eval(document.graph, node);
    return result ? render::plain(*result) : std::string(unknown);
  };
  return base::match(
      bound.form, [](Bound::Unbounded) { return std::string(); },
      [&](const Bound::Until& until) {
        return base::format("{} = {} → {}", until.name, now(until.value), now(until.target));
      },
      [&](Bound::Steps steps) { return base::format("step {} → {}", committed, steps.count); },
      [](const Bound::While& bound) { return bound.guard; });
}

std::string foot(term::Status state, std::string_view text, std::size_t width, const term::Ink& ink,
                 double elapsed) {
  Line line = term::mark(state);
  line.push(Face::Number, base::format("{:>8.2f}", elapsed)).push(Face::Dim, " s");
  std::string shown = on_one_line(term::escape_controls(text));
  if (!shown.empty() && width >= line.width() + base::utf8::count(shown) + 4) {
    line.push(Face::Dim, " · ").push(term::face_of(state), shown);
  }
  return term::ansi(line, ink);
}

}  // namespace sorvel_cli::readout
