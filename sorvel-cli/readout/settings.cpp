#include "sorvel-cli/readout/settings.h"

namespace sorvel_cli::readout {

Result<Show> Show::parse(std::string_view word) {
  auto with_account = [](Level level) { return Show{{Block::Account}, true, level}; };
  if (word == "none") return Show();
  if (word == "summary") return with_account(Level::Summary);
  if (word == "detail") return with_account(Level::Detail);
  if (word == "profile") return with_account(Level::Profile);
  return base::fail(
      "`--show` expects `none`, `summary`, `detail` or `profile`; `{}` is not a report level",
      word);
}

}  // namespace sorvel_cli::readout
