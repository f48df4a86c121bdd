#include <gmock/gmock.h>

#include "base/format.h"
#include "base/json.h"
#include "base/text.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace {

TEST(LanguageServer, ServesARealClient) {
  test::Scratch scratch;
  scratch.write("a é/lib.sorv", "two = 2.0\n");
  test::Outcome client = test::run({"node", test::source_path("tests/services/client.js"),
                                    test::build_path("bin/sorvel"), scratch.path("a é")});
  EXPECT_EQ(client.out, "done\n") << client.err;
}

TEST(LanguageServer, GoesOnAfterMalformedMessages) {
  std::string input = "Content-Type: none\r\n\r\n";
  for (const std::string& body :
       {std::string("{\xFF"), std::string(100'000, '['), std::string("[1]"),
        std::string(R"({"id": 1, "method": "initialize"})")}) {
    base::append(input, "Content-Length: {}\r\n\r\n{}", body.size(), body);
  }
  test::Outcome server =
      test::run_sorvel({"lsp"}, {.input = input + "Content-Length: 99999999999"});
  EXPECT_THAT(server.out, testing::MatchesRegex("(.*-32700){3}.*-32600.*capabilities.*"));
  EXPECT_EQ(server.status, 1);
}

TEST(LanguageServer, AnswersMalformedRequestsInTheProtocolsWords) {
  const std::string open = R"("textDocument": {"uri": "file:///a.sorv")";
  struct Case {
    std::string params;
    std::string message;
  };
  const Case cases[] = {
      {"{}", "the request has no `textDocument`"},
      {R"({"textDocument": {}})", "`textDocument` has no `uri`"},
      {R"({"textDocument": {"uri": 5}})", "`uri` must be a string"},
      {"{" + open + "}}", "the request has no `position`"},
      {"{" + open + R"(}, "position": {"line": 0}})", "`position` has no `character`"},
      {"{" + open + R"(}, "position": {"line": -1, "character": 0}})",
       "`line` must be a whole number"},
  };
  std::string input;
  auto send = [&](const std::string& body) {
    base::append(input, "Content-Length: {}\r\n\r\n{}", body.size(), body);
  };
  send(R"({"id": 0, "method": "initialize"})");
  send(R"({"method": "textDocument/didOpen", "params": {)" + open + R"(, "text": "a = 1\n"}}})");
  send(R"({"method": "textDocument/didChange", "params": {)" + open + R"(}}})");
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    send(base::format(R"({{"id": {}, "method": "textDocument/hover", "params": {}}})", i + 1,
                      cases[i].params));
  }
  test::Outcome server = test::run_sorvel({"lsp"}, {.input = input});
  EXPECT_THAT(server.out, testing::HasSubstr("the notification `textDocument/didChange` has no "
                                             "`contentChanges`"));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_THAT(server.out, testing::HasSubstr(
                                base::format(R"("error":{{"code":-32602,"message":"{}"}},"id":{})",
                                             cases[i].message, i + 1)));
  }
  EXPECT_THAT(server.out, testing::Not(testing::HasSubstr("json.exception")));
}

/// The messages of `bodies`, each with its header.
std::string framed(const std::vector<std::string>& bodies) {
  std::string input;
  for (const std::string& body : bodies) {
    base::append(input, "Content-Length: {}\r\n\r\n{}", body.size(), body);
  }
  return input;
}

/// The most memory that the server held, in kibibytes, through the messages of `bodies`.
std::size_t peak_kibibytes(const std::vector<std::string>& bodies) {
  test::Outcome server =
      test::run({"/usr/bin/time", "-f", "%M", test::build_path("bin/sorvel"), "lsp"},
                {.input = framed(bodies)});
  std::string_view err = base::trim_end(server.err);
  return base::parse_int(err.substr(err.rfind('\n') + 1)).value_or(0);
}

/// The memory that the server holds, in kibibytes, once it has answered the messages of `bodies`
/// and then a `shutdown`, while it waits for more.
std::size_t held_kibibytes(std::vector<std::string> bodies) {
  test::Scratch scratch;
  bodies.push_back(R"({"id": "last", "method": "shutdown"})");
  scratch.write("input", framed(bodies));
  test::Outcome held = test::run_python("sorvel = '" + test::build_path("bin/sorvel") + "'" + R"(
import os, subprocess, threading
server = subprocess.Popen([sorvel, 'lsp'], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
def send():
    with open('input', 'rb') as input:
        server.stdin.write(input.read())
        server.stdin.flush()
threading.Thread(target=send, daemon=True).start()
out = b''
while b'"id":"last"' not in out[-1000:]:
    chunk = os.read(server.stdout.fileno(), 1 << 20)
    if not chunk: break
    out += chunk
with open(f'/proc/{server.pid}/status') as status:
    print(next(line for line in status if line.startswith('VmRSS:')).split()[1])
server.kill()
)",
                                        {.folder = scratch.folder()});
  return base::parse_int(base::trim_end(held.out)).value_or(0);
}

TEST(LanguageServer, ALargeDocumentIsHeldInASmallMultipleOfItsSizeAndAChangeAndAnOutlineAddLittle) {
  std::string text;
  for (int i = 0; text.size() < 2'000'000; ++i) {
    base::append(text, "x{} = {}.0 + sin({}.5) * 2.0\n", i, i, i);
  }
  const std::string document = R"("textDocument": {"uri": "file:///big.sorv")";
  std::vector<std::string> opening = {R"({"id": 0, "method": "initialize"})",
                                      R"({"method": "textDocument/didOpen", "params": {)" +
                                          document + R"(, "text": )" + base::json_quote(text) +
                                          "}}}"};
  std::vector<std::string> editing = opening;
  editing.push_back(R"({"method": "textDocument/didChange", "params": {)" + document +
                    R"(}, "contentChanges": [{"text": )" + base::json_quote(text) + "}]}}");
  editing.push_back(R"({"id": 1, "method": "textDocument/documentSymbol", "params": {)" + document +
                    "}}}");
  std::size_t opened = peak_kibibytes(opening);
  ASSERT_GT(opened, 0);
  EXPECT_LT(peak_kibibytes(editing), opened * 3 / 2) << opened;
  // Between requests the server holds the document in a small multiple of its size, over what it
  // holds for a document of one line.
  std::size_t idle =
      held_kibibytes({opening[0], R"({"method": "textDocument/didOpen", "params": {)" + document +
                                      R"(, "text": "a = 1\n"}}})"});
  std::size_t held = held_kibibytes(editing);
  ASSERT_GT(idle, 0);
  EXPECT_LT(held - idle, 10 * text.size() / 1024) << held << " " << idle;
}

}  // namespace
