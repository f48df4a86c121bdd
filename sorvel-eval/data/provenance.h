// What every HDF5 file of a run says of where it came from, and how such a file reaches the disk.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sorvel-eval/vocabulary.h"

namespace platform::hdf5 {
struct Group;
}

namespace sorvel_eval::data::provenance {

/// The first member of every file's root.
inline constexpr std::string_view group_name = "sorvel";

struct WatchNote {
  std::string destination;
  std::string clock;       ///< Empty for the run's seconds.
  std::string cadence;     ///< As `plan::Cadence::word` spells it.
  std::string names;       ///< Joined by single spaces.
  std::int64_t count = 0;  ///< The samples taken so far.
  std::int64_t rows = 0;   ///< Those of its series; 0 for a watch that keeps none.

  bool operator==(const WatchNote&) const = default;
};

struct Provenance {
  struct Tick {
    std::int64_t tick;  ///< The number of the sample.
    double at;          ///< The watch's clock.

    bool operator==(const Tick&) const = default;
  };

  std::string document;  ///< Its path, or a label such as "<stdin>".
  std::string hash;      ///< See `hash`.
  std::string plan;      ///< `plan::Plan::effective`.
  std::string set;       ///< The words of `--set`, joined by single spaces.
  std::string version;
  std::vector<WatchNote> watches;
  std::string stop;                ///< Why the run stopped; only in a checkpoint taken then.
  std::vector<std::string> ports;  ///< Only in a checkpoint, whose writer fills it in.
  double time = 0;                 ///< The run's seconds.
  std::optional<Tick> tick;        ///< Only in a product file.

  bool operator==(const Provenance&) const = default;
};

/// Identifies a run by its text and the documents that it uses, as they are now: 64 hexadecimal
/// digits of SHA-256. An input that cannot be read counts by its path alone.
std::string hash(std::string_view document, std::span<const std::string> inputs);

platform::hdf5::Group provenance_group(const Provenance& provenance);

/// The inverse, from the Map that the group reads as.
Result<Provenance> read_provenance(const Value& group);

/// Gives `path` the whole file, or leaves it as it was. Missing directories are made.
Result<> write_file(const std::string& path, const platform::hdf5::Group& root);

}  // namespace sorvel_eval::data::provenance
