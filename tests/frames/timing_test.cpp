#include <gmock/gmock.h>

#include "vistrel/log.h"
#include "vistrel/timing.h"

namespace vistrel::timing {
namespace {

using std::chrono::milliseconds;

/// The messages that the log took since `seq`.
std::vector<std::string> since(std::uint64_t seq) {
  std::vector<std::string> messages;
  for (const log::Record& record : log::shared()->records) {
    if (record.seq >= seq) messages.push_back(record.message);
  }
  return messages;
}

TEST(Timing, SumsUpEveryHundredAndTwentyFramesOnceEnabled) {
  log::set_stderr_mirror(false);
  const std::uint64_t start = log::shared()->newest();
  for (int i = 0; i < 200; ++i) frame(milliseconds(2));
  EXPECT_THAT(since(start), testing::IsEmpty());

  enable();
  // Uploads of an earlier idle pass that outlast the frame count as no drawing, and never less.
  for (int i = 0; i < 20; ++i) add(Phase::Upload, milliseconds(1));
  add(Phase::Evaluate, milliseconds(12));
  for (int i = 0; i < 119; ++i) frame(milliseconds(2));
  EXPECT_THAT(since(start), testing::IsEmpty());
  frame(milliseconds(2));
  const std::vector<std::string> summaries = since(start);
  ASSERT_EQ(summaries.size(), 1u);
  EXPECT_THAT(summaries[0], testing::StartsWith("--time: 120 frames in "));
  EXPECT_THAT(
      summaries[0],
      testing::EndsWith("— evaluate 0.10ms/frame (1 runs), materialize 0.00ms/frame (0 "
                        "runs), upload 0.17ms/frame (20 runs), draw 1.98ms/frame (120 runs)"));

  for (int i = 0; i < 119; ++i) frame(milliseconds(2));
  EXPECT_EQ(since(start).size(), 1u) << "the next stretch starts afresh";
}

}  // namespace
}  // namespace vistrel::timing
