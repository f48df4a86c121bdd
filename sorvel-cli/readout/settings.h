// What a run's output on the terminal shows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/sum.h"
#include "sorvel-cli/document/choice.h"

namespace sorvel_cli::readout {

/// Each shows what the one before does, and more.
enum class Level : std::uint8_t { None, Summary, Detail, Profile };

/// What stands below the values in a frame.
enum class Block : std::uint8_t { Updates, Account };

/// The setting of `--show`. Without the option it is "summary" on a terminal, and else "none".
struct Show {
  std::vector<Block> blocks{};
  bool account = false;  ///< A run with no live readout prints the account at its stop.
  Level level = Level::None;

  static Result<Show> parse(std::string_view word);
};

/// The bindings whose values a frame shows.
using Want = answer::Which;

struct BoundCases {
  struct Unbounded {};
  struct Until {
    std::string name;  ///< The text before the "=", trimmed.
    sorvel::graph::NodeId value;
    sorvel::graph::NodeId target;
  };
  struct Steps {
    std::uint64_t count;
  };
  struct While {
    std::string guard;
  };
};

/// What the run runs against, for the bottom edge of a frame.
struct Bound
    : BoundCases,
      base::Sum<BoundCases::Unbounded, BoundCases::Until, BoundCases::Steps, BoundCases::While> {
  using Sum::Sum;
};

}  // namespace sorvel_cli::readout
