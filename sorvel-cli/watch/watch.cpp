#include "sorvel-cli/watch/watch.h"

#include <cmath>

#include "base/text.h"
#include "sorvel-cli/render/render.h"
#include "sorvel-cli/streams/streams.h"
#include "sorvel-cli/watch/figures.h"
#include "sorvel-eval/plan/overrides.h"
#include "sorvel-eval/schedule/bounds.h"

namespace sorvel_cli::watch {
namespace {

namespace plan = sorvel_eval::plan;
using plan::Cadence;
using provenance::WatchNote;
using sorvel::graph::NodeId;

struct Reading {
  double number;
  Value value;
};

struct Timed {
  std::optional<std::string> clock;
  Cadence cadence;
};

/// `[CLOCK:]CADENCE`
Result<Timed> read_timing(std::string_view option, std::string_view word) {
  std::size_t colon = word.find(':');
  std::optional<std::string> clock;
  if (colon != std::string_view::npos) clock = std::string(base::trim(word.substr(0, colon)));
  std::optional<Cadence> cadence = Cadence::read(word.substr(colon + 1));
  if (!cadence || (clock && clock->empty())) {
    return base::fail(
        "`{} {}`: the timing is `[CLOCK:]CADENCE`, a number of the clock's units or `stop`, as "
        "in `t:0.5`",
        option, word);
  }
  return Timed{std::move(clock), *cadence};
}

}  // namespace

Result<Plan> plan_of(std::span<const std::vector<std::string>> watches,
                     std::span<const std::vector<std::string>> checkpoints) {
  Plan plan;
  for (const std::vector<std::string>& words : watches) {
    if (words.size() < 3) {
      return base::fail(
          "`--watch` takes `[CLOCK:]CADENCE OUT NAME…`, as in `--watch t:0.5 u.tsv u`");
    }
    Timed timed = TRY(read_timing("--watch", words[0]));
    std::string out(base::trim(words[1]));
    plan::Record record{timed.cadence, out, timed.clock, {words.begin() + 2, words.end()}};
    plan.record.push_back(plan::stated(std::move(record), "--watch"));
  }
  for (const std::vector<std::string>& words : checkpoints) {
    if (words.size() != 2) {
      return base::fail(
          "`--checkpoint` takes `[CLOCK:]CADENCE OUT`, as in `--checkpoint 60 run.h5`");
    }
    Timed timed = TRY(read_timing("--checkpoint", words[0]));
    plan::Checkpoint written{timed.cadence, words[1], timed.clock};
    plan.checkpoint.push_back(plan::stated(std::move(written), "--checkpoint"));
  }
  return plan;
}

/// When samples fall due: at the start, and then whenever the clock has reached the next multiple
/// of the cadence.
struct Watches::Timing {
  std::optional<std::string> clock;
  Cadence cadence;
  std::int64_t count = 0;
  double next = 0;
  bool resumed = false;  ///< The first reading is that of a restored state, which was sampled.

  bool due(double reading) {
    if (cadence.is_stop()) return false;
    if (std::exchange(resumed, false)) {
      plan_next(reading);
      return false;
    }
    return count == 0 || *cadence.interval == 0 || reading >= next;
  }

  void took(double reading) {
    ++count;
    if (!cadence.is_stop()) plan_next(reading);
  }

  void plan_next(double reading) {
    double interval = *cadence.interval;
    if (interval > 0) next = (std::floor(reading / interval) + 1) * interval;
  }

  /// Goes on from the count that a checkpoint stored.
  void resume(const WatchNote& stored) {
    count = stored.count;
    resumed = true;
  }

  WatchNote note(std::string destination, std::string names, std::int64_t rows) const {
    return {
        std::move(destination), clock.value_or(""), cadence.word(), std::move(names), count, rows};
  }
};

struct Watches::Watch {
  Timing timing;
  std::string out;
  std::vector<std::string> names;
  std::vector<NodeId> nodes;
  std::unique_ptr<Sink> sink;
  std::vector<std::string> failures;  ///< Of values that could not be sampled, one for each name.
  /// Whether a value of each name has been told to leave out members of a Map that cannot be
  /// read, which is told once.
  std::vector<bool> told_left_out;
};

struct Watches::Checkpoint {
  Timing timing;
  std::string out;
};

struct Watches::State {
  const document::Document& document;
  std::unique_ptr<provenance::Provenance> provenance;
  SeriesFiles series;
  std::unique_ptr<Figures> figures;
  std::vector<Watch> watches;
  std::vector<Checkpoint> checkpoints;
  std::vector<std::string> ports;  ///< Those that a checkpoint holds, in the document's order.

  /// The timing of the watch or checkpoint `out`, whose clock must be a port.
  Result<Timing> timing_of(std::string_view out, const std::optional<std::string>& clock,
                           Cadence cadence) const;

  /// Opens the sink of one watch, which goes on from `restored` where that lists it.
  Result<> open_watch(const plan::Record& record, Evaluator& evaluator,
                      const render::Options& output, const checkpoint::Stored* restored);

  Result<> open_checkpoint(const plan::Checkpoint& written, const checkpoint::Stored* restored);

  /// The reading of a clock, which must hold a number.
  Result<Reading> reading(Evaluator& evaluator, const Timing& timing, double seconds) const {
    if (!timing.clock) return Reading{seconds, Value::real(seconds)};
    const Value* value = evaluator.port(*timing.clock);
    std::optional<double> number = value ? sorvel_eval::schedule::number_of(*value) : std::nullopt;
    if (!number) {
      return base::fail("the clock `{}` holds {}; a clock is a port that holds a number",
                        *timing.clock, value ? value->type_name() : "no value");
    }
    return Reading{*number, *value};
  }

  Result<> sample(Evaluator& evaluator, Watch& watch, const Reading& reading) {
    Sample sample{watch.timing.count, reading.value, {reading.number, {}}};
    for (std::size_t i = 0; i < watch.nodes.size(); ++i) {
      sorvel_eval::eval::EvalResult result = evaluator.eval(document.graph, watch.nodes[i]);
      if (result) {
        if (!watch.told_left_out[i]) note_left_out(watch, i, *result);
        sample.row.values.emplace_back(*std::move(result));
        continue;
      }
      sample.row.values.emplace_back();
      if (watch.failures[i].empty()) {
        watch.failures[i] =
            base::format("the watch `{}`: `{}` at {}: {}", watch.out, watch.names[i],
                         reading.value.fmt(), result.error().text());
      }
    }
    if (watch.sink->states_watches()) state_watches(watch);
    TRY(watch.sink->add(sample));
    watch.timing.took(reading.number);
    return {};
  }

  static void note_left_out(Watch& watch, std::size_t i, const Value& value) {
    if (std::optional<std::string> left_out = render::left_out_note(value)) {
      streams::note(base::format("the watch `{}`: `{}` {}", watch.out, watch.names[i], *left_out));
      watch.told_left_out[i] = true;
    }
  }

  /// For a file that `sampled` is about to write, which counts itself among its samples.
  void state_watches(const Watch& sampled) {
    provenance->watches = notes();
    ++provenance->watches[&sampled - watches.data()].count;
  }

  /// Every watch, and then every checkpoint, which states no names.
  std::vector<WatchNote> notes() const {
    std::vector<WatchNote> notes;
    for (const Watch& watch : watches) {
      notes.push_back(
          watch.timing.note(watch.out, base::join(watch.names, " "), watch.sink->rows()));
    }
    for (const Checkpoint& written : checkpoints) {
      notes.push_back(written.timing.note(written.out, "", 0));
    }
    return notes;
  }

  /// The rows of the sinks reach their files. A checkpoint holds those of the series itself, and
  /// so flushes only the other sinks.
  Result<> flush(bool series_too) {
    provenance->watches = notes();
    for (Watch& watch : watches) {
      if (series_too || !watch.sink->series()) TRY(watch.sink->flush());
    }
    return {};
  }

  /// The series of every watch that keeps rows, each under its position and its path.
  std::vector<trace::Series> all_series(std::vector<std::string>& paths) const {
    std::vector<trace::Series> all;
    for (std::size_t i = 0; i < watches.size(); ++i) {
      std::optional<trace::Series> series = watches[i].sink->series();
      if (!series) continue;
      paths.push_back(series_key(i, series->path));
      all.push_back(*series);
    }
    for (std::size_t i = 0; i < all.size(); ++i) all[i].path = paths[i];
    return all;
  }

  static std::string series_key(std::size_t position, std::string_view path) {
    return path.empty() ? std::to_string(position) : base::format("{}/{}", position, path);
  }

  std::vector<checkpoint::Member> members(Evaluator& evaluator) const {
    std::vector<checkpoint::Member> members;
    for (const std::string& port : ports) {
      const Value* value = evaluator.port(port);
      members.push_back(
          {port, value ? *value : Value::absent(), evaluator.stated(port) != nullptr});
    }
    return members;
  }

  /// The count that the file states includes itself, so that a restart goes on with the next.
  Result<> write(Evaluator& evaluator, Checkpoint& written, double reading, std::string_view stop,
                 std::optional<std::size_t> last_fired) {
    std::string path = at_tick(written.out, written.timing.count);
    written.timing.took(reading);
    TRY(flush(false));
    std::vector<std::string> paths;
    paths.reserve(watches.size());
    std::vector<trace::Series> series = all_series(paths);
    std::vector<checkpoint::Member> held = members(evaluator);
    provenance::Provenance stated = *provenance;
    stated.stop = std::string(stop);
    Result<> done = checkpoint::write_hdf5_checkpoint(path, stated, {held, series, last_fired});
    if (!done) return base::fail("the checkpoint `{}`: {}", path, done.error());
    return {};
  }
};

Watches::Watches(std::unique_ptr<State> state) : state_(std::move(state)) {}
Watches::Watches(Watches&&) noexcept = default;
Watches& Watches::operator=(Watches&&) noexcept = default;
Watches::~Watches() = default;

namespace {

Result<Cadence> usable(std::string_view out, Cadence cadence) {
  if (!cadence.is_stop() && !(std::isfinite(*cadence.interval) && *cadence.interval >= 0)) {
    return base::fail("the watch `{}`: a cadence is a finite number of units from 0 up, or `stop`",
                      out);
  }
  return cadence;
}

/// The note that a checkpoint stored of the watch or checkpoint `now`, or null where it stored
/// none. A restarted one goes on only with what it was.
Result<const WatchNote*> stored_note(const checkpoint::Stored* restored, std::string_view noun,
                                     const WatchNote& now) {
  if (!restored) return nullptr;
  const std::vector<WatchNote>& notes = restored->provenance.watches;
  auto stored = std::ranges::find(notes, now.destination, &WatchNote::destination);
  if (stored == notes.end()) return nullptr;
  if (stored->clock == now.clock && stored->cadence == now.cadence && stored->names == now.names) {
    return &*stored;
  }
  auto spell = [](const WatchNote& note) {
    std::string timing = (note.clock.empty() ? "" : note.clock + ":") + note.cadence;
    return note.names.empty() ? timing : timing + " " + note.names;
  };
  return base::fail(
      "the {0} `{1}` went on from the checkpoint as `{2}`, and is now `{3}` — a restarted {0} "
      "keeps its {4}; write it to another destination",
      noun, now.destination, spell(*stored), spell(now),
      now.names.empty() ? "clock and cadence" : "clock, cadence and names");
}

}  // namespace

Result<Watches::Timing> Watches::State::timing_of(std::string_view out,
                                                  const std::optional<std::string>& clock,
                                                  Cadence cadence) const {
  if (clock) {
    if (auto port = sorvel_eval::plan::port_named(document.symbols, *clock); !port) {
      return base::fail("the watch `{}`: {}", out, port.error());
    }
  }
  return Timing{clock, TRY(usable(out, cadence))};
}

Result<> Watches::State::open_watch(const plan::Record& record, Evaluator& evaluator,
                                    const render::Options& output,
                                    const checkpoint::Stored* restored) {
  Watch watch{TRY(timing_of(record.out, record.clock, record.cadence)),
              record.out,
              record.names,
              {},
              {},
              {}};
  for (const std::string& name : record.names) {
    const sorvel::graph::Symbol* symbol = document.symbol(name);
    if (!symbol || !document.is_own(*symbol)) {
      return base::fail("the watch `{}`: `{}` is no binding of this document", record.out, name);
    }
    watch.nodes.push_back(symbol->node);
  }
  watch.failures.resize(watch.names.size());
  watch.told_left_out.resize(watch.names.size());
  Opening opening{.out = record.out,
                  .names = record.names,
                  .output = output,
                  .provenance = provenance.get(),
                  .series = &series,
                  .document = &document,
                  .evaluator = &evaluator,
                  .figures = figures.get(),
                  .cadence = record.cadence.interval.value_or(0)};
  if (record.clock) {
    const Value* clock = evaluator.port(*record.clock);
    opening.counts_steps = clock && clock->is_int();
  }
  if (watch.nodes.size() == 1) opening.node = watch.nodes.front();
  const WatchNote* stored = TRY(stored_note(
      restored, "watch", watch.timing.note(record.out, base::join(record.names, " "), 0)));
  if (stored) {
    watch.timing.resume(*stored);
    opening.kept_count = stored->count;
    std::string key = series_key(watches.size(), "");
    for (const checkpoint::StoredSeries& kept : restored->series) {
      if (kept.path == key || kept.path.starts_with(key + "/")) opening.kept_rows = kept.rows;
    }
  }
  watch.sink = TRY(open_sink(opening));
  watches.push_back(std::move(watch));
  return {};
}

Result<> Watches::State::open_checkpoint(const plan::Checkpoint& written,
                                         const checkpoint::Stored* restored) {
  Checkpoint checkpoint{TRY(timing_of(written.out, written.clock, written.cadence)), written.out};
  const WatchNote* stored =
      TRY(stored_note(restored, "checkpoint", checkpoint.timing.note(written.out, "", 0)));
  if (stored) checkpoint.timing.resume(*stored);
  if (Result<> writable = check_writable(written.out); !writable) {
    return base::fail("the checkpoint `{}`: {}", written.out, writable.error());
  }
  checkpoints.push_back(std::move(checkpoint));
  return {};
}

Result<Watches> Watches::open(const document::Document& document, Evaluator& evaluator,
                              const Plan& plan, provenance::Provenance provenance,
                              render::Options output, Figures figures,
                              const checkpoint::Stored* restored) {
  auto state =
      std::make_unique<State>(State{document,
                                    std::make_unique<provenance::Provenance>(std::move(provenance)),
                                    {},
                                    std::make_unique<Figures>(std::move(figures)),
                                    {},
                                    {},
                                    {}});
  for (const sorvel::graph::Symbol& symbol : document.symbols) {
    if (symbol.port && !symbol.name.starts_with('#')) state->ports.push_back(symbol.name);
  }
  for (const auto& [record, source] : plan.record) {
    TRY(state->open_watch(record, evaluator, output, restored));
  }
  for (const auto& [written, source] : plan.checkpoint) {
    TRY(state->open_checkpoint(written, restored));
  }
  if (!state->checkpoints.empty()) {
    std::vector<std::string> paths;
    std::vector<trace::Series> series = state->all_series(paths);
    std::vector<checkpoint::Member> members = state->members(evaluator);
    TRY(checkpoint::check_contents({members, series}));
  }
  return Watches(std::move(state));
}

bool Watches::writes_stdout() const {
  return std::ranges::any_of(state_->watches,
                             [](const Watch& watch) { return watch.sink->on_stdout(); });
}

bool Watches::owns_stdout() const {
  return std::ranges::any_of(state_->watches,
                             [](const Watch& watch) { return watch::owns_stdout(watch.out); });
}

bool Watches::reads_seconds() const {
  auto on_seconds = [](const Timing& timing) { return !timing.clock && !timing.cadence.is_stop(); };
  return std::ranges::any_of(state_->watches,
                             [&](const Watch& watch) { return on_seconds(watch.timing); }) ||
         std::ranges::any_of(state_->checkpoints,
                             [&](const Checkpoint& written) { return on_seconds(written.timing); });
}

bool Watches::samples_before_stop() const {
  auto before_stop = [](const Timing& timing) { return !timing.cadence.is_stop(); };
  return std::ranges::any_of(state_->watches,
                             [&](const Watch& watch) { return before_stop(watch.timing); }) ||
         std::ranges::any_of(state_->checkpoints, [&](const Checkpoint& written) {
           return before_stop(written.timing);
         });
}

std::optional<std::string> Watches::gone() const {
  for (const Watch& watch : state_->watches) {
    if (std::optional<std::string> sentence = watch.sink->gone()) return sentence;
  }
  return std::nullopt;
}

Result<> Watches::committed(Evaluator& evaluator, double seconds,
                            std::optional<std::size_t> last_fired) {
  State& state = *state_;
  state.provenance->time = seconds;
  for (Watch& watch : state.watches) {
    Reading reading = TRY(state.reading(evaluator, watch.timing, seconds));
    if (watch.timing.due(reading.number)) TRY(state.sample(evaluator, watch, reading));
  }
  if (state.series.due()) {
    state.provenance->watches = state.notes();
    TRY(state.series.write_due(*state.provenance));
  }
  for (Checkpoint& written : state.checkpoints) {
    Reading reading = TRY(state.reading(evaluator, written.timing, seconds));
    if (written.timing.due(reading.number)) {
      TRY(state.write(evaluator, written, reading.number, "", last_fired));
    }
  }
  return {};
}

bool Watches::stop(Evaluator& evaluator, double seconds, std::string_view why,
                   std::optional<std::size_t> last_fired) {
  State& state = *state_;
  state.provenance->time = seconds;
  bool sound = true;
  auto note = [&](const Result<>& done) {
    if (!done) sound = streams::failed(done.error());
  };
  for (Watch& watch : state.watches) {
    if (!watch.timing.cadence.is_stop()) continue;
    Result<Reading> reading = state.reading(evaluator, watch.timing, seconds);
    note(reading ? state.sample(evaluator, watch, *reading)
                 : Result<>(base::Failure(reading.error())));
  }
  for (const Watch& watch : state.watches) {
    for (const std::string& failure : watch.failures) {
      if (!failure.empty()) sound = streams::failed(failure);
    }
  }
  note(state.flush(true));
  for (Watch& watch : state.watches) note(watch.sink->close());
  for (Checkpoint& written : state.checkpoints) {
    if (!written.timing.cadence.is_stop()) continue;
    note(state.write(evaluator, written, seconds, why, last_fired));
  }
  return sound;
}

}  // namespace sorvel_cli::watch
