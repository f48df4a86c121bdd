#include <gmock/gmock.h>

#include "base/format.h"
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

}  // namespace
