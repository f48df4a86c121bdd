#include <gmock/gmock.h>

#include "vistrel/log.h"

namespace vistrel::log {
namespace {

using sorvel::term::Ink;

std::string plain(const Record& record) {
  return sorvel::term::ansi(render_record(record, Ink::plain()), Ink::plain());
}

TEST(Log, KeepsTheNewestRecordsAndCountsOnlyErrors) {
  Log log;
  EXPECT_EQ(log.newest(), 0u);
  log.push(Level::Error, "first", std::nullopt);
  for (std::size_t i = 1; i < Log::capacity; ++i) log.push(Level::Warn, "more", std::nullopt);
  EXPECT_EQ(log.records.front().seq, 0u);
  log.push(Level::Error, "last", std::nullopt);
  EXPECT_EQ(log.records.size(), Log::capacity);
  EXPECT_EQ(log.records.front().seq, 1u);
  EXPECT_EQ(log.records.back().seq, Log::capacity);
  EXPECT_EQ(log.newest(), Log::capacity + 1);
  EXPECT_EQ(log.unseen_errors, 2u);
}

TEST(Log, WritesADocumentsTextWithItsControlsEscaped) {
  const sorvel::ast::Src line{"x = \"\x1b[2J\"", 7};
  struct Case {
    Record record;
    std::string written;
  };
  const Case cases[] = {
      {{"`x`: no \x1b]0;title\x07 here", line, {}, 0, Level::Error},
       "sorvel: `x`: no \\u{1b}]0;title\\u{7} here\n  7 | x = \"\\u{1b}[2J\""},
      {{"a warning", line, {}, 0, Level::Warn}, "sorvel: a warning"},
      {{"loaded", std::nullopt, {}, 0, Level::Event}, "sorvel: loaded"},
  };
  for (const Case& each : cases) EXPECT_EQ(plain(each.record), each.written);
}

}  // namespace
}  // namespace vistrel::log
