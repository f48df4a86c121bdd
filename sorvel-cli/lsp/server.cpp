#include "sorvel-cli/lsp/server.h"

#include <algorithm>
#include <cstdint>
#include <map>

#include "base/text.h"
#include "platform/os/heap.h"
#include "sorvel-cli/explain/explain.h"
#include "sorvel-cli/explain/forms.h"
#include "sorvel-cli/lsp/protocol.h"

namespace sorvel_cli::lsp {
namespace {

enum class ErrorCode {
  ParseError = -32700,
  InvalidRequest = -32600,
  MethodNotFound = -32601,
  InvalidParams = -32602,
  ServerNotInitialized = -32002,
};

struct Error {
  ErrorCode code;
  std::string message;
};

/// A result as JSON text, which a response takes as it stands: a long list is never held as a
/// tree of the JSON library's values too.
using Answer = Result<std::string, Error>;

enum class MessageType { Error = 1, Info = 3 };

std::unexpected<Error> refuse(ErrorCode code, std::string message) {
  return std::unexpected(Error{code, std::move(message)});
}

/// A part of a message that is not of the protocol's shape: `within` names the member that lacks
/// a part or holds the wrong type, and is empty for the parameters themselves.
struct Malformed {
  std::string within;
  std::string fault;
};

/// The member `key` of the object that `within` names.
const Json& member_of(const Json& object, const char* key, std::string_view within = "") {
  if (!object.is_object() || !object.contains(key)) {
    throw Malformed{std::string(within), base::format("has no `{}`", key)};
  }
  return object[key];
}

const std::string& text_of(const Json& value, std::string_view name) {
  if (!value.is_string()) throw Malformed{std::string(name), "must be a string"};
  return value.get_ref<const std::string&>();
}

/// The protocol's `uinteger`, held to its range.
std::uint32_t uinteger(const Json& value, std::string_view name) {
  if (!value.is_number_unsigned()) throw Malformed{std::string(name), "must be a whole number"};
  return static_cast<std::uint32_t>(
      std::min<Json::number_unsigned_t>(value.get<Json::number_unsigned_t>(), UINT32_MAX));
}

std::string uri_of(const Json& params) {
  return text_of(member_of(member_of(params, "textDocument"), "uri", "textDocument"), "uri");
}

/// An offset of the text that `positions` counts in.
std::size_t offset_of(const language::Positions& positions, const Json& position) {
  return positions.offset({uinteger(member_of(position, "line", "position"), "line"),
                           uinteger(member_of(position, "character", "position"), "character")});
}

/// Only one item at a time is held as a tree of JSON values, however many there are.
template <class Item>
std::string list(const std::vector<Item>& items, language::Positions& positions) {
  return "[" +
         base::join(items, ",",
                    [&](const Item& item) { return serialized(to_json(item, positions)); }) +
         "]";
}

/// What is held of a document between requests. Its analysis takes some hundred times the size
/// of its text, and so is made again, only as deep as it must go, for each request that reads
/// names, declarations or the graph, and freed once it is answered; the outline, which an editor
/// asks for after each change, is kept from the analysis that published the diagnostics.
struct OpenDocument {
  std::string path;
  std::string text;
  std::vector<language::Symbol> outline;

  language::Analysis analysis(language::Depth depth) const {
    return language::analyze(path, text, depth);
  }
};

std::string hover(const OpenDocument& document, const Json& params) {
  language::Analysis analysis = document.analysis(language::Depth::Names);
  auto found = analysis.hover(offset_of(analysis.positions, member_of(params, "position")));
  if (!found) return "null";
  return serialized(
      {{"contents", markdown(found->text)}, {"range", to_json(found->range, analysis.positions)}});
}

std::string definition(const OpenDocument& document, const Json& params) {
  language::Analysis analysis = document.analysis(language::Depth::Names);
  auto found = analysis.definition(offset_of(analysis.positions, member_of(params, "position")));
  if (!found) return "null";
  return serialized({{"uri", uri_of(params)}, {"range", to_json(*found, analysis.positions)}});
}

std::string completion(const OpenDocument& document, const Json& params) {
  language::Analysis analysis = document.analysis(language::Depth::Names);
  Json items = Json::array();
  for (const auto& offer :
       analysis.completions(offset_of(analysis.positions, member_of(params, "position")))) {
    items.push_back(to_json(offer));
  }
  return serialized(items);
}

std::string outline(const OpenDocument& document, const Json&) {
  language::Positions positions(document.text);
  return list(document.outline, positions);
}

std::string tokens(const OpenDocument& document, const Json&) {
  language::Positions positions(document.text);
  return semantic_tokens(document.text, positions);
}

std::string code_actions(const OpenDocument& document, const Json& params) {
  language::Analysis analysis = document.analysis(language::Depth::Graph);
  const sorvel::graph::Symbol* binding = analysis.binding_at(
      offset_of(analysis.positions, member_of(member_of(params, "range"), "start", "range")));
  if (!binding) return "[]";
  std::string title = base::format("Explain how `{}` is computed", binding->name);
  Json command = {{"title", title},
                  {"command", explain_command},
                  {"arguments", Json::array({uri_of(params), binding->name})}};
  return serialized(Json::array({{{"title", title}, {"command", command}}}));
}

struct DocumentRequest {
  std::string_view method;
  std::string (*answer)(const OpenDocument&, const Json& params);
};

constexpr DocumentRequest document_requests[] = {
    {"textDocument/hover", hover},
    {"textDocument/definition", definition},
    {"textDocument/completion", completion},
    {"textDocument/documentSymbol", outline},
    {"textDocument/semanticTokens/full", tokens},
    {"textDocument/codeAction", code_actions},
};

}  // namespace

class Server::Session {
 public:
  explicit Session(Send send) : send_(std::move(send)) {}

  void receive(std::string_view text) {
    const Json message = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (message.is_discarded()) {
      return respond(nullptr, refuse(ErrorCode::ParseError, "the message is not JSON"));
    }
    // This server asks nothing, so a response answers nothing.
    if (message.contains("result") || message.contains("error")) return;

    const Json& id = member(message, "id");
    const Json& method = member(message, "method");
    bool is_request = id.is_number() || id.is_string();
    if (!method.is_string() || (!is_request && !id.is_null())) {
      return respond(is_request ? id : Json(), refuse(ErrorCode::InvalidRequest,
                                                      "the message is no request or notification"));
    }

    Answer answer = handle(is_request, method, member(message, "params"));
    // An analysis takes a hundred times its text, and the editor may then be idle for hours.
    platform::os::release_free_heap();
    if (is_request) return respond(id, std::move(answer));
    if (!answer) log(MessageType::Error, answer.error().message);
  }

  bool was_shut_down = false;
  bool has_exited = false;

 private:
  static const Json& member(const Json& message, const char* key) {
    static const Json absent;
    return message.contains(key) ? message[key] : absent;
  }

  Answer handle(bool is_request, const std::string& method, const Json& params) {
    try {
      if (is_request) return request(method, params);
      notification(method, params);
      return "null";
    } catch (const Malformed& malformed) {
      std::string subject = malformed.within.empty()
                                ? is_request ? std::string("the request")
                                             : base::format("the notification `{}`", method)
                                : base::format("`{}`", malformed.within);
      return refuse(ErrorCode::InvalidParams, base::format("{} {}", subject, malformed.fault));
    }
  }

  Answer request(std::string_view method, const Json& params) {
    if (was_shut_down) return refuse(ErrorCode::InvalidRequest, "the server has been shut down");
    if (method == "initialize") {
      is_initialized_ = true;
      return serialized({{"capabilities", capabilities()}, {"serverInfo", {{"name", "sorvel"}}}});
    }
    if (!is_initialized_) {
      return refuse(ErrorCode::ServerNotInitialized, "the first request must be `initialize`");
    }
    if (method == "shutdown") {
      was_shut_down = true;
      return "null";
    }
    if (method == "workspace/executeCommand") return execute(params);

    const auto* known = std::ranges::find(document_requests, method, &DocumentRequest::method);
    if (known == std::end(document_requests)) {
      return refuse(ErrorCode::MethodNotFound, base::format("there is no request `{}`", method));
    }
    auto document = documents_.find(uri_of(params));
    return document == documents_.end() ? "null" : known->answer(document->second, params);
  }

  Answer execute(const Json& params) {
    std::string command = text_of(member_of(params, "command"), "command");
    if (command != explain_command) {
      return refuse(ErrorCode::InvalidParams, base::format("there is no command `{}`", command));
    }
    const Json& arguments = member_of(params, "arguments");
    if (!arguments.is_array() || arguments.size() != 2) {
      throw Malformed{"arguments", "must hold a document's URI and a binding's name"};
    }
    std::string uri = text_of(arguments[0], "arguments");
    std::string name = text_of(arguments[1], "arguments");
    if (auto document = documents_.find(uri); document != documents_.end()) {
      const language::Analysis analysis = document->second.analysis(language::Depth::Graph);
      auto symbol = std::ranges::find(analysis.symbols, name, &sorvel::graph::Symbol::name);
      if (symbol != analysis.symbols.end()) {
        explain::Explainer explainer(analysis.graph, analysis.symbols, analysis.agents);
        log(MessageType::Info, explain::text(explainer.binding(*symbol)).plain());
        return "null";
      }
    }
    return refuse(ErrorCode::InvalidParams, base::format("{} has no binding `{}`", uri, name));
  }

  void notification(std::string_view method, const Json& params) {
    if (method == "exit") has_exited = true;
    if (!is_initialized_ || was_shut_down) return;

    if (method == "textDocument/didOpen") {
      const Json& text = member_of(member_of(params, "textDocument"), "text", "textDocument");
      analyze(uri_of(params), text_of(text, "text"));
    } else if (method == "textDocument/didChange") {
      const Json& changes = member_of(params, "contentChanges");
      if (!changes.is_array() || changes.empty()) {
        throw Malformed{"contentChanges", "must be a list of at least one change"};
      }
      analyze(uri_of(params), text_of(member_of(changes.back(), "text", "contentChanges"), "text"));
    } else if (method == "textDocument/didClose") {
      documents_.erase(uri_of(params));
      publish(uri_of(params), "[]");
    }
  }

  void analyze(const std::string& uri, const std::string& text) {
    // The last document goes first, so that a large one is never held twice.
    documents_.erase(uri);
    OpenDocument document{path_of(uri), text, {}};
    language::Analysis analysis = document.analysis(language::Depth::Graph);
    publish(uri, list(analysis.diagnostics, analysis.positions));
    document.outline = analysis.outline();
    documents_.emplace(uri, std::move(document));
  }

  void publish(const std::string& uri, std::string_view diagnostics) {
    send_(base::format(R"({{"jsonrpc":"2.0","method":"textDocument/publishDiagnostics",)"
                       R"("params":{{"diagnostics":{},"uri":{}}}}})",
                       diagnostics, serialized(uri)));
  }

  void log(MessageType type, const std::string& message) {
    notify("window/logMessage", {{"type", type}, {"message", message}});
  }

  void notify(std::string_view method, Json params) {
    send({{"method", method}, {"params", std::move(params)}});
  }

  void respond(const Json& id, Answer answer) {
    if (answer) {
      return send_(
          base::format(R"({{"id":{},"jsonrpc":"2.0","result":{}}})", serialized(id), *answer));
    }
    const auto& [code, message] = answer.error();
    send({{"id", id}, {"error", {{"code", code}, {"message", message}}}});
  }

  void send(Json message) {
    message["jsonrpc"] = "2.0";
    send_(serialized(message));
  }

  Send send_;
  bool is_initialized_ = false;
  std::map<std::string, OpenDocument> documents_;
};

Server::Server(Send send) : session_(std::make_unique<Session>(std::move(send))) {}
Server::~Server() = default;

void Server::receive(std::string_view message) { session_->receive(message); }
bool Server::was_shut_down() const { return session_->was_shut_down; }
bool Server::has_exited() const { return session_->has_exited; }

}  // namespace sorvel_cli::lsp
