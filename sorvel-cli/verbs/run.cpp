#include "sorvel-cli/verbs/run.h"

#include <unistd.h>

#include <algorithm>

#include "base/scope.h"
#include "base/text.h"
#include "platform/os/draft.h"
#include "platform/os/interrupt.h"
#include "platform/os/terminal.h"
#include "sorvel-cli/answer.h"
#include "sorvel-cli/drive/bound_texts.h"
#include "sorvel-cli/drive/terminal_observer.h"
#include "sorvel-cli/readout/account.h"
#include "sorvel-cli/restart/restart.h"
#include "sorvel-cli/streams/streams.h"
#include "sorvel-cli/watch/outputs.h"
#include "sorvel-cli/watch/watch.h"
#include "sorvel-eval/data/provenance.h"
#include "sorvel-eval/eval/seed.h"
#include "sorvel-eval/eval/view/notices.h"
#include "sorvel-eval/plan/overrides.h"
#include "sorvel-eval/plan/read.h"
#include "sorvel-jit/engine.h"
#include "sorvel-jit/nodes.h"
#include "sorvel/present/trace.h"

namespace sorvel_cli::verbs {
namespace {

namespace plan = sorvel_eval::plan;
namespace provenance = sorvel_eval::data::provenance;
namespace checkpoint = sorvel_eval::data::checkpoint;
using drive::Driver;
using sorvel::kernel::spec::Target;
using sorvel::strategy::Engine;
using sorvel_eval::eval::Evaluator;
using sorvel_eval::schedule::Advance;

/// When a stop signal that came before the run's steps is told.
constexpr std::string_view before_steps = "before the first step";

Result<plan::Plan> effective_plan(const RunArgs& args) {
  plan::Plan plan = TRY(plan::read(args.plans));
  plan = plan::Plan::merge(std::move(plan), TRY(plan::strategy_overrides(args.strategy)));
  plan::Plan outputs = TRY(watch::plan_of(args.watches, args.checkpoints));
  TRY(outputs.check_destinations());
  plan = plan::Plan::merge(std::move(plan), std::move(outputs));
  if (plan.precision && plan.precision->value == plan::Precision::F16) {
    return base::fail(
        "`precision: \"f16\"` ({}) is a floor that an update may state, and nothing computes at "
        "it — a run takes `f32` or `f64`",
        plan.precision->source);
  }
  return plan;
}

/// The plan's entries, and then those of the command line.
std::vector<std::string> joined(const std::vector<plan::Stated<std::string>>& planned,
                                const std::vector<std::string>& given) {
  std::vector<std::string> all;
  for (const auto& [text, source] : planned) all.push_back(text);
  std::ranges::copy(given, std::back_inserter(all));
  return all;
}

struct Opened {
  document::Document document;
  drive::BoundTexts bounds;
};

/// The document, with the bindings of the bounds after its own lines. Prints every fault.
std::optional<Opened> open(const RunArgs& args, const plan::Plan& plan) {
  Result<std::string> text = document::source(args.path);
  if (!text) return streams::failed(text.error()), std::nullopt;
  Result<drive::BoundTexts> bounds = drive::BoundTexts::read(
      args.steps, joined(plan.until, args.until), joined(plan.guard, args.guards), *text);
  if (!bounds) return streams::failed(bounds.error()), std::nullopt;
  document::Document document =
      document::Document::with_bounds(args.path, std::move(*text), bounds->bindings());
  bounds->report(document);
  if (!document.diags.empty()) return std::nullopt;
  return Opened{std::move(document), std::move(*bounds)};
}

answer::Which which_of(const RunArgs& args, const plan::Plan& plan) {
  if (args.all) return {answer::Which::All};
  if (!args.print.empty()) return {answer::Which::Names, args.print};
  if (plan.print) return {answer::Which::Names, plan.print->value};
  return {answer::Which::Main};
}

/// Refuses a port of the plan and a printed name that the document lacks.
Result<> check_names(const document::Document& document, const plan::Plan& plan,
                     const answer::Which& which) {
  for (const auto& [port, setting] : plan.ports) {
    if (auto named = sorvel_eval::plan::port_named(document.symbols, port); !named) {
      return base::fail("the plan `{}`: {}", setting.source, named.error());
    }
  }
  for (const std::string& name : which.names) {
    const sorvel::graph::Symbol* symbol = document.symbol(name);
    if (!symbol || !document.is_own(*symbol)) {
      return base::fail("`--print {}`: `{}` is no binding of {}", name, name, document.label);
    }
  }
  return {};
}

/// Refuses, before anything is computed, an output that the run reads or that another output
/// writes, and a report that could not be written; and removes what killed runs left beside the
/// outputs.
Result<> prepare_outputs(const RunArgs& args, const plan::Plan& plan,
                         const document::Document& document) {
  std::vector<watch::RunFile> outputs = watch::outputs_of(plan, args.report);
  TRY(watch::check_apart(outputs, watch::inputs_of(document, args.plans, args.restart)));
  if (args.report) {
    if (Result<> writable = watch::check_writable(*args.report); !writable) {
      return base::fail("the report `{}`: {}", *args.report, writable.error());
    }
  }
  watch::remove_abandoned(outputs);
  return {};
}

/// Seeds the ports with the plan's values, and then with those of `--set` read against them.
/// Prints each failure of the last seeding, and says whether there was none.
bool seed(const document::Document& document, Evaluator& evaluator, const plan::Plan& plan,
          std::span<const std::string> set) {
  // A stop signal cuts the seeding short, and what it cut short is no failure of the document.
  base::ScopedValue stoppable(evaluator.stop, platform::os::interrupt_flag());
  evaluator.describe(document.symbols, document.agents);
  for (const auto& [port, setting] : plan.ports) {
    evaluator.overrides.insert_or_assign(port, evaluator.adapt_write(port, setting.value));
  }
  namespace seed = sorvel_eval::eval::seed;
  std::vector<std::string> failures =
      seed::seed_ports(document.graph, document.symbols, document.names, evaluator);
  if (!set.empty() && !platform::os::is_interrupted()) {
    auto read = sorvel_eval::plan::read_overrides(document.graph, document.symbols, evaluator, set,
                                                  {document.path, document.source});
    if (!read && !platform::os::is_interrupted()) return streams::failed(read.error());
    evaluator.unset_ports();
    failures = seed::seed_ports(document.graph, document.symbols, document.names, evaluator);
  }
  if (platform::os::is_interrupted()) return drive::report_interruption(before_steps);
  for (const std::string& failure : failures) streams::fail(failure);
  return failures.empty();
}

provenance::Provenance provenance_of(const document::Document& document, const plan::Plan& plan,
                                     std::span<const std::string> set) {
  return {.document = document.label,
          .hash = provenance::hash(document.source, document.used),
          .plan = plan.effective(),
          .set = base::join(set, " "),
          .version = SORVEL_VERSION};
}

/// Warns of each `gap` or `pad` of a block without cells in the main view.
void warn_of_inert_spacing(const document::Document& document) {
  const sorvel::graph::Symbol* main = document.symbol("main");
  if (!main) return;
  for (const std::string& notice :
       sorvel_eval::eval::view::inert_spacing(document.graph, main->node)) {
    streams::warn(notice);
  }
}

/// What the run shows as it goes: by default a summary on a terminal and nothing elsewhere. A
/// profile has the tally watch every binding.
Result<readout::Show> show_of(const RunArgs& args, bool on_terminal,
                              const document::Document& document, Evaluator& evaluator) {
  readout::Show show =
      TRY(readout::Show::parse(args.show.value_or(on_terminal ? "summary" : "none")));
  if (show.level == readout::Level::Profile) {
    std::vector<sorvel::graph::NodeId> profiled;
    std::ranges::transform(document.symbols, std::back_inserter(profiled),
                           &sorvel::graph::Symbol::node);
    evaluator.tally.watch(profiled);
  }
  return show;
}

/// Passes on what the compiled-node cache has to tell of the engines that it chose.
void disclose(sorvel_jit::nodes::Nodes& nodes, drive::Observer& observer) {
  for (const std::string& sentence : nodes.drain_disclosures()) observer.disclosed(sentence);
}

/// Hears of a run for its watches, and passes everything on to another observer. `timed` asks
/// for the time of each step, as a report and the account show it.
class Watching final : public drive::Observer {
 public:
  Watching(Evaluator& evaluator, sorvel_jit::nodes::Nodes& nodes, const Driver& driver,
           watch::Watches& watches, drive::Observer& next, bool timed)
      : evaluator_(evaluator),
        nodes_(nodes),
        driver_(driver),
        watches_(watches),
        next_(next),
        timed_(timed) {}

  Needs needs() const override {
    Needs needs = next_.needs();
    needs.seconds = needs.seconds || watches_.reads_seconds();
    needs.timing = needs.timing || timed_;
    needs.every_commit = needs.every_commit || watches_.samples_before_stop();
    return needs;
  }

  Result<> committed(std::uint64_t steps, double seconds) override {
    TRY(watches_.committed(evaluator_, seconds, driver_.last_fired()));
    disclose(nodes_, next_);
    return next_.committed(steps, seconds);
  }

  void stepped(std::size_t update, std::chrono::nanoseconds time, std::uint64_t commits) override {
    next_.stepped(update, time, commits);
  }
  void realized(std::span<const drive::Batch> batches) override { next_.realized(batches); }
  void disclosed(std::string_view sentence) override { next_.disclosed(sentence); }
  Result<> slept() override { return next_.slept(); }
  std::optional<std::string> gone() const override { return watches_.gone(); }

 private:
  Evaluator& evaluator_;
  sorvel_jit::nodes::Nodes& nodes_;
  const Driver& driver_;
  watch::Watches& watches_;
  drive::Observer& next_;
  bool timed_;
};

/// Writes the report that the command line asks for, and says whether the run went well.
bool reported(const RunArgs& args, const readout::Execution& execution, bool sound) {
  if (!args.report) return sound;
  const std::string& path = *args.report;
  Result<> written = platform::os::make_parent_directories(path);
  if (written) {
    written = platform::os::replace_file(path, platform::os::hidden_beside(path, "part"),
                                         readout::report_json(execution) + '\n');
  }
  if (!written)
    return streams::failed(base::format("writing the report {}: {}", path, written.error()));
  return sound;
}

/// All that a run holds once its document is seeded.
struct Run {
  const RunArgs& args;
  const document::Document& document;
  const drive::BoundTexts& texts;
  Evaluator& evaluator;
  sorvel_jit::nodes::Nodes& nodes;
  Driver& driver;
  watch::Watches& watches;
  answer::Which which;
  readout::Show show;
  bool strict;

  struct Stopped {
    Advance advance;
    bool sound;
  };

  /// Runs to a stop, and flushes the watches. What the stop has to say stands above the last
  /// frame of `live`.
  Stopped run_to_stop(drive::Observer& observer, readout::Live* live = nullptr) {
    sorvel_eval::schedule::Bounds bounds = texts.bounds(document);
    Watching watching(evaluator, nodes, driver, watches, observer, args.report || show.account);
    Advance advance =
        sorvel::trace::span("advance", [&] { return driver.advance(bounds, watching); });
    if (live) live->interrupt();
    bool sound = drive::report(advance);
    sound =
        watches.stop(evaluator, driver.seconds(), drive::word(advance.stop), driver.last_fired()) &&
        sound;
    // Only now can a second Ctrl-C cut the answers short.
    platform::os::take_interrupt();
    evaluator.stop = platform::os::interrupt_flag();
    return {std::move(advance), sound};
  }

  bool headless() {
    drive::Observer quiet;
    bool sound = run_to_stop(quiet).sound;
    if (watches.owns_stdout()) {
      sound = answer::report_failures(answer::answers(document, evaluator, which)) && sound;
    } else {
      sound = answer::print(document, evaluator, which, args.output) && sound;
    }
    disclose(nodes, quiet);
    if (show.account) readout::print_account(execution(), show.level);
    return report(sound);
  }

  bool live() {
    readout::Live::Options options{
        .want = which, .limit = args.output.limit, .show = show, .strict = strict};
    drive::TerminalObserver terminal(document, evaluator, driver, &nodes, std::move(options));
    terminal.live().against(texts.shown(document));
    terminal.live().inputs(args.set);
    auto [advance, sound] = run_to_stop(terminal, &terminal.live());
    terminal.finish(advance, sound);
    terminal.live().finish();
    // The last frame stands for the laid-out answers.
    if (args.output.format == render::Format::Pretty) {
      sound = answer::report_failures(answer::answers(document, evaluator, which)) && sound;
    } else {
      sound = answer::print(document, evaluator, which, args.output) && sound;
    }
    drive::Observer after_the_readout;
    disclose(nodes, after_the_readout);
    return report(sound);
  }

  readout::Execution execution() const {
    readout::Execution snapshot = drive::execution(driver, &nodes);
    snapshot.symbols = readout::symbol_rows(document, evaluator);
    return snapshot;
  }

  bool report(bool sound) const { return reported(args, execution(), sound); }
};

}  // namespace

bool run(const RunArgs& args) {
  // A stop signal before the first step ends the run at the end of the stage that it came in,
  // which has written nothing yet, rather than the process at once.
  platform::os::catch_stop_signals();
  Result<plan::Plan> plan = effective_plan(args);
  if (!plan) return streams::failed(plan.error());
  if (args.print_plan) {
    streams::print(plan->effective() + '\n');
    return true;
  }
  std::optional<Opened> opened = open(args, *plan);
  if (!opened) return false;
  if (platform::os::is_interrupted()) return drive::report_interruption(before_steps);
  const document::Document& document = opened->document;
  answer::Which which = which_of(args, *plan);
  if (Result<> named = check_names(document, *plan, which); !named)
    return streams::failed(named.error());
  if (Result<> prepared = prepare_outputs(args, *plan, document); !prepared)
    return streams::failed(prepared.error());

  Engine engine = plan->engine ? plan->engine->value : sorvel::strategy::automatic;
  if (Result<> loaded = sorvel_jit::engine::load(engine); !loaded)
    return streams::failed(loaded.error());
  Evaluator evaluator;
  if (plan->precision) evaluator.width = plan->precision->value;
  // Before seeding, so that a large initial field is computed on a kernel too.
  std::shared_ptr<sorvel_jit::nodes::Nodes> nodes =
      document::compute_on_kernels(document, engine, evaluator);
  if (!seed(document, evaluator, *plan, args.set)) return false;
  provenance::Provenance provenance = provenance_of(document, *plan, args.set);
  std::optional<checkpoint::Stored> restored;
  if (args.restart) {
    Result<checkpoint::Stored> stored =
        restart::restore(*args.restart, document, evaluator, provenance.hash);
    if (!stored) return streams::failed(stored.error());
    restored = std::move(*stored);
  }
  document::set_theme(document, evaluator);
  warn_of_inert_spacing(document);

  bool on_terminal = platform::os::is_terminal(STDOUT_FILENO);
  Result<readout::Show> show = show_of(args, on_terminal, document, evaluator);
  if (!show) return streams::failed(show.error());
  Result<Driver> driver = Driver::create(document, evaluator, *plan);
  if (!driver) return streams::failed(driver.error());
  if (platform::os::is_interrupted()) return drive::report_interruption(before_steps);
  if (restored) driver->resume(restored->provenance.time, restored->last_fired);
  Result<watch::Watches> watches =
      watch::Watches::open(document, evaluator, *plan, std::move(provenance), args.output,
                           {args.width, args.height, args.scale}, restored ? &*restored : nullptr);
  if (!watches) {
    return reported(args, drive::execution(*driver, nodes.get()), streams::failed(watches.error()));
  }

  Run run{args,    document, opened->bounds, evaluator, *nodes,
          *driver, *watches, which,          *show,     engine && engine != Target::Evaluator};
  return on_terminal && !watches->writes_stdout() ? run.live() : run.headless();
}

}  // namespace sorvel_cli::verbs
