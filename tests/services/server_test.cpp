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

/// The most memory that the server held, in kibibytes, through the messages of `bodies`.
std::size_t peak_kibibytes(const std::vector<std::string>& bodies) {
  std::string input;
  for (const std::string& body : bodies) {
    base::append(input, "Content-Length: {}\r\n\r\n{}", body.size(), body);
  }
  test::Outcome server = test::run(
      {"/usr/bin/time", "-f", "%M", test::build_path("bin/sorvel"), "lsp"}, {.input = input});
  std::string_view err = base::trim_end(server.err);
  return base::parse_int(err.substr(err.rfind('\n') + 1)).value_or(0);
}

// Neither a change nor an outline holds a large document twice, in analyses or in JSON.
TEST(LanguageServer, AChangeAndAnOutlineOfALargeDocumentTakeLittleMoreThanItsOpening) {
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
}

}  // namespace
