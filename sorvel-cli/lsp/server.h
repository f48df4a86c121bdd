// The language server: it keeps an analysis of each open document, and answers from it.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

namespace sorvel_cli::lsp {

class Server {
 public:
  /// Takes the body of each message for the client.
  using Send = std::function<void(std::string_view)>;

  explicit Server(Send send);
  ~Server();

  /// Handles the body of one message. A faulty one gets the protocol's error, and changes nothing.
  void receive(std::string_view message);

  bool was_shut_down() const;
  bool has_exited() const;

 private:
  class Session;

  std::unique_ptr<Session> session_;
};

}  // namespace sorvel_cli::lsp
