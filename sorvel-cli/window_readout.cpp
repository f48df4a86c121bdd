#include "sorvel-cli/window_readout.h"

#include <unistd.h>

#include <filesystem>

#include "base/format.h"
#include "platform/os/terminal.h"
#include "sorvel-cli/readout/execution.h"

namespace sorvel_cli::window_readout {
namespace {

constexpr std::size_t title_width = 40;

}  // namespace

readout::Live& Reporter::live(const vistrel::session::Session& session) {
  if (live_) return *live_;
  bool on_stdout = platform::os::is_terminal(STDOUT_FILENO);
  readout::Live::Options options;
  options.show = show_;
  options.ink = vistrel::log::ink();
  options.update_names = sorvel::graph::titles(session.agents(), title_width);
  live_.emplace(on_stdout ? readout::Console::on_stdout() : readout::Console::on_stderr(),
                std::move(options));
  live_->interactive(on_stdout || platform::os::is_terminal(STDERR_FILENO));
  return *live_;
}

void Reporter::copy_warnings() {
  std::vector<vistrel::log::Record> fresh;
  {
    auto log = vistrel::log::shared();
    for (const vistrel::log::Record& record : log->records) {
      bool warns =
          record.level == vistrel::log::Level::Warn || record.level == vistrel::log::Level::Error;
      if (record.seq >= log_seen_ && warns) fresh.push_back(record);
    }
    log_seen_ = log->newest();
  }
  if (fresh.empty()) return;
  live_->interrupt();
  for (const vistrel::log::Record& record : fresh) vistrel::log::write_stderr(record);
}

std::optional<vistrel::session::Instant> Reporter::refresh(
    const vistrel::session::Session& session) {
  readout::Live& readout = live(session);
  if (session.loads() != loads_) {
    if (loads_ != 0 && profile()) {
      readout.notice(base::format("reload {} · profile counters reset", session.loads()));
    }
    loads_ = session.loads();
  }
  copy_warnings();
  if (show_.level == readout::Level::None || drawn_ == session.revision()) return std::nullopt;
  if (!readout.is_due()) {
    return std::chrono::steady_clock::now() + readout::Live::frame_interval;
  }
  drawn_ = session.revision();

  readout::Execution execution = readout::execution_of(session.batches(), session.hosted_nodes());
  std::vector<bool> held = session.reporting_held();
  for (readout::ExecutionBatch& batch : execution.updates) {
    if (batch.index < held.size() && held[batch.index]) batch.status = "held";
  }
  readout.execution(std::move(execution));
  readout.slept(session.reporting_asleep());

  readout::Lines body;
  for (const sorvel::graph::Symbol& symbol : session.symbols()) {
    if (!symbol.port || symbol.is_synthetic()) continue;
    if (const sorvel::value::Value* value = session.evaluator().port(symbol.name)) {
      body.push_back(base::format("{} = {}", symbol.name, value->fmt()));
    }
  }
  std::vector<readout::Sym> symbols;
  if (profile()) {
    symbols =
        readout::symbol_rows_for(session.symbols(), session.source().size(), session.evaluator());
  }
  std::string label = std::filesystem::path(session.path()).filename();
  readout.draw_live(label, body, std::move(symbols), session.elapsed(), {}, "");
  return std::nullopt;
}

void Reporter::finish() {
  if (live_) live_->finish();
}

}  // namespace sorvel_cli::window_readout
