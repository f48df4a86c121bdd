#include <cstdio>
#include <memory>
#include <string>

#include "fuzz/targets/targets.h"
#include "platform/os/thread.h"
#include "sorvel-cli/lsp/server.h"
#include "sorvel-cli/lsp/transport.h"

namespace fuzz {

namespace lsp = sorvel_cli::lsp;

void language_server(std::string_view bytes) {
  if (bytes.empty()) return;
  // fmemopen reads from the buffer that it is given, which must stay writable.
  std::string buffer(bytes);
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> input(fmemopen(buffer.data(), buffer.size(), "r"),
                                                        std::fclose);
  if (!input) return;
  platform::os::Thread thread("fuzz", [&] {
    lsp::Server server([](std::string_view) {});
    while (!server.has_exited()) {
      std::optional<std::string> message = lsp::read_message(input.get());
      if (!message) break;
      server.receive(*message);
    }
  });
}

}  // namespace fuzz
