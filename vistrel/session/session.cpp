#include "vistrel/session/session.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "base/format.h"
#include "base/text.h"
#include "base/utf8.h"
#include "platform/os/file.h"
#include "sorvel-eval/eval/seed.h"
#include "sorvel-eval/eval/walker.h"
#include "sorvel-eval/plan/overrides.h"
#include "sorvel-eval/plan/read.h"
#include "sorvel-eval/report/table.h"
#include "sorvel-jit/host/kernels.h"
#include "sorvel/graph/elaborate/elaborate.h"
#include "sorvel/graph/workspace/workspace.h"
#include "sorvel/present/trace.h"
#include "vistrel-paint/build/views.h"
#include "vistrel-paint/gesture.h"
#include "vistrel/timing.h"

namespace vistrel::session {
namespace {

constexpr std::string_view standard_input = "-";
/// What a document read from standard input is called, in the title and the snapshots' names.
constexpr std::string_view piped_name = "stdin";

constexpr std::chrono::milliseconds soonest(2);
/// A period such as 1e300 seconds is no instant.
constexpr std::chrono::hours farthest(1);

std::string label_of(const std::string& path) {
  std::string name = std::filesystem::path(path).filename();
  return name.empty() || !base::utf8::is_valid(name) ? "the document" : name;
}

}  // namespace

Result<std::unique_ptr<Session>> Session::new_profiled_planned(
    const std::string& path, Waker waker, bool profiled, std::span<const std::string> plans,
    std::span<const std::string> strategy, Clock clock) {
  auto shared_waker = std::make_shared<Waker>(std::move(waker));
  bool piped = path == standard_input;
  std::string piped_text;
  std::filesystem::path canonical;
  if (piped) {
    Result<std::string> text = platform::os::read_text(STDIN_FILENO);
    if (!text) return base::fail("reading standard input: {}", text.error());
    piped_text = *std::move(text);
    canonical = std::filesystem::current_path() / piped_name;
  } else {
    std::error_code error;
    canonical = std::filesystem::canonical(path, error);
    if (error) return base::fail("file not found: {}: {}", path, error.message());
  }

  Plans read = TRY(Plans::read(plans, strategy));
  sorvel::kernel::spec::Width width = TRY(sorvel_jit::host::run_width(read.precision()));

  std::unique_ptr<Session> session(new Session());
  Session& s = *session;
  s.context_.path = canonical;
  s.context_.piped = piped;
  s.context_.source = std::move(piped_text);
  s.context_.clock = std::move(clock);
  s.context_.profiled = profiled;
  s.context_.evaluator.width = width;
  for (const auto& [name, stated] : read.plan().ports) {
    s.context_.evaluator.overrides[name] = stated.value;
  }

  std::vector<std::string> watched(plans.begin(), plans.end());
  if (!piped) watched.insert(watched.begin(), s.context_.path);
  if (Result<> watching = s.file_watch_.start(s.context_.clock, watched, shared_waker); !watching) {
    log::record(log::Level::Warn, "file watching unavailable — edits will not be picked up");
  }
  auto news = [shared_waker] { (*shared_waker)(Wake::News); };
  s.walk_.start(news);
  s.updates_.start(news);

  s.context_.started = s.context_.clock();
  s.plans_ = std::move(read);
  s.plans_.keep_texts();
  s.reload();

  s.context_.evaluator.overrides.clear();
  for (const auto& [name, stated] : s.plans_.plan().ports) {
    const Symbol* port = s.context_.symbol(name);
    if (!port || !port->port) {
      log::record(log::Level::Warn,
                  base::format("plan: `ports.{}` is not a port of this document", name));
      continue;
    }
    const Value* held = s.context_.evaluator.port(name);
    s.context_.evaluator.overrides[name] =
        held ? *held : s.context_.evaluator.adapt_write(name, stated.value);
  }
  return session;
}

Session::~Session() {
  // Both workers hear of the end before either is waited for.
  walk_.cancel();
  updates_.stop();
  walk_.stop();
}

void Session::reload() {
  if (context_.piped) return load(context_.source);
  file_watch_.look();
  Result<std::string> text = platform::os::read_text(context_.path);
  if (!text) return log::record(log::Level::Error, base::format("read error: {}", text.error()));
  load(*std::move(text));
}

void Session::load(std::string text) {
  auto workspace = sorvel::graph::workspace::gather(context_.path, text);
  context_.source = std::move(text);
  ++context_.loads;
  log::record(log::Level::Event,
              context_.loads == 1
                  ? base::format("loaded {}", label_of(context_.path))
                  : base::format("reloaded {} (load {})", label_of(context_.path), context_.loads));

  std::uint64_t revision = context_.graph.revision();
  auto elaborated = sorvel::graph::elaborate::elaborate(workspace, context_.graph);
  context_.symbols = std::move(elaborated.symbols);
  context_.theme_node = elaborated.theme;
  context_.diagnostics = std::move(workspace.diags);
  std::ranges::move(elaborated.diagnostics, std::back_inserter(context_.diagnostics));
  if (context_.graph.revision() != revision) display_.forget_results();

  std::vector<NodeId> timed;
  if (context_.profiled) {
    std::ranges::transform(context_.symbols, std::back_inserter(timed), &Symbol::node);
  }
  context_.evaluator.tally.watch(timed);

  file_watch_.follow(workspace);

  updates_.carry(context_, elaborated.agents);
  context_.updates = std::move(elaborated.agents);
  // Before seeding, so that a large initial field does not meet the step ceiling.
  plans_.host_nodes(context_);
  context_.order = std::move(elaborated.order);
  seed();
  data_watches_.follow(elaborated.loads, context_.clock());

  context_.evaluator.describe(context_.symbols, context_.updates);
  updates_.schedule(context_, plans_.pace());

  display_.reset_channels();
  walk_.cancel();
  (void)context_.evaluator.take_fresh_writes();
  context_.shared_graph = std::make_shared<const Graph>(context_.graph);
  updates_.reload(context_, plans_.precision(), plans_.engine());
  problems_.forget_results();
  sweep_retired();
  context_.walk_wanted = true;
  context_.transitions_due = true;
}

void Session::seed() {
  context_.seed_problems = sorvel_eval::eval::seed::seed_ports(context_.graph, context_.symbols,
                                                               context_.order, context_.evaluator);
  context_.eval_problems = std::exchange(context_.evaluator.notices, {});
  if (rewrites_.empty()) return;
  std::vector<PortWrite> kept = rewrites_.reconcile(context_);
  if (kept.empty()) return;
  if (Result<> committed = context_.evaluator.commit(std::move(kept)); !committed) {
    log::record(log::Level::Error, committed.error());
  }
}

void Session::sweep_retired() {
  std::vector<NodeId> stack;
  for (const Symbol& symbol : context_.symbols) {
    stack.push_back(symbol.node);
    if (symbol.port) stack.push_back(symbol.port->init);
  }
  if (context_.theme_node) stack.push_back(*context_.theme_node);
  for (const AgentDef& agent : context_.updates) {
    stack.push_back(agent.period);
    if (agent.guard) stack.push_back(*agent.guard);
    for (const auto& write : agent.writes) stack.push_back(write.node);
  }
  std::vector<bool> live(context_.graph.size());
  while (!stack.empty()) {
    NodeId node = stack.back();
    stack.pop_back();
    if (node.index >= live.size() || live[node.index]) continue;
    live[node.index] = true;
    for (NodeId child : sorvel::graph::children(context_.graph.op(node))) stack.push_back(child);
  }
  auto is_live = [&](NodeId node) { return node.index < live.size() && live[node.index]; };
  context_.evaluator.keep_only(is_live);
  display_.keep_only(is_live);
}

void Session::poll_watches() {
  Instant now = context_.clock();
  if (file_watch_.due(now)) read_files();
  data_watches_.poll(now, context_.evaluator);
  absorb(true);
}

void Session::reload_if_changed() { file_watch_.look_again(); }

bool Session::read_files() {
  if (context_.piped) {
    reload_plans_if_changed();
    return true;
  }
  Result<std::string> text = platform::os::read_text(context_.path);
  // A text that changed while it was read may be half written.
  if (!file_watch_.held_still()) return false;
  if (!text) {
    log::record(log::Level::Error, base::format("read error: {}", text.error()));
  } else if (*text != context_.source || file_watch_.used_documents_changed()) {
    load(*std::move(text));
  }
  reload_plans_if_changed();
  return true;
}

void Session::apply_plan(sorvel_eval::plan::Plan plan) {
  auto [old, recompiled, pace_changed] = plans_.adopt(context_, std::move(plan));
  if (plans_.write_ports(context_, old)) absorb(true);

  if (pace_changed) updates_.forget_schedule();
  updates_.cancel(true);
  if (recompiled) updates_.host(context_, plans_.precision(), plans_.engine());
  walk_.cancel();
  updates_.wake();
  context_.walk_wanted = true;
  context_.transitions_due = true;
}

void Session::reload_plans_if_changed() {
  if (std::optional<sorvel_eval::plan::Plan> merged = plans_.reread()) {
    apply_plan(*std::move(merged));
  }
}

void Session::run_agents() {
  if (updates_.due(context_, plans_.pace())) updates_.send_pass(context_, held_on().has_value());
}

void Session::frame_drawn(std::chrono::nanoseconds duration) { updates_.frame_drawn(duration); }

std::optional<Instant> Session::next_agent_due() const {
  Instant now = context_.clock();
  Instant soon = now + soonest;
  std::optional<Instant> earliest;
  auto offer = [&](std::optional<Instant> candidate) {
    if (!candidate) return;
    Instant clamped = std::clamp(*candidate, soon, now + farthest);
    if (!earliest || clamped < *earliest) earliest = clamped;
  };
  offer(updates_.next_due(context_, now));
  offer(data_watches_.next_due());
  offer(file_watch_.next_due());
  return earliest;
}

vistrel_paint::scene::SceneNode Session::main_scene() {
  auto start = std::chrono::steady_clock::now();
  display_.begin_scene();
  const Symbol* main = context_.symbol("main");
  // A text that does not parse shows its first fault, not the lack of the `main` that it holds.
  if (!main && !context_.diagnostics.empty()) {
    return vistrel_paint::scene::SceneNode::Text{.text = "× " + standing_set(false).front().message,
                                                 .failed = true};
  }
  if (!main) return vistrel_paint::build::no_main_scene();
  vistrel_paint::scene::SceneNode scene = display_.scene(main->node);
  timing::add(timing::Phase::Materialize, std::chrono::steady_clock::now() - start);
  return scene;
}

std::optional<Value> Session::theme() { return display_.theme(); }

std::optional<sorvel::cmap::Rgb> Session::ground() { return display_.ground(); }

std::optional<Instant> Session::next_disclosure_due() const {
  return display_.next_disclosure_due();
}

bool Session::has_file() const { return !context_.piped; }

void Session::flush() {
  if (rewrites_.empty() || !has_file()) return;
  // An edit that has not been reloaded yet would be lost under the rewrite, and one that is still
  // being written would be cut short.
  file_watch_.look();
  if (!read_files()) {
    return log::record(log::Level::Error, "the document changed while it was read — not saved");
  }
  if (rewrites_.empty()) return;
  Rewrites::Pending taken = rewrites_.take();
  std::size_t lines_before = base::lines(context_.source).size();
  if (Result<> written = write_back(context_, taken); !written) {
    rewrites_.restore(std::move(taken));
    return log::record(log::Level::Error,
                       base::format("text write-back failed: {}", written.error()));
  }
  // Declarations below a value that changed its number of lines have moved.
  if (base::lines(context_.source).size() != lines_before) {
    std::string saved = context_.source;
    load(std::move(saved));
    std::vector<PortWrite> values;
    for (auto& [name, write] : taken) values.emplace_back(name, std::move(write.value));
    if (Result<> committed = context_.evaluator.commit(std::move(values)); committed) absorb(true);
  }
}

// The writes of ports from outside the updates: `--set`, controls, and the resets of the footer.

Result<> Session::set_ports(std::span<const std::string> words) {
  std::vector<PortWrite> writes =
      TRY(sorvel_eval::plan::read_overrides(context_.graph, context_.symbols, context_.evaluator,
                                            words, {context_.path, context_.source}));
  if (!context_.evaluator.overrides.empty()) {
    context_.evaluator.unset_ports();
    context_.seed_problems = sorvel_eval::eval::seed::seed_ports(
        context_.graph, context_.symbols, context_.order, context_.evaluator);
  }
  for (const auto& [name, value] : writes) {
    // Seeding refused an override that the port does not now hold, and a save must not write it.
    // A save writes what the port holds: an Int given to a Real port is that Real.
    const Symbol* port = context_.symbol(name);
    const Value* held = context_.evaluator.port(name);
    if (!port || !held) continue;
    if (*held == sorvel_eval::eval::seed::promoted_to(context_.evaluator, context_.graph,
                                                      port->port->init, value)) {
      rewrites_.hold(context_, name, *held);
    }
  }
  absorb(true);
  return {};
}

void Session::apply_controls(const vistrel_paint::gesture::Asks& asks) {
  if (asks.empty()) return;
  auto writes = vistrel_paint::gesture::resolve(context_.evaluator, context_.graph, asks);
  if (writes) return commit_ports(*std::move(writes));
  if (!writes.error().is_stop()) log::record(log::Level::Error, writes.error().text());
}

void Session::commit_ports(std::vector<PortWrite> writes) {
  if (writes.empty()) return;
  std::vector<std::string> ports;
  for (auto& [name, value] : writes) {
    value = context_.evaluator.adapt_write(name, std::move(value));
    if (eval::is_instance_port(name)) continue;
    if (!context_.symbol(name)) return;
    ports.push_back(name);
  }
  if (Result<> committed = context_.evaluator.commit(std::move(writes)); !committed) {
    return log::record(log::Level::Error, committed.error());
  }
  // A save writes the value as the port holds it, in the fiber that the port states.
  for (const std::string& name : ports) {
    if (const Value* held = context_.evaluator.port(name)) rewrites_.hold(context_, name, *held);
  }
  absorb(true);
}

void Session::reset_ports() {
  if (rewrites_.empty()) return;
  std::size_t count = rewrites_.take().size();
  log::record(
      log::Level::Info,
      count == 1
          ? std::string("discarded 1 pending rewrite — the document reads the disk")
          : base::format("discarded {} pending rewrites — the document reads the disk", count));
  reload();
}

void Session::reset_state() {
  if (!state_dirty()) return;
  std::size_t count = 0;
  for (const Symbol& symbol : context_.symbols) {
    if (!symbol.port || !symbol.port->state || symbol.is_synthetic()) continue;
    if (context_.evaluator.port(symbol.name)) {
      context_.evaluator.unset_port(symbol.name);
      ++count;
    }
  }
  context_.eval_problems.clear();
  reseed_missing();
  log::record(log::Level::Info,
              count == 1 ? std::string("reset 1 state port — state reads its initials")
                         : base::format("reset {} state ports — state reads its initials", count));
}

void Session::retry() {
  if (!retriable()) return;
  context_.evaluator.forget_limit_failures();
  reseed_missing();
}

void Session::reseed_missing() {
  context_.seed_problems = sorvel_eval::eval::seed::seed_missing_ports(
      context_.graph, context_.symbols, context_.order, context_.evaluator);
  // What held the updates may have been the state or the limit that has just gone.
  updates_.clear_troubles();
  updates_.wake();
  updates_.cancel(false);
  walk_.cancel();
  context_.walk_wanted = true;
  context_.transitions_due = true;
}

std::vector<std::string> Session::written_state() const {
  std::vector<std::string> names;
  for (const Symbol& symbol : context_.symbols) {
    if (symbol.port && symbol.port->state && !symbol.is_synthetic() &&
        context_.evaluator.was_written(symbol.name)) {
      names.push_back(symbol.name);
    }
  }
  return names;
}

bool Session::state_dirty() const {
  return !context_.eval_problems.empty() || !written_state().empty();
}

bool Session::retriable() const { return context_.evaluator.has_limit_failures(); }

std::vector<std::string> Session::pending_ports() const { return rewrites_.ports(context_); }

// Where the workers' answers come back: each turn takes in what has arrived, and sends the next
// background walk.

void Session::pump() {
  absorb(true);
  take_agent_news();
  take_walk_news();
  // A result of the last turn may be a new problem, which no news of the workers brings.
  record_transitions();
  if (sorvel_jit::nodes::Nodes* nodes = plans_.nodes()) {
    for (std::string& line : nodes->drain_news()) log::record(log::Level::Info, std::move(line));
  }
  dispatch();
}

void Session::absorb(bool external) {
  PortNames written = context_.evaluator.take_fresh_writes();
  if (written.empty()) return;
  updates_.written(written, external);
  display_.hold_written(written);
  walk_.written(written, external);
  context_.walk_wanted = true;
}

void Session::take_agent_news() {
  while (std::optional<agents::News> news = updates_.poll()) {
    if (updates_.take(context_, *std::move(news))) absorb(false);
  }
}

void Session::take_walk_news() {
  while (std::optional<eval::agent::WalkNews> news = walk_.poll()) {
    if (walk_.take(context_, display_, *std::move(news))) record_transitions();
  }
}

void Session::dispatch() {
  if (!context_.walk_wanted || walk_.in_flight()) return;
  std::vector<NodeId> wanted = display_.wanted();
  context_.walk_wanted = false;
  if (wanted.empty() && !context_.symbol("main")) {
    if (context_.transitions_due) {
      context_.transitions_due = false;
      record_transitions();
    }
    return;
  }
  if (sorvel::trace::opening()) sorvel::trace::at("walk dispatched");
  display_.begin_walk();
  walk_.send(context_, std::move(wanted));
}

std::vector<log::Standing> Session::standing_set(bool warnings) const {
  return problems_.standing(context_, display_.channel_warnings(), updates_.running(), warnings);
}

void Session::record_transitions() {
  problems_.record_transitions(context_, display_.channel_warnings(), updates_.running());
}

std::vector<std::string> Session::problems(std::span<const log::Standing> standing) {
  std::vector<std::string> messages;
  for (const log::Standing& problem : standing) messages.push_back(problem.message);
  return messages;
}

std::optional<std::string> Session::held_on() const {
  for (log::Standing& problem : standing_set(false)) {
    if (problem.level == log::Level::Error) return std::move(problem.message);
  }
  return std::nullopt;
}

std::vector<std::optional<std::string>> Session::held_updates() const {
  return std::vector<std::optional<std::string>>(updates_.running().size(), held_on());
}

std::vector<bool> Session::reporting_held() const {
  return std::vector<bool>(updates_.running().size(), held_on().has_value());
}

std::vector<bool> Session::reporting_asleep() const { return updates_.asleep(); }

sorvel_eval::table::Table Session::diagnostic_table() const {
  sorvel_eval::table::Facts facts;
  facts.batches = std::vector(updates_.batches().begin(), updates_.batches().end());
  if (std::optional<std::string> held = held_on()) {
    for (std::size_t agent = 0; agent < updates_.running().size(); ++agent) {
      facts.held[agent] = *held;
    }
  }
  if (const sorvel_jit::nodes::Nodes* nodes = plans_.nodes()) {
    facts.hosting = true;
    for (const sorvel_jit::nodes::Report& report : nodes->report()) {
      facts.hosted.insert_or_assign(report.node, report.hosted());
    }
    for (auto& [node, message] : nodes->refusals()) {
      facts.refusals.emplace(node, std::move(message));
    }
  }
  facts.device = display_.device_nodes();
  facts.running.insert(display_.awaited().begin(), display_.awaited().end());
  return sorvel_eval::table::build(context_.graph, context_.symbols, context_.updates,
                                   context_.evaluator, facts);
}

std::vector<sorvel_jit::nodes::Report> Session::hosted_nodes() const {
  const sorvel_jit::nodes::Nodes* nodes = plans_.nodes();
  return nodes ? nodes->report() : std::vector<sorvel_jit::nodes::Report>{};
}

Revision Session::revision() const {
  return {context_.evaluator.generation(), context_.evaluator.computed() + display_.results(),
          context_.loads};
}

const std::string& Session::path() const { return context_.path; }
const std::string& Session::source() const { return context_.source; }
const Graph& Session::graph() const { return context_.graph; }
std::span<const Symbol> Session::symbols() const { return context_.symbols; }
const Evaluator& Session::evaluator() const { return context_.evaluator; }
std::uint64_t Session::loads() const { return context_.loads; }
double Session::elapsed() const { return context_.run_clock(); }
std::span<const AgentDef> Session::agents() const { return context_.updates; }
std::span<const sorvel_eval::table::Batch> Session::batches() const { return updates_.batches(); }

}  // namespace vistrel::session
