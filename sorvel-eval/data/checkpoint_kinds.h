// What the datasets of a checkpoint leave unsaid: which kind of value each one was. It is stored as
// JSON, and holds none of the numbers, only a checksum of each port's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sorvel-eval/vocabulary.h"

namespace sorvel_eval::data::checkpoint {

/// Members of the provenance group.
inline constexpr std::string_view kinds_name = "kinds";
inline constexpr std::string_view series_name = "series";

/// After a field's name, it names the dataset with the start of the field's box.
inline constexpr std::string_view origin_suffix = ".origin";

struct Kind {
  enum class Form : std::uint8_t {
    Sites,    ///< A dataset: a field, a number or a truth.
    Scalars,  ///< A dataset of one axis: a List of one kind of scalar.
    Str,      ///< A string.
    Literal,  ///< A string of source text.
    List,     ///< A group, whose members are named by position.
    Map,      ///< A group.
  };

  std::string name;  ///< Of its dataset or group.
  Form form = Form::Sites;
  Elem fiber{};                       ///< Of sites and scalars.
  std::vector<std::size_t> narrow{};  ///< The planes that held 32-bit floats.
  bool has_origin = false;
  std::vector<Kind> members{};  ///< Of a group, in order.
  /// Of a port's value, as `checksum` gives it; empty within a port, and in a file written before
  /// checkpoints held one.
  std::string checksum{};
};

struct SeriesKinds {
  std::string path;
  std::vector<std::string> names;
  std::vector<Elem> fibers;  ///< One for each name, or none while the series has no rows.
};

struct Kinds {
  std::vector<Kind> ports;
  std::vector<SeriesKinds> series;
  std::optional<std::size_t> last_fired;

  std::string json() const;
  static Result<Kinds> read(std::string_view json);
};

}  // namespace sorvel_eval::data::checkpoint
