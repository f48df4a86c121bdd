// The vocabulary of a run's strategy: which engine runs the work, and at what precision.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "sorvel/value/target.h"
#include "sorvel/value/width.h"

namespace sorvel::strategy {

struct Word {
  std::string_view name;
  std::string_view doc;
  bool constraint;  ///< The run must honour the word or refuse; otherwise it is a hint.
};

struct Key {
  std::string_view name;
  std::string_view doc;
  std::span<const Word> words;
  bool zone;  ///< An update's configuration may state the key; otherwise only the runner does.

  /// The word of exactly this spelling, or null.
  const Word* word(std::string_view spelling) const;
  /// Every word in double quotes, joined with ", ".
  std::string roster() const;
};

/// What the `engine` key chooses: the target that runs the work, or none for "auto", where the
/// session chooses for each piece of work.
using Engine = std::optional<kernel::spec::Target>;

/// The engine of "auto".
inline constexpr Engine automatic = std::nullopt;

std::span<const Key> keys();

/// The key of exactly this spelling, or null.
const Key* key(std::string_view spelling);

/// Every key in backticks, joined with " and ".
std::string key_roster();

/// Likewise the keys that an update's configuration may state.
std::string zone_roster();

/// None for a word that names no engine.
std::optional<Engine> engine_named(std::string_view spelling);
std::optional<kernel::spec::Width> precision_named(std::string_view spelling);
std::string_view spelling(Engine engine);

}  // namespace sorvel::strategy
