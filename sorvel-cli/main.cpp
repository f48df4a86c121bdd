#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "platform/os/heap.h"
#include "platform/os/thread.h"
#include "sorvel-cli/args.h"
#include "sorvel/graph/workspace/library.h"
#include "sorvel/present/trace.h"

int main(int argc, char** argv) {
  sorvel::trace::start();
  platform::os::tune_heap();
  // A parent may have left it ignored, and a closed pipe should end the program quietly.
  std::signal(SIGPIPE, SIG_DFL);
  // Nearly every verb reads the standard library. It is lowered while the arguments are read and
  // the document is parsed, which first builds the grammar.
  sorvel::graph::workspace::prepare_std();
  int status =
      platform::os::run_on_large_stack("sorvel", [&] { return sorvel_cli::dispatch(argc, argv); });
  // Every verb has closed its files. The system takes back whole what the destructors of static
  // objects, such as the documents of the standard library, would free piece by piece.
  std::fflush(nullptr);
  std::_Exit(status);
}
