// Compares the engines with the evaluator on random documents. For a long run, name the seeds:
//
//     SORVEL_SEEDS=1000..5000 build/dev/tests/engines_test --gtest_filter='Random*'

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/engines/random_document.h"
#include "tests/support/comparison.h"
#include "tests/support/elaboration.h"
#include "tests/support/vulkan_validation.h"

namespace test {
namespace {

constexpr std::int64_t documents_per_compiler_run = 12;

/// The line of a document that a disagreement opens with, as "seed:line:".
std::string source_of(std::string_view fault) {
  std::vector<std::string_view> place = base::split(fault, ":");
  std::optional<std::int64_t> seed = base::parse_int(place[0]);
  if (!seed) return "";
  std::string source = random_document(*seed);
  std::vector<std::string_view> lines = base::lines(source);
  std::size_t line = *base::parse_int(place[1]) - 1;
  std::string text(lines[line]);
  for (++line; line < lines.size() && lines[line].starts_with(' '); ++line) {
    (text += '\n') += lines[line];
  }
  return text;
}

TEST(RandomDocuments, EveryEngineAgreesWithTheEvaluator) {
  VulkanValidation validation;
  const char* stated = std::getenv("SORVEL_SEEDS");
  std::vector<std::string_view> ends = base::split(stated ? stated : "0..12", "..");
  std::int64_t seed = base::parse_int(ends.front()).value();
  std::int64_t end = base::parse_int(ends.back()).value();
  while (seed < end) {
    Comparison comparison(Comparison::SpareFailures::OnlyOfClosedNodes);
    for (std::int64_t last = std::min(end, seed + documents_per_compiler_run); seed < last;
         ++seed) {
      std::string source = random_document(seed);
      for (const std::string& message : sorvel::graph::Document(source).messages) {
        std::string fault = base::format("{}:{}", seed, message);
        std::string item = source_of(fault);
        EXPECT_TRUE(item.starts_with(untyped_prefix)) << fault << '\n' << item;
      }
      comparison.add(source, std::to_string(seed), 3);
    }
    EXPECT_GT(comparison.runs(), 0);
    for (const std::string& fault : comparison.finish())
      ADD_FAILURE() << fault << '\n' << source_of(fault);
  }
}

}  // namespace
}  // namespace test
