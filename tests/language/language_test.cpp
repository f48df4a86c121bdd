// Makes a test of every document below this folder, and of every `sorvel` block in docs/. See
// expectations.h for what they may state. Each folder has one more test, which repeats its
// documents on every engine that admits them.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "tests/language/expectations.h"
#include "tests/support/comparison.h"
#include "tests/support/document.h"
#include "tests/support/scratch.h"
#include "tests/support/wording.h"

namespace test {
namespace {

using Kind = Expectation::Kind;
using sorvel::graph::Symbol;

class LanguageTest : public testing::Test {
 public:
  /// A `source` whose lines are counted as those of the file at `path`.
  LanguageTest(std::string path, const std::string& source)
      : path_(std::move(path)), expected_(Expectations::read(source)), document_(source, path_) {}

  void TestBody() override {
    if (expected_.stated.empty()) fail(1, "the document expects nothing");
    check_diagnostics();
    check_updates();
    check_bindings();
    for (const Expectation& expected : expected_.stated) {
      if (!met_.contains(expected.line)) fail(expected.line, "nothing met this: " + expected.text);
    }
  }

 private:
  void fail(std::size_t line, std::string_view what) const {
    ADD_FAILURE_AT(path_.c_str(), static_cast<int>(line)) << what;
  }

  void judge(const Expectation& expected, bool holds, std::string_view got) {
    met_.insert(expected.line);
    if (!holds) fail(expected.line, base::format("expected: {}\n     got: {}", expected.text, got));
  }

  void check_diagnostics() {
    for (const std::string& message : document_.messages) {
      expect_own_words(message);
      std::size_t line = std::stoul(message);
      auto expects = [&](const Expectation& expected) {
        return expected.kind == Kind::Error && expected.line == line &&
               message.contains(expected.text);
      };
      if (std::ranges::any_of(expected_.stated, expects)) {
        met_.insert(line);
      } else {
        fail(line, "unexpected diagnostic on line " + message);
      }
    }
  }

  /// An update that has failed is stepped no more.
  void check_updates() {
    const auto& updates = document_.elaborated.agents;
    std::set<std::size_t> failed;
    for (std::size_t pass = 0; pass < expected_.steps; ++pass) {
      for (std::size_t update = 0; update < updates.size(); ++update) {
        if (failed.contains(update)) continue;
        auto step = document_.step(update);
        if (step) continue;
        failed.insert(update);
        expect_own_words(step.error());
        std::vector<Expectation> failures = expected_.about(updates[update].line, Kind::Fails);
        if (failures.empty()) fail(updates[update].line, step.error());
        for (const Expectation& expected : failures) {
          judge(expected, step.error().contains(expected.text), step.error());
        }
      }
    }
  }

  void check_bindings() {
    std::map<std::size_t, const Symbol*> last_on_line;
    for (const Symbol& symbol : document_.elaborated.symbols) last_on_line[symbol.line] = &symbol;
    for (const Symbol& symbol : document_.elaborated.symbols) {
      if (!symbol.is_synthetic()) check_binding(symbol, last_on_line[symbol.line] == &symbol);
    }
  }

  /// Of the names that one pattern binds, the comment speaks of the last.
  void check_binding(const Symbol& symbol, bool is_last) {
    auto result = document_.evaluator.eval(document_.graph, symbol.node);
    std::string got = shown(result);
    if (!result) expect_own_words(got);
    std::vector<Expectation> values = expected_.about(symbol.line, Kind::Gives);
    std::vector<Expectation> refusals = expected_.about(symbol.line, Kind::Refuses);
    if (is_last) {
      for (const Expectation& expected : values) judge(expected, got == expected.text, got);
      for (const Expectation& expected : refusals) {
        judge(expected, !result && got.contains(expected.text), got);
      }
    }
    bool is_judged = (is_last && !values.empty()) || !refusals.empty() ||
                     !expected_.about(symbol.line, Kind::Error).empty();
    if (!result && !is_judged) fail(symbol.line, base::format("`{}` is {}", symbol.name, got));
  }

  std::string path_;
  Expectations expected_;
  Document document_;
  std::set<std::size_t> met_;  ///< The lines of the expectations that have been judged.
};

class EnginesTest : public testing::Test {
 public:
  explicit EnginesTest(std::vector<std::string> paths) : paths_(std::move(paths)) {}

  void TestBody() override {
    using enum Comparison::SpareFailures;
    Comparison comparison(paths_.front().contains("/language/kernels/") ? OnlyOfClosedNodes
                                                                        : Allowed);
    for (const std::string& path : paths_) {
      std::string source = contents(path);
      comparison.add(source, path, Expectations::read(source).steps);
    }
    for (const std::string& fault : comparison.finish()) ADD_FAILURE() << fault;
  }

 private:
  std::vector<std::string> paths_;
};

namespace fs = std::filesystem;

/// Each block of a page that opens with "```sorvel" is a document. Its source keeps a blank line
/// for each line of the page above it, so that lines are counted as in the page.
void register_examples(const fs::path& page) {
  const std::string page_text = contents(page.string());
  std::string source;
  std::size_t line = 0;
  bool inside = false;
  for (std::string_view text : base::split(page_text, "\n")) {
    ++line;
    if (!inside && text == "```sorvel") {
      inside = true;
      source.assign(line, '\n');
    } else if (inside && text == "```") {
      inside = false;
      std::string name = base::format("{}_line_{}", page.stem().string(), line);
      testing::RegisterTest(
          "docs", name.c_str(), nullptr, nullptr, page.c_str(), 1,
          [page, source]() -> LanguageTest* { return new LanguageTest(page.string(), source); });
    } else if (inside) {
      base::append(source, "{}\n", text);
    }
  }
}

/// The folder of a document names its suite, and its stem the test.
bool register_documents() {
  std::set<fs::path> documents;
  for (const fs::path& path : fs::recursive_directory_iterator(source_path("tests/language"))) {
    if (path.extension() == ".sorv" && !path.filename().string().starts_with('_')) {
      documents.insert(path);
    }
  }
  std::map<std::string, std::vector<std::string>> folders;
  for (const fs::path& path : documents) {
    folders[path.parent_path().filename()].push_back(path);
    testing::RegisterTest(
        path.parent_path().filename().c_str(), path.stem().c_str(), nullptr, nullptr, path.c_str(),
        1, [path]() -> LanguageTest* { return new LanguageTest(path, contents(path)); });
  }
  // A folder of many documents is compared in runs of a few, which the suite takes side by side.
  constexpr std::size_t documents_a_run = 17;
  for (const auto& [folder, paths] : folders) {
    for (std::size_t first = 0; first < paths.size(); first += documents_a_run) {
      std::vector<std::string> run(paths.begin() + first,
                                   paths.begin() + std::min(first + documents_a_run, paths.size()));
      std::string name = paths.size() <= documents_a_run
                             ? folder
                             : base::format("{}_{}", folder, first / documents_a_run + 1);
      testing::RegisterTest("engines", name.c_str(), nullptr, nullptr, __FILE__, __LINE__,
                            [run]() -> EnginesTest* { return new EnginesTest(run); });
    }
  }
  for (const fs::path& page : fs::directory_iterator(source_path("docs"))) {
    if (page.extension() == ".md") register_examples(page);
  }
  return true;
}

[[maybe_unused]] const bool registered = register_documents();

}  // namespace
}  // namespace test
