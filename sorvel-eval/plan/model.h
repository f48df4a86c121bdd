// The plan: the settings of a run that stay outside its document, each with where it was stated.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sorvel-eval/vocabulary.h"
#include "sorvel/graph/strategy.h"

namespace sorvel_eval::plan {

using Engine = sorvel::strategy::Engine;
using Precision = sorvel::kernel::spec::Width;

template <class T>
struct Stated {
  T value;
  std::string source;  ///< A plan file's path as the user gave it, or "--strategy".
};

template <class T>
Stated<T> stated(T value, std::string_view source) {
  return {std::move(value), std::string(source)};
}

/// How often a watch or a checkpoint fires.
struct Cadence {
  /// In units of the clock, as it was read: it may be negative or not finite. Nothing means once,
  /// at the stop.
  std::optional<double> interval;

  static Cadence every(double units) { return {units}; }
  static Cadence stop() { return {}; }
  bool is_stop() const { return !interval; }

  /// A number or `stop`, with any white space around it.
  static std::optional<Cadence> read(std::string_view word);

  /// A word that `read` takes back to exactly this cadence.
  std::string word() const;

  bool operator==(const Cadence&) const = default;
};

/// A watch.
struct Record {
  Cadence cadence;
  std::string out;                   ///< The destination, which identifies the watch.
  std::optional<std::string> clock;  ///< A port; without one, the run's seconds.
  std::vector<std::string> names;
};

struct Checkpoint {
  Cadence cadence;
  std::string out;
  std::optional<std::string> clock;
};

struct Plan {
  std::optional<Stated<Engine>> engine;
  std::optional<Stated<Precision>> precision;
  std::optional<Stated<double>> pace;  ///< Firings a second: finite and positive.
  std::vector<std::pair<std::string, Stated<Value>>> ports;  ///< In place of initial values.
  std::vector<Stated<std::string>> until;                    ///< Each as `--until` takes it.
  std::vector<Stated<std::string>> guard;                    ///< Each as `--while` takes it.
  std::vector<Stated<Record>> record;
  std::vector<Stated<Checkpoint>> checkpoint;
  std::optional<Stated<std::vector<std::string>>> print;

  /// What `later` states wins. A port, or a watch or checkpoint with the same `out`, is replaced
  /// where it stands; `until` and `guard` accumulate.
  static Plan merge(Plan earlier, Plan later);

  /// Refuses two watches, or two checkpoints, with one `out` in the plan of one source, which
  /// `merge` would make one: the later.
  Result<> check_destinations() const;

  /// A table of every stated key with its value and source, without a final line end.
  std::string effective() const;
};

}  // namespace sorvel_eval::plan
