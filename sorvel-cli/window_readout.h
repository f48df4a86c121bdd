// The terminal's view of a window's run: the live readout, kept current while the window is open.
#pragma once

#include <cstdint>
#include <optional>

#include "sorvel-cli/readout/live.h"
#include "vistrel/window/run.h"

namespace sorvel_cli::window_readout {

class Reporter final : public vistrel::window::Reporter {
 public:
  explicit Reporter(readout::Show show) : show_(std::move(show)) {}

  bool profile() override { return show_.level == readout::Level::Profile; }
  std::optional<vistrel::session::Instant> refresh(
      const vistrel::session::Session& session) override;
  void finish() override;

 private:
  /// Made at the first refresh, once the document's updates are known.
  readout::Live& live(const vistrel::session::Session& session);
  void copy_warnings();

  readout::Show show_;
  std::optional<readout::Live> live_;
  std::optional<vistrel::session::Revision> drawn_;
  std::uint64_t loads_ = 0;
  std::uint64_t log_seen_ = 0;
};

}  // namespace sorvel_cli::window_readout
