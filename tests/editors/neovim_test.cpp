// Neovim, set up as docs/editors.md says, talks to the language server.
#include <gmock/gmock.h>

#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace {

using test::source_path;

/// The first Lua block of the page.
std::string documented_setup() {
  std::string page = test::contents(source_path("docs/editors.md"));
  std::size_t start = page.find("```lua\n") + 7;
  return page.substr(start, page.find("```", start) - start);
}

TEST(Neovim, TheDocumentedSetUpServesDiagnosticsAndHovers) {
  test::Scratch scratch;
  scratch.write("config/nvim/init.lua", documented_setup());
  scratch.write("main.sorv", "use std::*\nb = sq(2)\ns = [\"😀\", = ]\n");
  // Neovim counts columns in bytes, and the server in UTF-16 units: the emoji is 4 bytes and 2
  // units.
  scratch.write("judge.lua", R"(
vim.wait(10000, function() return #vim.diagnostic.get(0) > 0 end)
local found = vim.diagnostic.get(0)[1]
local hover = vim.lsp.buf_request_sync(0, "textDocument/hover", {
  textDocument = vim.lsp.util.make_text_document_params(),
  position = { line = 1, character = 4 },
}, 10000)
local _, answer = next(hover or {})
local text = answer and answer.result and answer.result.contents.value or "no hover"
local lines = vim.split(text, "\n")
vim.fn.writefile({ string.format("%d:%d", found.lnum, found.col), lines[1], lines[2] }, "verdict")
vim.cmd("qa!")
)");
  test::Outcome neovim = test::run(
      {"nvim", "--headless", "-i", "NONE", "--cmd",
       "set runtimepath^=" + source_path("editors/vim"), "-c", "luafile judge.lua", "main.sorv"},
      {.folder = scratch.folder(),
       .environment = {"XDG_CONFIG_HOME=" + scratch.path("config"),
                       "XDG_DATA_HOME=" + scratch.path("data"),
                       "XDG_STATE_HOME=" + scratch.path("state"),
                       "PATH=" + test::build_path("bin") + ":/usr/bin:/bin"}});
  EXPECT_EQ(neovim.status, 0) << neovim.err;
  EXPECT_EQ(scratch.read("verdict"), "2:13\n```sorv\nsq(x)\n");
}

}  // namespace
