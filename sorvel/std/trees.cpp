// Parses the standard library when the program is built, so that no run spends its start on it.
// Writes a C++ source that holds the concrete tree of each document given, as
// `extern const std::span<const norlith::tree::Edge> NAME_tree` in `sorvel::embedded`, and the
// names of their kinds and fields as `tree_kinds` and `tree_fields`.
//
//   sorvel-std-trees OUTPUT NAME PATH [NAME PATH]...

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/format.h"
#include "norlith/quote.h"
#include "platform/os/file.h"
#include "sorvel/syntax/concrete.h"

namespace {

static_assert(sizeof(norlith::tree::Edge) == 24, "write every member of an edge below");

std::string edges_of(std::span<const norlith::tree::Edge> edges) {
  std::string text;
  for (const norlith::tree::Edge& edge : edges) {
    text +=
        base::format("    {{{}, {}, {}, {}, Kind{{{}}}, Field{{{}}}, {}, {}, {}}},\n", edge.start,
                     edge.end, edge.first_child, edge.child_count, std::to_underlying(edge.kind),
                     std::to_underlying(edge.field), edge.height, edge.named, edge.extra);
  }
  return text;
}

/// The names as an array of C++ literals, or nothing when one holds a byte that needs an escape.
std::optional<std::string> names_of(std::string_view array, const std::vector<std::string>& names) {
  std::string text = base::format("constexpr std::string_view {}[] = {{\n", array);
  for (const std::string& name : names) {
    if (std::ranges::any_of(name, [](unsigned char byte) { return byte < ' ' && byte != '\n'; })) {
      return std::nullopt;
    }
    text += base::format("    {},\n", norlith::double_quoted(name, "\n"));
  }
  return text + "};\n\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc % 2 != 0) {
    std::fputs("usage: sorvel-std-trees OUTPUT NAME PATH [NAME PATH]...\n", stderr);
    return 2;
  }
  std::string arrays, spans;
  std::shared_ptr<const norlith::tree::Names> names;
  for (int i = 2; i < argc; i += 2) {
    std::string_view name = argv[i];
    Result<std::string> text = platform::os::read_text(argv[i + 1]);
    if (!text) {
      std::fputs(base::format("{}: {}\n", argv[i + 1], text.error()).c_str(), stderr);
      return 1;
    }
    norlith::parse::Parse parse = sorvel::parser::parse_source(*text);
    if (!parse.diags.empty()) {
      const norlith::tree::Diag& first = parse.diags.front();
      std::fputs(base::format("{}:{}: {}\n", argv[i + 1],
                              norlith::tree::line_of(*text, first.offset), first.message)
                     .c_str(),
                 stderr);
      return 1;
    }
    names = parse.arena->names;
    arrays += base::format("constexpr Edge {}_edges[] = {{\n{}}};\n\n", name,
                           edges_of(parse.arena->edges));
    spans +=
        base::format("extern constinit const std::span<const Edge> {0}_tree{{{0}_edges}};\n", name);
  }
  std::optional<std::string> kinds = names_of("kinds", names->kinds);
  std::optional<std::string> fields = names_of("fields", names->fields);
  if (!kinds || !fields) {
    std::fputs("a name of the grammar holds a control character\n", stderr);
    return 1;
  }
  arrays += *kinds + *fields;
  spans +=
      "extern constinit const std::span<const std::string_view> tree_kinds{kinds};\n"
      "extern constinit const std::span<const std::string_view> tree_fields{fields};\n";
  std::string source = base::format(
      "// Made by sorvel-std-trees.\n"
      "#include <span>\n"
      "#include <string_view>\n\n"
      "#include \"norlith/tree.h\"\n\n"
      "namespace sorvel::embedded {{\n"
      "namespace {{\n\n"
      "using norlith::tree::Edge;\n"
      "using Kind = norlith::tree::KindId;\n"
      "using Field = norlith::tree::FieldId;\n\n"
      "{}"
      "}}  // namespace\n\n"
      "{}"
      "}}  // namespace sorvel::embedded\n",
      arrays, spans);
  std::string temporary = std::string(argv[1]) + ".new";
  if (Result<> written = platform::os::replace_file(argv[1], temporary, source); !written) {
    std::fputs(base::format("{}: {}\n", argv[1], written.error()).c_str(), stderr);
    return 1;
  }
  return 0;
}
