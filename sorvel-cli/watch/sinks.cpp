#include "sorvel-cli/watch/sinks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <deque>

#include "base/text.h"
#include "platform/os/draft.h"
#include "sorvel-cli/render/render.h"
#include "sorvel-cli/streams/streams.h"
#include "sorvel-cli/watch/figures.h"

namespace sorvel_cli::watch {
namespace {

using render::Format;

constexpr std::string_view tick_hole = "{}";

base::Failure refusal(std::string_view out, std::string_view why) {
  return base::fail("the watch `{}`: {}", out, why);
}

std::vector<render::Cell> cells_of(const Opening& opening, const Sample& sample) {
  std::vector<render::Cell> cells{{std::string(trace::time_name), sample.clock}};
  for (std::size_t i = 0; i < opening.names.size(); ++i) {
    const std::optional<Value>& value = sample.row.values[i];
    using Content = decltype(render::Cell::content);
    cells.push_back({opening.names[i], value ? Content(*value) : Content(render::Cell::Error{})});
  }
  return cells;
}

/// The first line of a table of rows: the names of its columns.
std::string header(const Opening& opening) {
  std::string line(trace::time_name);
  for (const std::string& name : opening.names) line += '\t' + name;
  return line + '\n';
}

/// A row starts with the clock's reading, and names each column once.
Result<> check_columns(const Opening& opening) {
  for (auto name = opening.names.begin(); name != opening.names.end(); ++name) {
    if (*name == trace::time_name) {
      return refusal(opening.out,
                     "a row of a watch starts with its clock reading under `time`; a watch cannot "
                     "also sample the name `time` — bind the value to another name");
    }
    if (std::find(opening.names.begin(), name, *name) != name) {
      return refusal(opening.out, base::format("a row names each column once, and `{}` would be "
                                               "written twice",
                                               *name));
    }
  }
  return {};
}

class StdoutRows final : public Sink {
 public:
  explicit StdoutRows(const Opening& opening) : opening_(opening) {}

  Result<> add(const Sample& sample) override {
    streams::print(render::trace_row(cells_of(opening_, sample), opening_.output.format,
                                     streams::style_out()) +
                   '\n');
    return {};
  }

  bool on_stdout() const override { return true; }

 private:
  Opening opening_;
};

/// A table of rows in a text file: tab-separated under a header, or one JSON object a line. The
/// file is written from the first sample on, so that a run refused before it leaves the old one.
/// It holds only whole lines: a write that fails is cut off again, and a file that could take no
/// line at all is removed.
class TextRows final : public Sink {
 public:
  static Result<std::unique_ptr<Sink>> open(const Opening& opening, Format format) {
    TRY(check_columns(opening));
    if (Result<> writable = check_writable(opening.out); !writable) {
      return refusal(opening.out, writable.error());
    }
    std::size_t kept = 0;
    if (opening.kept_count) kept = kept_size(opening.out, *opening.kept_count, format);
    std::string head = kept == 0 && format == Format::Tsv ? header(opening) : "";
    return std::unique_ptr<Sink>(new TextRows(opening, format, kept, std::move(head)));
  }

  Result<> add(const Sample& sample) override {
    TRY(start());
    return write(render::trace_row(cells_of(opening_, sample), format_, {}) + '\n');
  }

  /// A restarted table is cut back to its kept rows even when the run adds none.
  Result<> flush() override { return opening_.kept_count ? start() : Result<>(); }

  /// A write that failed late is told too.
  Result<> close() override {
    if (!file_) return {};
    if (Result<> closed = file_->close(); !closed) return refusal(opening_.out, closed.error());
    return {};
  }

 private:
  TextRows(const Opening& opening, Format format, std::size_t kept, std::string head)
      : opening_(opening), format_(format), whole_(kept), head_(std::move(head)) {}

  Result<> start() {
    if (file_) return {};
    auto file = platform::os::File::open(opening_.out, O_WRONLY | O_CREAT | O_CLOEXEC);
    if (!file) return refusal(opening_.out, file.error());
    file_ = std::move(*file);
    cut_back();
    return write(std::exchange(head_, ""));
  }

  Result<> write(std::string_view text) {
    if (auto written = platform::os::write_all(file_->descriptor(), text); !written) {
      cut_back();
      struct stat status;
      if (whole_ == 0 && lstat(opening_.out.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
        unlink(opening_.out.c_str());
      }
      return refusal(opening_.out, written.error());
    }
    whole_ += text.size();
    return {};
  }

  /// Ends a regular file after its last whole line; a device is left as it is.
  void cut_back() {
    int descriptor = file_->descriptor();
    struct stat status;
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) return;
    if (ftruncate(descriptor, static_cast<off_t>(whole_)) == 0) {
      lseek(descriptor, static_cast<off_t>(whole_), SEEK_SET);
    }
  }

  /// The bytes of the header and the first rows of what a restarted watch had written, as far as
  /// they go.
  static std::size_t kept_size(const std::string& path, std::int64_t rows, Format format) {
    Result<std::string> text = platform::os::read_file(path);
    if (!text) return 0;
    std::size_t lines = static_cast<std::size_t>(rows) + (format == Format::Tsv ? 1 : 0);
    std::size_t end = 0;
    for (std::size_t line = 0; line < lines && end < text->size(); ++line) {
      std::size_t feed = text->find('\n', end);
      if (feed == std::string::npos) break;
      end = feed + 1;
    }
    return end;
  }

  Opening opening_;
  Format format_;
  std::size_t whole_;  ///< The bytes of the file's whole lines.
  std::string head_;   ///< What goes before the first row.
  std::optional<platform::os::File> file_;
};

/// One text file a tick, each with its header.
class TextTicks final : public Sink {
 public:
  TextTicks(const Opening& opening, Format format) : opening_(opening), format_(format) {}

  Result<> add(const Sample& sample) override {
    std::string path = at_tick(opening_.out, sample.tick);
    std::string text = format_ == Format::Tsv ? header(opening_) : "";
    text += render::trace_row(cells_of(opening_, sample), format_, {}) + '\n';
    Result<> written =
        platform::os::replace_file(path, platform::os::hidden_beside(path, "part"), text);
    if (!written) return refusal(path, written.error());
    return {};
  }

 private:
  Opening opening_;
  Format format_;
};

}  // namespace

Result<> check_writable(const std::string& path) {
  TRY(platform::os::make_parent_directories(path));
  struct stat existing;
  if (stat(path.c_str(), &existing) == 0 &&
      (S_ISFIFO(existing.st_mode) || S_ISSOCK(existing.st_mode))) {
    return base::fail(
        "it is a {}, which would hold the run until something read it; an output is a "
        "file or a device",
        S_ISFIFO(existing.st_mode) ? "FIFO" : "socket");
  }
  // A device is written as it stands.
  if (platform::os::takes_bytes_in_place(path)) {
    if (::access(path.c_str(), W_OK) != 0) return platform::os::last_error();
    return {};
  }
  // A file is replaced by one made beside it. Making one tells what permissions do not, as where
  // root writes on a file system that takes no files.
  TRY(platform::os::Draft::create(platform::os::hidden_beside(path, "probe")));
  return {};
}

std::string at_tick(std::string_view pattern, std::int64_t tick) {
  std::string path(pattern);
  std::size_t hole = path.find(tick_hole);
  if (hole != std::string::npos) path.replace(hole, tick_hole.size(), base::format("{:05}", tick));
  return path;
}

bool names_a_tick(std::string_view pattern, std::string_view name) {
  std::size_t hole = pattern.find(tick_hole);
  if (hole == std::string_view::npos) return pattern == name;
  std::string_view before = pattern.substr(0, hole);
  std::string_view after = pattern.substr(hole + tick_hole.size());
  if (name.size() < before.size() + after.size() + 5 || !name.starts_with(before) ||
      !name.ends_with(after)) {
    return false;
  }
  std::string_view number = name.substr(before.size(), name.size() - before.size() - after.size());
  return std::ranges::all_of(number, [](char digit) { return digit >= '0' && digit <= '9'; });
}

/// A file is replaced whole at each writing, so writing it as the run goes costs in proportion to
/// its rows. After a writing that took some time, the next waits for `idle_per_busy` times as long,
/// so that writing takes at most a twentieth of the run however long the series grow; and never
/// comes sooner than `least_between`, so that a small file is not synced at every commit.
constexpr int idle_per_busy = 19;
constexpr std::chrono::milliseconds least_between(500);

/// A series file holds the series of every watch that names it, and is written whole.
struct SeriesFiles::File {
  using Clock = std::chrono::steady_clock;

  struct Entry {
    std::string group;
    std::vector<std::string> names;
    std::vector<trace::Row> rows;

    trace::Series series() const { return {group, names, rows}; }
  };

  std::string path;
  std::deque<Entry> entries;
  bool changed = false;  ///< Since it was last written, or since it was opened.
  bool written = false;
  /// Its writing failed, which ended the run with that sentence. It keeps the rows written before.
  bool failed = false;
  Clock::time_point next{};

  std::vector<trace::Series> all() const {
    std::vector<trace::Series> series;
    for (const Entry& entry : entries) series.push_back(entry.series());
    return series;
  }

  bool due(Clock::time_point now) const { return changed && !failed && now >= next; }

  /// At the stop a file is written even with no rows, and once.
  Result<> write(const provenance::Provenance& provenance) {
    if (failed || (written && !changed)) return {};
    Clock::time_point start = Clock::now();
    if (Result<> done = trace::write_hdf5_series(path, provenance, all()); !done) {
      failed = true;
      return refusal(path, done.error());
    }
    Clock::time_point end = Clock::now();
    next = end + std::max<Clock::duration>(least_between, (end - start) * idle_per_busy);
    changed = false;
    written = true;
    return {};
  }
};

SeriesFiles::SeriesFiles() = default;
SeriesFiles::SeriesFiles(SeriesFiles&&) noexcept = default;
SeriesFiles::~SeriesFiles() = default;

SeriesFiles::File& SeriesFiles::at(const std::string& path) {
  for (const std::unique_ptr<File>& file : files_) {
    if (file->path == path) return *file;
  }
  return *files_.emplace_back(std::make_unique<File>(File{path}));
}

bool SeriesFiles::due() const {
  auto changed = [](const std::unique_ptr<File>& file) { return file->changed; };
  if (std::ranges::none_of(files_, changed)) return false;
  File::Clock::time_point now = File::Clock::now();
  return std::ranges::any_of(files_,
                             [&](const std::unique_ptr<File>& file) { return file->due(now); });
}

Result<> SeriesFiles::write_due(const provenance::Provenance& provenance) {
  File::Clock::time_point now = File::Clock::now();
  for (const std::unique_ptr<File>& file : files_) {
    if (file->due(now)) TRY(file->write(provenance));
  }
  return {};
}

namespace {

class SeriesRows final : public Sink {
 public:
  SeriesRows(SeriesFiles::File& file, SeriesFiles::File::Entry& entry,
             const provenance::Provenance& provenance)
      : file_(file), entry_(entry), provenance_(provenance) {}

  Result<> add(const Sample& sample) override {
    if (Result<> fits = trace::check_row(entry_.series(), sample.row); !fits) {
      return refusal(file_.path, fits.error());
    }
    entry_.rows.push_back(sample.row);
    file_.changed = true;
    return {};
  }

  Result<> flush() override { return file_.write(provenance_); }

  std::optional<trace::Series> series() const override { return entry_.series(); }

  std::int64_t rows() const override { return static_cast<std::int64_t>(entry_.rows.size()); }

 private:
  SeriesFiles::File& file_;
  SeriesFiles::File::Entry& entry_;
  const provenance::Provenance& provenance_;
};

/// One HDF5 file a tick, which holds one dataset for each name.
class ProductTicks final : public Sink {
 public:
  ProductTicks(const Opening& opening)
      : pattern_(opening.out), names_(opening.names), provenance_(*opening.provenance) {}

  Result<> add(const Sample& sample) override {
    provenance::Provenance provenance = provenance_;
    provenance.tick = provenance::Provenance::Tick{sample.tick, sample.row.time};
    std::string path = at_tick(pattern_, sample.tick);
    if (auto written = trace::write_hdf5_product(path, provenance, names_, sample.row.values);
        !written) {
      return refusal(path, written.error());
    }
    return {};
  }

  bool states_watches() const override { return true; }

 private:
  std::string pattern_;
  std::vector<std::string> names_;
  const provenance::Provenance& provenance_;
};

Result<std::unique_ptr<Sink>> open_series(const Opening& opening, std::string_view file,
                                          std::string_view group) {
  std::string path(file);
  if (Result<> writable = check_writable(path); !writable) {
    return refusal(opening.out, writable.error());
  }
  SeriesFiles::File& series = opening.series->at(path);
  SeriesFiles::File::Entry& entry = series.entries.emplace_back(
      SeriesFiles::File::Entry{std::string(group), opening.names, opening.kept_rows});
  if (Result<> names = trace::check_series_names(series.all()); !names) {
    series.entries.pop_back();
    return refusal(opening.out, names.error());
  }
  // A restarted file holds what the killed run wrote after the checkpoint, until it is rewritten.
  series.changed = series.changed || !entry.rows.empty();
  return std::unique_ptr<Sink>(new SeriesRows(series, entry, *opening.provenance));
}

bool names_hdf5(std::string_view out) { return out.ends_with(".h5") || out.contains(".h5:"); }

/// `x.h5:group/path`, of an `out` that `names_hdf5`.
struct Hdf5Parts {
  std::string_view file;
  std::string_view group;
};

Hdf5Parts hdf5_parts(std::string_view out) {
  constexpr std::string_view extension = ".h5";
  std::size_t end = out.ends_with(extension) ? out.size() : out.find(".h5:") + extension.size();
  return {out.substr(0, end), out.substr(std::min(end + 1, out.size()))};
}

Result<std::unique_ptr<Sink>> open_hdf5(const Opening& opening) {
  std::string_view out = opening.out;
  auto [file, group] = hdf5_parts(out);
  if (!file.contains(tick_hole)) return open_series(opening, file, group);
  if (!group.empty()) {
    return refusal(out, "a product file holds one tick at its root, and takes no group path");
  }
  if (Result<> names = trace::check_product_names(opening.names); !names) {
    return refusal(out, names.error());
  }
  if (Result<> writable = check_writable(std::string(file)); !writable) {
    return refusal(out, writable.error());
  }
  return std::unique_ptr<Sink>(new ProductTicks(opening));
}

Result<std::unique_ptr<Sink>> open_text(const Opening& opening, Format format) {
  if (!opening.out.contains(tick_hole)) return TextRows::open(opening, format);
  TRY(check_columns(opening));
  std::string path(opening.out);
  if (Result<> writable = check_writable(path); !writable) {
    return refusal(path, writable.error());
  }
  return std::unique_ptr<Sink>(new TextTicks(opening, format));
}

/// One form of destination.
struct Form {
  bool (*names)(std::string_view out);
  Result<std::unique_ptr<Sink>> (*open)(const Opening& opening);
};

constexpr Form forms[] = {
    {[](std::string_view out) { return out == "-"; },
     [](const Opening& opening) -> Result<std::unique_ptr<Sink>> {
       TRY(check_columns(opening));
       return std::unique_ptr<Sink>(new StdoutRows(opening));
     }},
    {[](std::string_view out) { return out.ends_with(".tsv"); },
     [](const Opening& opening) { return open_text(opening, Format::Tsv); }},
    {[](std::string_view out) { return out.ends_with(".json") || out.ends_with(".jsonl"); },
     [](const Opening& opening) { return open_text(opening, Format::Json); }},
    {names_hdf5, open_hdf5},
    {draws_figures, open_figures},
};

}  // namespace

std::optional<Destination> destination_of(std::string_view out) {
  if (out == "-" || owns_stdout(out)) return std::nullopt;
  if (!names_hdf5(out)) return Destination{std::string(out)};
  std::string_view file = hdf5_parts(out).file;
  return Destination{std::string(file), !file.contains(tick_hole)};
}

Result<std::unique_ptr<Sink>> open_sink(const Opening& opening) {
  for (const Form& form : forms) {
    if (form.names(opening.out)) return form.open(opening);
  }
  return refusal(opening.out,
                 "a watch writes to `-` or `-.rgba`, or to a file whose name ends in `.tsv`, "
                 "`.json`, `.jsonl`, `.h5`, `.png` or `.html`");
}

}  // namespace sorvel_cli::watch
