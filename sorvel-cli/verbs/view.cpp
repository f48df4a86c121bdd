#include "sorvel-cli/verbs/view.h"

#include <unistd.h>

#include "platform/os/terminal.h"
#include "sorvel-cli/streams/streams.h"
#include "sorvel-cli/window_readout.h"
#include "vistrel/log.h"
#include "vistrel/timing.h"
#include "vistrel/window/run.h"

namespace sorvel_cli::verbs {

bool view(const ViewArgs& args) {
  Result<readout::Show> show = readout::Show::parse(
      args.show.value_or(platform::os::is_terminal(STDOUT_FILENO) ? "summary" : "none"));
  if (!show) {
    streams::fail(show.error());
    return false;
  }
  if (args.time) vistrel::timing::enable();
  auto reporter = std::make_unique<window_readout::Reporter>(*std::move(show));
  vistrel::log::set_stderr_mirror(false);
  Result<> ran = vistrel::window::run_reported(args.path, args.set, args.plans, args.strategy,
                                               std::move(reporter));
  streams::fail(ran.error());
  return false;
}

}  // namespace sorvel_cli::verbs
