#include "sorvel-cli/verbs/lsp.h"

#include <cstdio>

#include "sorvel-cli/lsp/server.h"
#include "sorvel-cli/lsp/transport.h"
#include "sorvel-cli/streams/streams.h"

namespace sorvel_cli::verbs {

bool serve(const LspArgs&) {
  lsp::Server server([](std::string_view message) {
    streams::print(lsp::framed(message));
    std::ignore = streams::flush();
  });
  while (!server.has_exited() && streams::flush()) {
    std::optional<std::string> message = lsp::read_message(stdin);
    if (!message) break;
    server.receive(*message);
  }
  return server.was_shut_down();
}

}  // namespace sorvel_cli::verbs
