// Where the samples of a watch go. Each form of destination is one entry of a table, which chooses
// the sink by the destination's name.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "sorvel-cli/document/document.h"
#include "sorvel-cli/render/options.h"
#include "sorvel-eval/data/trace.h"
#include "sorvel-eval/eval/evaluator.h"

namespace vistrel::frames {
class Frames;
}

namespace sorvel_cli::watch {

using sorvel::value::Value;
namespace trace = sorvel_eval::data::trace;
namespace provenance = sorvel_eval::data::provenance;

/// One sample of a watch.
struct Sample {
  std::int64_t tick = 0;  ///< Its number among the watch's samples, from 0.
  Value clock;            ///< What the clock read, which `row.time` holds as a number.
  trace::Row row;
};

class Sink {
 public:
  virtual ~Sink() = default;

  /// A failure ends the run, and is one sentence that names the destination.
  virtual Result<> add(const Sample& sample) = 0;

  /// Makes all that was added reach its destination.
  virtual Result<> flush() { return {}; }

  /// Whether it writes to standard output.
  virtual bool on_stdout() const { return false; }

  /// The rows so far of a sink that keeps them, as a checkpoint holds them.
  virtual std::optional<trace::Series> series() const { return std::nullopt; }

  /// How many rows `series` holds, without copying them.
  virtual std::int64_t rows() const { return 0; }

  /// Whether each sample writes a file of its own that states every watch, which must then be
  /// current.
  virtual bool states_watches() const { return false; }

  /// Called once, at the stop, after the last `flush`.
  virtual Result<> close() { return {}; }

  /// Once its reader has gone, the sentence that says so. The sink then takes no more samples, and
  /// the run ends as an interrupted run does.
  virtual std::optional<std::string> gone() const { return std::nullopt; }
};

/// The frames of the figure sinks: their size in device pixels, and device pixels to the logical
/// pixel. They are opened at the first figure sink.
struct Figures {
  std::uint32_t width = 1280;
  std::uint32_t height = 800;
  double scale = 1;
  std::shared_ptr<vistrel::frames::Frames> frames{};
};

/// Fails, with the system's words, when no file could be made at `path`, or when the device that
/// it names cannot be written. A FIFO is refused, since it would hold the run until something read
/// it. Missing directories are made.
Result<> check_writable(const std::string& path);

/// The destination of one tick: `{}` in `pattern` holds its number, padded to five digits.
std::string at_tick(std::string_view pattern, std::int64_t tick);

/// Whether `at_tick` makes `name` of `pattern` for some tick.
bool names_a_tick(std::string_view pattern, std::string_view name);

/// The file that a watch writes, or the pattern of one file a tick.
struct Destination {
  std::string file;
  bool series = false;  ///< An HDF5 series, which other watches may write as well.
};

/// That of the watch `out`; none for standard output.
std::optional<Destination> destination_of(std::string_view out);

/// The series files opened so far, so that several watches can write one.
class SeriesFiles;

/// What a sink is told as it opens.
struct Opening {
  std::string out;  ///< The destination as the user wrote it.
  std::vector<std::string> names;
  render::Options output;  ///< The form of rows on standard output.
  /// For a restarted watch: the samples that it had taken, and the rows of its series. The sink
  /// keeps those and cuts off whatever a later sample of the earlier run had added.
  std::optional<std::int64_t> kept_count;
  std::vector<trace::Row> kept_rows;
  /// Of every HDF5 file. It outlives the sink, and is current whenever one is written.
  const provenance::Provenance* provenance = nullptr;
  SeriesFiles* series = nullptr;
  /// A figure sink draws the value of the one watched name itself.
  const document::Document* document = nullptr;
  sorvel_eval::eval::Evaluator* evaluator = nullptr;
  std::optional<sorvel::graph::NodeId> node;
  Figures* figures = nullptr;
  double cadence = 0;  ///< In the clock's units; 0 for a watch that samples only at the stop.
  bool counts_steps = false;  ///< The clock is an Int port, so its units are steps, not seconds.
};

/// Chooses and opens the sink for `opening.out`. It refuses, before anything is sampled, a
/// destination of no known form, one that cannot be written, and names that it could not hold.
Result<std::unique_ptr<Sink>> open_sink(const Opening& opening);

class SeriesFiles {
 public:
  SeriesFiles();
  SeriesFiles(SeriesFiles&&) noexcept;
  ~SeriesFiles();

  struct File;

  /// The file at `path`, opened on first use.
  File& at(const std::string& path);

  /// Whether `write_due` would write a file.
  bool due() const;

  /// Rewrites each file whose rows have changed, once enough time has passed since its last
  /// writing. A killed run so leaves every file whole, with the rows of a recent commit.
  Result<> write_due(const provenance::Provenance& provenance);

 private:
  std::vector<std::unique_ptr<File>> files_;
};

}  // namespace sorvel_cli::watch
