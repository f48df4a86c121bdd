#include <gmock/gmock.h>

#include <cmath>

#include "base/checked.h"
#include "base/depth.h"
#include "base/format.h"
#include "base/hash_index.h"
#include "base/id.h"
#include "base/small_vector.h"
#include "base/text.h"
#include "base/utf8.h"

namespace base {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

Result<std::size_t> descend(std::size_t& depth, std::size_t limit, std::size_t levels) {
  DepthGuard guard(depth, limit);
  if (guard.exceeded()) return Failure(guard.refusal("this walk"));
  return levels == 1 ? 1 : 1 + TRY(descend(depth, limit, levels - 1));
}

TEST(Depth, RefusesPastTheLimitAndBeforeTheStackEnds) {
  std::size_t depth = 0;
  EXPECT_EQ(descend(depth, 10, 10), 10U);
  EXPECT_EQ(descend(depth, 10, 11).error(),
            "this walk is nested too deeply: the limit is 10 levels");
  EXPECT_FALSE(descend(depth, SIZE_MAX, SIZE_MAX));
  EXPECT_EQ(depth, 0U);
}

TEST(Unreachable, StopsWithTheInvariantThatBroke) {
  EXPECT_DEATH(unreachable("a step has a kind"),
               "^internal error: entered unreachable code: a step has a kind\n$");
}

TEST(Checked, RefusesSizesThatOverflowOrExceedMemory) {
  constexpr std::size_t large = std::size_t{1} << 32;
  EXPECT_EQ(checked_size("this field", {3, 4}, 8), 12U);
  EXPECT_EQ(checked_size("this field", {large, large, 0}, 8), 0U);
  EXPECT_THAT(checked_size("this field", {large, large}, 8).error(),
              HasSubstr("4294967296 × 4294967296"));
  EXPECT_FALSE(checked_size("this field", {memory_bytes()}, 2));
}

TEST(Checked, CastsSaturate) {
  EXPECT_EQ(saturating_cast<std::int64_t>(NAN), 0);
  EXPECT_EQ(saturating_cast<std::int64_t>(0x1p63), INT64_MAX);
  EXPECT_EQ(saturating_cast<std::uint8_t>(-3.0), 0);
  EXPECT_EQ(saturating_cast<int>(-2.9), -2);
}

TEST(Utf8, AMalformedByteIsOneCharacter) {
  std::string_view cut = "aé\xF0\x9F";
  EXPECT_FALSE(utf8::is_valid(cut));
  EXPECT_TRUE(utf8::is_valid("\uFFFD"));
  EXPECT_EQ(utf8::count(cut), 4U);
  EXPECT_EQ(utf8::make_valid(cut), "aé\uFFFD\uFFFD");
  EXPECT_EQ(utf8::floor_boundary(cut, 2), 1U);
  EXPECT_EQ(utf8::decode_before(cut, 3).code, U'é');
}

TEST(Text, CutsAtUnicodeWhiteSpaceAndLineEnds) {
  EXPECT_EQ(trim("\u3000a b\u0085"), "a b");
  EXPECT_THAT(words(" a\u00A0b\n"), ElementsAre("a", "b"));
  EXPECT_THAT(lines("a\r\n\nb\n"), ElementsAre("a", "", "b"));
}

TEST(Text, FindsOnlyWholeWords) {
  constexpr std::string_view names = "log10 log\u00A0exp2\nexp";
  EXPECT_TRUE(has_word(names, "log"));
  EXPECT_TRUE(has_word(names, "exp"));
  for (std::string_view part : {"lo", "og", "log1", "10", "exp2\n", "log\u00A0exp2", ""}) {
    EXPECT_FALSE(has_word(names, part)) << part;
  }
}

TEST(Text, ReadsWholeNumbersOnly) {
  EXPECT_EQ(parse_real("+.5"), 0.5);
  EXPECT_EQ(parse_real("-1e400"), -INFINITY);
  EXPECT_EQ(parse_real("1e-400"), 0.0);
  for (const char* text : {"", "+-1", "0x10", "nan(1)", "1 ", "1e"}) {
    EXPECT_FALSE(parse_real(text)) << text;
  }
  EXPECT_FALSE(parse_int("9223372036854775808"));
}

TEST(Id, NoneIsNoEntryAndPrintsAsSuch) {
  using Entry = Id<struct EntryTag>;
  EXPECT_TRUE(Entry::none().is_none());
  EXPECT_FALSE(Entry().is_none());
  EXPECT_LT(Entry(4000000000), Entry::none());
  EXPECT_EQ(format("{} {} {}", Entry(), Entry(12), Entry::none()), "#0 #12 none");
}

TEST(HashIndex, FindsEveryIdThatWasNotRemovedWhateverTheOrder) {
  // Few distinct hashes make long runs of cells, which removals from their middles break.
  auto hash_of = [](std::uint32_t id) -> std::size_t { return id % 5 + (id % 2 ? 0 : 1000); };
  HashIndex<std::uint32_t> index;
  constexpr std::uint32_t count = 100;
  for (std::uint32_t id = 0; id < count; ++id) index.add(hash_of(id), id);
  std::vector<bool> removed(count);
  auto remove = [&](std::uint32_t id) {
    index.remove(hash_of(id), id);
    removed[id] = true;
  };
  for (std::uint32_t id = 0; id < count; id += 3) remove(id);       // From the front of the runs,
  for (std::uint32_t id = count - 2; id > 50; id -= 6) remove(id);  // and from their ends.
  for (std::uint32_t id = 0; id < count; ++id) {
    auto is_id = [&](std::uint32_t found) { return found == id; };
    EXPECT_EQ(index.find(hash_of(id), is_id), removed[id] ? std::nullopt : std::optional(id)) << id;
  }
}

TEST(SmallVector, KeepsItsElementsAcrossGrowthAndMoves) {
  SmallVector<std::string, 2> names = {"a", "b"};
  SmallVector<std::string, 2> copy = names;
  names.push_back(names[0]);
  std::swap(names, copy);
  EXPECT_THAT(copy, ElementsAre("a", "b", "a"));
  EXPECT_THAT(names, ElementsAre("a", "b"));
}

}  // namespace
}  // namespace base
