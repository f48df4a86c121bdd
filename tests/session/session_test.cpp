// A live document without a window: its turns, its reloads, its saves and its standing problems.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "base/text.h"
#include "sorvel/present/trace.h"
#include "tests/support/scratch.h"
#include "vistrel-paint/fonts.h"
#include "vistrel/offscreen.h"
#include "vistrel/session/session.h"

namespace {

using namespace std::chrono_literals;
using vistrel::session::Session;
using vistrel::session::Wake;
namespace gesture = vistrel_paint::gesture;

/// The log's messages from here on.
class LogTail {
 public:
  LogTail() : from_(vistrel::log::shared()->newest()) { vistrel::log::set_stderr_mirror(false); }

  std::vector<std::string> messages() const {
    std::vector<std::string> messages;
    auto log = vistrel::log::shared();
    for (const auto& record : log->records) {
      if (record.seq >= from_) messages.push_back(record.message);
    }
    return messages;
  }

  bool has(std::string_view message) const {
    std::vector<std::string> all = messages();
    return std::ranges::find(all, message) != all.end();
  }

 private:
  std::uint64_t from_;
};

std::unique_ptr<Session> open(const std::string& path) {
  auto session = Session::new_profiled_planned(path, [](Wake) {}, false, {}, {});
  EXPECT_TRUE(session) << session.error();
  return session ? *std::move(session) : nullptr;
}

/// One turn as the window takes it.
void turn(Session& session) {
  session.poll_watches();
  session.pump();
  session.run_agents();
  (void)session.main_scene();
  session.pump();
}

/// Takes turns until `done`, for at most ten seconds of waiting on the workers.
template <class Done>
bool turn_until(Session& session, Done done) {
  for (auto deadline = std::chrono::steady_clock::now() + 10s;
       std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(2ms)) {
    turn(session);
    if (done()) return true;
  }
  return false;
}

/// Wakes the session as the file watch would, and takes turns until it has loaded the edit.
void take_edit(Session& session) {
  std::uint64_t loads = session.loads();
  session.reload_if_changed();
  EXPECT_TRUE(turn_until(session, [&] { return session.loads() > loads; }));
}

std::optional<double> real_port(const Session& session, std::string_view name) {
  const auto* value = session.evaluator().port(name);
  return value && value->is_real() ? std::optional(value->as_real()) : std::nullopt;
}

void give(Session& session, std::string name, double value) {
  gesture::Asks asks;
  asks.emplace_back(std::move(name),
                    gesture::Ask(gesture::AskCases::Value{sorvel::value::Value::real(value)}));
  session.apply_controls(asks);
}

TEST(Session, SavesAGestureIntoItsDeclarationAndKeepsTheComment) {
  test::Scratch scratch;
  std::string path = scratch.write("doc.sorv",
                                   "\"\"\"Rates.\"\"\"\n"
                                   "x = 1\n"
                                   "port rate   =   0.5   # per second\n"
                                   "port wide = [1.0,\n  2.0,\n  3.0]\n"
                                   "port last = 2.0\n"
                                   "main = rate\n");
  auto session = open(path);
  give(*session, "rate", 0.75);
  EXPECT_EQ(session->pending_ports(), std::vector<std::string>{"rate"});
  EXPECT_EQ(real_port(*session, "rate"), 0.75);
  session->flush();
  EXPECT_TRUE(session->pending_ports().empty());
  EXPECT_EQ(scratch.read("doc.sorv"),
            "\"\"\"Rates.\"\"\"\n"
            "x = 1\n"
            "port rate   = 0.75   # per second\n"
            "port wide = [1.0,\n  2.0,\n  3.0]\n"
            "port last = 2.0\n"
            "main = rate\n");

  // A value of three lines saved as one moves every declaration below it.
  gesture::Asks asks;
  asks.emplace_back("wide", gesture::Ask(gesture::AskCases::Value{
                                sorvel::value::Value::list({sorvel::value::Value::real(4.0)})}));
  session->apply_controls(asks);
  session->flush();
  give(*session, "last", 9.0);
  session->flush();
  EXPECT_EQ(scratch.read("doc.sorv"),
            "\"\"\"Rates.\"\"\"\n"
            "x = 1\n"
            "port rate   = 0.75   # per second\n"
            "port wide = [4.0]\n"
            "port last = 9.0\n"
            "main = rate\n");
}

// The text is read once: nothing follows it, and a value that changes has no file to go into.
TEST(Session, ReadsADocumentFromStandardInputWithNoFileToSaveInto) {
  test::Scratch scratch;
  std::string path = scratch.write("doc.sorv", "port rate = 0.5\nmain = rate\n");
  int kept = dup(STDIN_FILENO);
  ASSERT_TRUE(std::freopen(path.c_str(), "r", stdin));
  auto session = open("-");
  dup2(kept, STDIN_FILENO);
  close(kept);
  ASSERT_TRUE(session);
  EXPECT_FALSE(session->has_file());
  EXPECT_EQ(std::filesystem::path(session->path()).filename(), "stdin");
  EXPECT_EQ(real_port(*session, "rate"), 0.5);
  give(*session, "rate", 0.75);
  session->flush();
  EXPECT_EQ(session->pending_ports(), std::vector<std::string>{"rate"});
  EXPECT_EQ(real_port(*session, "rate"), 0.75);
  EXPECT_EQ(scratch.read("doc.sorv"), "port rate = 0.5\nmain = rate\n");
  session->reset_ports();
  EXPECT_EQ(real_port(*session, "rate"), 0.5);
}

TEST(Session, AFailedSaveLeavesTheFileAndThePendingRewrite) {
  test::Scratch scratch;
  std::string text = "port rate = 0.5\nmain = rate\n";
  std::string path = scratch.write("doc.sorv", text);
  // Not even root can replace a folder at the temporary name with a file.
  scratch.write(".doc.sorv.vistrel-tmp/in", "");
  auto session = open(path);
  give(*session, "rate", 0.25);
  LogTail log;
  session->flush();
  EXPECT_EQ(scratch.read("doc.sorv"), text);
  EXPECT_EQ(session->pending_ports(), std::vector<std::string>{"rate"});
  EXPECT_TRUE(std::ranges::any_of(log.messages(), [](const std::string& message) {
    return message.starts_with("text write-back failed: ");
  }));
}

// A save writes a text that reads back to the values that the controls gave, or nothing. A literal
// alone reads a generic sum's variant at the lowest width that holds its payload, so a head that
// states no fiber is given one; a head that states the generic bare, or a value of another kind
// than the port's, refuses the whole save.
TEST(Session, SavesOnlyATextThatReadsBackToTheValuesGiven) {
  constexpr std::string_view fibers = "fiber Move<k> = (Step: Vector<Real, k> | Rest: Real)\n";
  constexpr std::string_view rest = "port rest: Move<3> = Move(Rest: 4.5)\n";
  struct Case {
    std::string head;
    std::string given;  ///< A port whose value the control writes.
    std::string saved;  ///< The head after the save; empty where the save is refused.
    std::string refusal;
  };
  const Case cases[] = {
      {"port d = Move(Step: vec(1.0, 2.0, 3.0))", "rest", "port d: Move<3> = Move(Rest: 4.5)", ""},
      {"port d: Move<3> = Move(Step: vec(1.0, 2.0, 3.0))", "rest",
       "port d: Move<3> = Move(Rest: 4.5)", ""},
      {"port d: Move = Move(Step: vec(1.0, 2.0, 3.0))", "rest", "",
       "`d` holds Move<3>, and `Move(Rest: 4.5)` written in its line would read back as Move<1> "
       "— the save changes nothing; state the port's fiber in its head, as `port d: Move<3> = "
       "…`, and set it again"},
      {"port d: Real = 0.5", "count", "port d: Real = 6.0", ""},
      {"port d = 0.5", "word", "",
       "`d` holds Real and the value given is Str — the save keeps the kind of a port, so that "
       "the document still checks; change the kind in the text itself"},
  };
  for (const Case& c : cases) {
    test::Scratch scratch;
    std::string text =
        base::format("{}{}{}\nport word = \"w\"\nport count = 6\nport other = 1.0\nmain = d\n",
                     fibers, rest, c.head);
    std::string path = scratch.write("doc.sorv", text);
    auto session = open(path);
    sorvel::value::Value given = *session->evaluator().port(c.given);
    gesture::Asks asks;
    asks.emplace_back("d", gesture::Ask(gesture::AskCases::Value{given}));
    session->apply_controls(asks);
    give(*session, "other", 2.0);
    LogTail log;
    session->flush();
    if (c.saved.empty()) {
      EXPECT_EQ(scratch.read("doc.sorv"), text) << c.head;
      EXPECT_EQ(session->pending_ports(), (std::vector<std::string>{"d", "other"})) << c.head;
      EXPECT_TRUE(log.has("text write-back failed: " + c.refusal)) << c.head;
      continue;
    }
    std::string saved =
        base::format("{}{}{}\nport word = \"w\"\nport count = 6\nport other = 2.0\nmain = d\n",
                     fibers, rest, c.saved);
    EXPECT_EQ(scratch.read("doc.sorv"), saved) << c.head;
    EXPECT_TRUE(session->pending_ports().empty()) << c.head;
    auto reopened = open(path);
    const sorvel::value::Value* read = reopened->evaluator().port("d");
    ASSERT_TRUE(read) << c.head;
    EXPECT_TRUE(*read == *session->evaluator().port("d")) << c.head << ": " << read->type_name();
  }

  // A fault that the text has already, of a line or of a port's seeding, does not hold a save up.
  test::Scratch scratch;
  std::string path = scratch.write(
      "doc.sorv", "port wide = [1.0,\n  2.0]\nbroken = nope\nport k: Int = 1.5\nmain = wide\n");
  auto session = open(path);
  gesture::Asks asks;
  asks.emplace_back("wide", gesture::Ask(gesture::AskCases::Value{
                                sorvel::value::Value::list({sorvel::value::Value::real(4.0)})}));
  session->apply_controls(asks);
  session->flush();
  EXPECT_TRUE(session->pending_ports().empty());
  EXPECT_EQ(scratch.read("doc.sorv"),
            "port wide = [4.0]\nbroken = nope\nport k: Int = 1.5\nmain = wide\n");
}

TEST(Session, AnEditSupersedesOnlyTheRewriteOfItsOwnDeclaration) {
  test::Scratch scratch;
  std::string path = scratch.write("doc.sorv", "port a = 1.0\nport b = 2.0\nmain = a + b\n");
  auto session = open(path);
  give(*session, "a", 5.0);
  give(*session, "b", 6.0);

  LogTail log;
  scratch.write("doc.sorv", "# a new first line\nport a = 1.0\nport b = 3.0\nmain = a + b\n");
  take_edit(*session);
  EXPECT_EQ(session->pending_ports(), std::vector<std::string>{"a"});
  EXPECT_EQ(real_port(*session, "a"), 5.0);
  EXPECT_EQ(real_port(*session, "b"), 3.0);
  EXPECT_TRUE(log.has("the file's edit to 'b' supersedes its pending rewrite"));

  // The save reads the edit first, and so does not undo it.
  scratch.write("doc.sorv", "# a new first line\nport a = 1.0\nport b = 4.0\nmain = a + b\n");
  session->flush();
  EXPECT_EQ(scratch.read("doc.sorv"),
            "# a new first line\nport a = 5.0\nport b = 4.0\nmain = a + b\n");
}

TEST(Session, WaitsForAFileWrittenInTwoHalvesToHoldStill) {
  test::Scratch scratch;
  std::string text =
      "state n = 0\nport a = 1.0\nevery none while n < 3 { n <- n + 1 }\nmain = n + a\n";
  std::string path = scratch.write("doc.sorv", text);
  auto now = std::make_shared<vistrel::session::Instant>(std::chrono::steady_clock::now());
  auto opened = Session::new_profiled_planned(
      path, [](Wake) {}, false, {}, {}, [now] { return *now; });
  ASSERT_TRUE(opened) << opened.error();
  Session& session = **opened;
  // The updates' thread keeps the real time, and the session's clock follows it until the edit.
  ASSERT_TRUE(turn_until(session, [&] {
    *now = std::chrono::steady_clock::now();
    const auto* n = session.evaluator().port("n");
    return n && n->is_int() && n->as_int() == 3;
  }));
  give(session, "a", 5.0);

  // The writer truncates the file and writes its first half, which closes the file and wakes the
  // session, pauses, and writes the rest in place without a further wake.
  std::string edited = text + "# summed\n";
  scratch.write("doc.sorv", edited.substr(0, edited.size() / 2));
  session.reload_if_changed();
  for (auto pause : {30ms, 30ms}) {
    turn(session);
    EXPECT_EQ(session.loads(), 1u);
    *now += pause;
  }
  scratch.write("doc.sorv", edited);
  turn(session);
  EXPECT_EQ(session.loads(), 1u);
  *now += 60ms;
  turn(session);
  EXPECT_EQ(session.loads(), 2u);
  EXPECT_EQ(session.source(), edited);
  EXPECT_EQ(session.pending_ports(), std::vector<std::string>{"a"});
  EXPECT_EQ(real_port(session, "a"), 5.0);
  const auto* n = session.evaluator().port("n");
  ASSERT_TRUE(n && n->is_int());
  EXPECT_EQ(n->as_int(), 3);
}

TEST(Session, WaitsForAUsedDocumentToHoldStill) {
  test::Scratch scratch;
  scratch.write("lib.sorv", "twice(x) = 2 * x\n");
  std::string path = scratch.write("doc.sorv", "use \"lib.sorv\" as lib\nmain = lib::twice(3)\n");
  auto now = std::make_shared<vistrel::session::Instant>(std::chrono::steady_clock::now());
  auto opened = Session::new_profiled_planned(
      path, [](Wake) {}, false, {}, {}, [now] { return *now; });
  ASSERT_TRUE(opened) << opened.error();
  Session& session = **opened;

  // The poll finds the first half, which stands still for less than it is waited for.
  std::string edited = "twice(x) = 3 * x\n# thrice, now\n";
  scratch.write("lib.sorv", edited.substr(0, 11));
  for (auto pause : {100ms, 30ms}) {
    *now += pause;
    turn(session);
    EXPECT_EQ(session.loads(), 1u);
  }
  scratch.write("lib.sorv", edited);
  *now += 30ms;
  turn(session);
  EXPECT_EQ(session.loads(), 1u);
  *now += 60ms;
  turn(session);
  EXPECT_EQ(session.loads(), 2u);
  EXPECT_TRUE(session.standing_set(true).empty());
}

// Whether the file is missing from the start or is made in a folder that is not there yet.
TEST(Session, NoticesAUsedDocumentThatAppearsAfterTheLoad) {
  for (std::string_view used : {"lib.sorv", "parts/lib.sorv"}) {
    test::Scratch scratch;
    std::string path =
        scratch.write("doc.sorv", base::format("use \"{}\" as lib\nmain = lib::twice(3)\n", used));
    auto now = std::make_shared<vistrel::session::Instant>(std::chrono::steady_clock::now());
    auto opened = Session::new_profiled_planned(
        path, [](Wake) {}, false, {}, {}, [now] { return *now; });
    ASSERT_TRUE(opened) << opened.error();
    Session& session = **opened;
    ASSERT_FALSE(session.standing_set(true).empty()) << used;

    scratch.write(std::string(used), "twice(x) = 2 * x\n");
    for (auto pause : {100ms, 60ms}) {
      *now += pause;
      turn(session);
    }
    EXPECT_EQ(session.loads(), 2u) << used;
    EXPECT_TRUE(session.standing_set(true).empty()) << used;
  }
}

const sorvel::graph::Symbol& symbol_of(const Session& session, std::string_view name) {
  auto symbols = session.symbols();
  return *std::ranges::find(symbols, name, &sorvel::graph::Symbol::name);
}

/// The display text of the binding, once the walk has computed it.
std::optional<std::string> shown(const Session& session, std::string_view name) {
  const auto* result = session.evaluator().current(symbol_of(session, name).node);
  if (!result || !*result) return std::nullopt;
  return (*result)->fmt();
}

TEST(Session, AReloadKeepsStateAndUnchangedMemosAndReadsChangedFibers) {
  test::Scratch scratch;
  std::string path = scratch.write("doc.sorv",
                                   "state n = 0\n"
                                   "fiber P = (a: Real, b: Real)\n"
                                   "p = P(1.0, 2.0)\n"
                                   "heavy = reduce s := 0 for i in 0..1000 { s + i }\n"
                                   "every none while n < 3 { n <- n + 1 }\n"
                                   "main = [n, heavy, b of p]\n");
  auto session = open(path);
  ASSERT_TRUE(turn_until(*session, [&] { return shown(*session, "main") == "[3, 499500, 2.0]"; }));
  sorvel::graph::NodeId heavy = symbol_of(*session, "heavy").node;
  ASSERT_NE(session->evaluator().peek(heavy), nullptr);

  scratch.write("doc.sorv",
                "state n = 0\n"
                "fiber P = (a: Real, b: Real)\n"
                "p = P(1.0, 2.0)\n"
                "heavy = reduce s := 0 for i in 0..1000 { s + i }\n"
                "every none while n < 3 { n <- n + 1 }\n"
                "main = [n, heavy, a of p]\n");
  take_edit(*session);
  EXPECT_EQ(symbol_of(*session, "heavy").node, heavy);
  EXPECT_NE(session->evaluator().peek(heavy), nullptr);
  EXPECT_TRUE(turn_until(*session, [&] { return shown(*session, "main") == "[3, 499500, 1.0]"; }));

  scratch.write("doc.sorv",
                "state n = 0\n"
                "fiber P = (a: Real, b: Real, c: Real)\n"
                "p = P(1.0, 2.0, 7.0)\n"
                "heavy = reduce s := 0 for i in 0..1000 { s + i }\n"
                "every none while n < 3 { n <- n + 1 }\n"
                "main = [n, heavy, c of p]\n");
  take_edit(*session);
  EXPECT_EQ(session->loads(), 3u);
  EXPECT_TRUE(turn_until(*session, [&] { return shown(*session, "main") == "[3, 499500, 7.0]"; }));
}

TEST(Session, AChangedDataFileIsReadAgainWithoutAReload) {
  test::Scratch scratch;
  scratch.write("t.csv", "x\n1\n2\n");
  std::string path =
      scratch.write("doc.sorv", "t: Map<_, _> = load(\"t.csv\")\nmain = sum(t[\"x\"])\n");
  auto session = open(path);
  ASSERT_TRUE(turn_until(*session, [&] { return shown(*session, "main").has_value(); }));
  std::string before = *shown(*session, "main");
  scratch.write("t.csv", "x\n1\n2\n30\n");
  EXPECT_TRUE(turn_until(*session, [&] {
    auto now = shown(*session, "main");
    return now && *now != before;
  }));
  EXPECT_EQ(session->loads(), 1u);
}

TEST(Session, ProblemsAreLoggedAsTheyComeAndGo) {
  test::Scratch scratch;
  std::string path = scratch.write("doc.sorv", "a = nowhere\nb = elsewhere\nmain = 1\n");
  LogTail first;
  auto session = open(path);
  ASSERT_TRUE(
      turn_until(*session, [&] { return first.has("line 2: undefined symbol `elsewhere`"); }));
  EXPECT_TRUE(first.has("line 1: undefined symbol `nowhere`"));
  EXPECT_EQ(session->held_on(), "line 1: undefined symbol `nowhere`");

  LogTail log;
  scratch.write("doc.sorv", "a = 2\nb = elsewhere\nmain = 1\n");
  take_edit(*session);
  ASSERT_TRUE(turn_until(*session, [&] { return log.has("1 problem stands"); }));
  auto messages = log.messages();
  auto cleared = std::ranges::find(messages, "1 problem cleared");
  EXPECT_LT(cleared, std::ranges::find(messages, "1 problem stands"));
}

// A refused period stands while other problems come and go, and is logged when it first stands.
TEST(Session, EachNewProblemIsLoggedOnce) {
  test::Scratch scratch;
  std::string path =
      scratch.write("doc.sorv",
                    "port k = 1\nport m = 1\nstate t = 0\nevery 1.0 / (m - 1) { t <- t + 1 }\n"
                    "main = [1, 2][k]\n");
  LogTail log;
  auto session = open(path);
  auto count = [&](std::string_view start) {
    std::vector<std::string> all = log.messages();
    return std::ranges::count_if(all, [&](const std::string& m) { return m.starts_with(start); });
  };
  ASSERT_TRUE(turn_until(*session, [&] { return count("agent t: ") > 0; }));
  gesture::Asks asks;
  asks.emplace_back("k", gesture::Ask(gesture::AskCases::Value{sorvel::value::Value::integer(5)}));
  session->apply_controls(asks);
  EXPECT_TRUE(turn_until(*session, [&] { return count("main: ") > 0; }));
  for (int more = 0; more < 20; ++more) turn(*session);
  EXPECT_EQ(count("agent t: "), 1) << base::join(log.messages(), "\n");
  EXPECT_EQ(count("main: "), 1) << base::join(log.messages(), "\n");
}

TEST(Session, ShowsTheFaultThatHidesItsMainAndOtherwiseThatItHasNone) {
  test::Scratch scratch;
  std::string path = scratch.write("doc.sorv", "x = (\nmain = text(\"a\")\n");
  auto session = open(path);
  auto shown = [&] {
    vistrel_paint::scene::SceneNode scene = session->main_scene();
    const auto* text = std::get_if<vistrel_paint::scene::SceneNode::Text>(&scene.form);
    return text ? text->text : "";
  };
  EXPECT_THAT(shown(), testing::StartsWith("× line 1: "));
  scratch.write("doc.sorv", "x = 1\n");
  take_edit(*session);
  EXPECT_THAT(shown(), testing::StartsWith("this document declares no `main`"));
}

TEST(Session, AResetReleasesARunThatAFailedStepHolds) {
  test::Scratch scratch;
  std::string path = scratch.write("doc.sorv",
                                   "state n = 0\n"
                                   "state r = 0\n"
                                   "every none while n < 5 { n <- n + 1, r <- 1 / (2 - n) }\n"
                                   "main = n\n");
  auto session = open(path);
  ASSERT_TRUE(turn_until(*session, [&] { return session->held_on().has_value(); }));
  EXPECT_TRUE(session->state_dirty());
  session->reset_state();
  EXPECT_FALSE(session->held_on().has_value());
  EXPECT_EQ(session->written_state(), std::vector<std::string>{});
  const auto* n = session->evaluator().port("n");
  ASSERT_TRUE(n && n->is_int());
  EXPECT_EQ(n->as_int(), 0);
}

TEST(Session, AFigureSlowerThanItsUpdatesStillChanges) {
  test::Scratch scratch;
  std::string path = scratch.write("doc.sorv",
                                   "state n = 0\n"
                                   "every none { n <- n + 1 }\n"
                                   "slow = sum(for i in 0..2000000 { sin(1.0 * i + n) })\n"
                                   "main = text(f\"{n} {slow}\")\n");
  auto session = open(path);
  std::set<std::string> seen;
  for (auto deadline = std::chrono::steady_clock::now() + 30s;
       std::chrono::steady_clock::now() < deadline && seen.size() < 4;
       std::this_thread::sleep_for(5ms)) {
    session->poll_watches();
    session->pump();
    session->run_agents();
    auto scene = session->main_scene();
    session->pump();
    if (const auto* text = std::get_if<vistrel_paint::scene::SceneNode::Text>(&scene.form)) {
      if (!text->text.empty()) seen.insert(text->text);
    }
  }
  EXPECT_GE(seen.size(), 4u);
}

TEST(Session, TracesItsWalksUntilAFrameIsShown) {
  test::Scratch scratch;
  std::string path = scratch.write("doc.sorv", "port k = 2\nmain = k * 3\n");
  LogTail quiet;
  auto traced = [&](auto act) {
    setenv("SORVEL_TRACE", "", 1);
    sorvel::trace::start();
    testing::internal::CaptureStderr();
    act();
    std::string err = testing::internal::GetCapturedStderr();
    unsetenv("SORVEL_TRACE");
    sorvel::trace::start();
    return err;
  };
  std::unique_ptr<Session> session;
  EXPECT_THAT(
      traced([&] {
        session = open(path);
        EXPECT_TRUE(turn_until(*session, [&] { return shown(*session, "main") == "6"; }));
      }),
      testing::ContainsRegex("· +walk dispatched\n(.*\n)*.* ms +[0-9.]+ ms  walk landing\n"));
  sorvel::trace::presented();
  EXPECT_EQ(traced([&] {
              give(*session, "k", 3.0);
              EXPECT_TRUE(turn_until(*session, [&] { return shown(*session, "main") == "9.0"; }));
            }),
            "");
}

TEST(Session, AReloadDuringARunKeepsItsState) {
  test::Scratch scratch;
  std::string text = test::contents(test::source_path("tests/support/wave.sorv"));
  std::string path = scratch.write("doc.sorv", text);
  auto session = open(path);
  give(*session, "speed", 2.5);
  session->flush();
  text = scratch.read("doc.sorv");
  ASSERT_TRUE(turn_until(*session, [&] { return real_port(*session, "t") > 0.2; }));
  double before = *real_port(*session, "t");
  scratch.write("doc.sorv", base::replace_all(text, "width: 2.0", "width: 4.0"));
  take_edit(*session);
  EXPECT_GE(real_port(*session, "t"), before);
  for (int step = 0; step < 20; ++step) {
    turn(*session);
    std::this_thread::sleep_for(5ms);
    EXPECT_GE(real_port(*session, "t"), before);
  }
}

TEST(Session, ReloadsWhileItsUpdatesStep) {
  test::Scratch scratch;
  std::string text = "state n = 0\nevery none { n <- n + 1 }\nmain = n\n";
  std::string path = scratch.write("doc.sorv", text);
  auto session = open(path);
  for (int reload = 0; reload < 20; ++reload) {
    turn(*session);
    scratch.write("doc.sorv", text + (reload % 2 == 0 ? "# again\n" : ""));
    take_edit(*session);
  }
  ASSERT_TRUE(turn_until(*session, [&] {
    const auto* n = session->evaluator().port("n");
    return n && n->is_int() && n->as_int() > 20;
  }));
  EXPECT_EQ(session->loads(), 21u);
}

/// The display channel of the first cloud of a 3D canvas.
vistrel_paint::mesh::ChannelRef cloud_channel(const vistrel_paint::scene::SceneNode& scene) {
  const auto* canvas = std::get_if<vistrel_paint::scene::SceneNode::Canvas3D>(&scene.form);
  if (!canvas || canvas->elems.empty()) return nullptr;
  const auto* cloud = std::get_if<vistrel_paint::scene::SceneCloud>(&canvas->elems.front());
  return cloud ? cloud->display : nullptr;
}

TEST(Session, GivesTheDisplayOneChannelWhileItsInputsStand) {
  test::Scratch scratch;
  std::string path = scratch.write(
      "doc.sorv",
      "use std::*\n"
      "port phase = 0.0\n"
      "at = for i in 0..200 { vec(cos(0.1 * i), sin(0.1 * i), 0.01 * i) }\n"
      "colours = for i in 0..200 { rgb(0.5 + 0.5 * sin(0.1 * i + phase), 0.5, 0.8) }\n"
      "main = canvas3d { points(at) : { color: colours } }\n");
  auto session = open(path);
  vistrel_paint::mesh::ChannelRef first;
  ASSERT_TRUE(turn_until(*session, [&] { return (first = cloud_channel(session->main_scene())); }));
  EXPECT_EQ(cloud_channel(session->main_scene()), first);

  give(*session, "phase", 1.0);
  vistrel_paint::mesh::ChannelRef moved;
  ASSERT_TRUE(turn_until(*session, [&] {
    moved = cloud_channel(session->main_scene());
    return moved && moved != first;
  }));

  LogTail log;
  moved->failure->state("the device lost the channel");
  EXPECT_EQ(cloud_channel(session->main_scene()), nullptr);
  EXPECT_TRUE(log.has("the device lost the channel"));
  auto warnings = Session::problems(session->standing_set(true));
  EXPECT_NE(std::ranges::find(warnings, "the device lost the channel"), warnings.end());
}

/// Whether the evaluator left the colours of the scene's first cloud to the display.
bool colors_deferred(const vistrel_paint::scene::SceneNode& scene) {
  const auto* canvas = std::get_if<vistrel_paint::scene::SceneNode::Canvas3D>(&scene.form);
  if (!canvas || canvas->elems.empty()) return false;
  const auto* cloud = std::get_if<vistrel_paint::scene::SceneCloud>(&canvas->elems.front());
  return cloud && std::holds_alternative<sorvel::value::Deferred>(cloud->color);
}

/// The pixels of the scene that are mostly red, and those that are mostly blue.
std::pair<std::size_t, std::size_t> red_and_blue(const vistrel_paint::scene::SceneNode& scene) {
  auto fonts = vistrel_paint::fonts::font_context();
  EXPECT_TRUE(fonts) << fonts.error();
  auto gpu = vistrel::offscreen::Gpu::headless();
  auto picture = gpu.render_tree(*fonts, scene, {{320, 200}});
  EXPECT_TRUE(picture) << picture.error();
  std::pair<std::size_t, std::size_t> counts;
  for (std::uint32_t pixel : picture ? picture->pixels : std::vector<std::uint32_t>{}) {
    int red = pixel & 0xff, green = (pixel >> 8) & 0xff, blue = (pixel >> 16) & 0xff;
    counts.first += red > 150 && green < 100 && blue < 100;
    counts.second += blue > 150 && red < 100 && green < 120;
  }
  return counts;
}

/// A cloud whose first half is red and whose second is blue.
constexpr std::string_view red_and_blue_cloud =
    "use std::*\n"
    "at = for i in 0..400 { vec(0.05 * mod(i, 20), 0.05 * div(i, 20), 0.0) }\n"
    "colours = for i in 0..400 { if i < 200 then rgb(1.0, 0.1, 0.1) else rgb(0.1, 0.2, 1.0) }\n"
    "main = canvas3d { points(at) : { color: colours, size: 12.0 } }\n";

TEST(Session, LeavesACloudsColoursToTheDeviceAndTakesThemBackOnAFailure) {
  test::Scratch scratch;
  std::string path = scratch.write("doc.sorv", std::string(red_and_blue_cloud));
  LogTail log;
  auto session = open(path);
  vistrel_paint::scene::SceneNode scene;
  ASSERT_TRUE(turn_until(*session, [&] {
    scene = session->main_scene();
    return colors_deferred(scene) && cloud_channel(scene);
  }));
  EXPECT_TRUE(
      log.has("a cloud's color channel is the display's to compute — 400 point(s) over 1 "
              "view(s), and no expansion enters a commit"));
  auto [red, blue] = red_and_blue(scene);
  EXPECT_GT(red, 500u);
  EXPECT_GT(blue, 500u);

  // The cloud of the text before an edit stays in the graph, but reads the channel no more.
  LogTail edited;
  scratch.write("doc.sorv", base::replace_all(scratch.read("doc.sorv"), "12.0", "10.0"));
  take_edit(*session);
  ASSERT_TRUE(turn_until(*session, [&] {
    scene = session->main_scene();
    return colors_deferred(scene) && cloud_channel(scene);
  }));
  EXPECT_TRUE(
      edited.has("a cloud's color channel is the display's to compute — 400 point(s) over 1 "
                 "view(s), and no expansion enters a commit"))
      << base::join(edited.messages(), "\n");

  cloud_channel(scene)->failure->state("the device lost the channel");
  ASSERT_TRUE(turn_until(*session, [&] {
    scene = session->main_scene();
    return !colors_deferred(scene) && !cloud_channel(scene);
  }));
  EXPECT_TRUE(log.has("the device lost the channel"));
  std::tie(red, blue) = red_and_blue(scene);
  EXPECT_GT(red, 500u);
  EXPECT_GT(blue, 500u);
}

TEST(Session, CountsTheViewsAndTheExpressionsThatReadAChannel) {
  test::Scratch scratch;
  std::string path =
      scratch.write("doc.sorv",
                    "use std::*\n"
                    "at = for i in 0..100 { vec(0.01 * i, 0.0, 0.0) }\n"
                    "colours = for i in 0..100 { rgb(0.01 * i, 0.5, 0.5) }\n"
                    "first = colours[0]\n"
                    "main = block { canvas3d { points(at) : { color: colours } },\n"
                    "               canvas3d { points(at) : { color: colours, size: 3.0 } } }\n");
  LogTail log;
  auto session = open(path);
  std::string_view custody =
      "a cloud's color channel is the display's to compute — 100 point(s) over 2 view(s), and no "
      "expansion enters a commit";
  ASSERT_TRUE(turn_until(*session, [&] { return log.has(custody); }))
      << base::join(log.messages(), "\n");
  EXPECT_TRUE(
      log.has("a cloud's color channel runs on the device — 0 input(s) resident beside the points, "
              "0 riding the commit, serving 2 views from the one computation, and the 1 "
              "expression(s) that read the value take the evaluator's f64 realization on demand"));
}

TEST(Session, RefusesOverridesThatDoNotName) {
  test::Scratch scratch;
  std::string path =
      scratch.write("doc.sorv", "port a = 1.0\nport b = \"x\"\nstate s = 0\nmain = a\n");
  struct Case {
    std::string word;
    std::string refusal;
  };
  for (const Case& c : std::vector<Case>{
           {"a", "`--set a`: a port override must be `--set name=value`"},
           {"c=1", "`c` is not a port — this document declares `a`, `b`, `s`"},
           {"a=1 +", ""},
       }) {
    auto session = open(path);
    std::vector<std::string> words{c.word};
    Result<> set = session->set_ports(words);
    ASSERT_FALSE(set) << c.word;
    if (!c.refusal.empty()) {
      EXPECT_EQ(set.error(), c.refusal);
    }
  }

  auto session = open(path);
  std::vector<std::string> words{" a = 2 * 3 ", "b= hello there", "s=4"};
  ASSERT_TRUE(session->set_ports(words));
  EXPECT_EQ(session->pending_ports(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(session->evaluator().port("b")->fmt(), "\"hello there\"");
  // An Int given to a port whose initial is a Real is saved as the Real that the port holds.
  session->flush();
  EXPECT_EQ(scratch.read("doc.sorv"),
            "port a = 6.0\nport b = \"hello there\"\nstate s = 0\nmain = a\n");

  // A value that seeding refuses stands as a problem, and a save would not write it.
  std::string typed = scratch.write("typed.sorv", "port k: Int = 1\nmain = k\n");
  auto refused = open(typed);
  std::vector<std::string> real{"k=1.5"};
  ASSERT_TRUE(refused->set_ports(real));
  EXPECT_TRUE(refused->pending_ports().empty());
  EXPECT_FALSE(refused->standing_set(false).empty());
}

TEST(Session, CarriesAnEditedPlanThroughWithoutPendingRewrites) {
  test::Scratch scratch;
  std::string path = scratch.write("doc.sorv", "port k = 1.0\nport j = 1.0\nmain = k + j\n");
  std::vector<std::string> plans{scratch.write("plan.json", R"({"ports": {"k": 2, "j": 5}})")};
  auto opened = Session::new_profiled_planned(path, [](Wake) {}, false, plans, {});
  ASSERT_TRUE(opened) << opened.error();
  Session& session = **opened;
  EXPECT_EQ(real_port(session, "k"), 2.0);

  LogTail log;
  scratch.write("plan.json", R"({"strategy": {"engine": "interpret", "precision": "f32"},
                                 "ports": {"k": 3, "j": 5, "nope": 1}})");
  session.reload_if_changed();
  ASSERT_TRUE(turn_until(session, [&] { return log.has("plan: k written"); }));
  EXPECT_TRUE(log.has("plan: engine \"interpret\", floor f32"));
  EXPECT_TRUE(log.has("plan: `ports.nope` is not a port of this document"));
  EXPECT_FALSE(log.has("plan: j written"));
  EXPECT_EQ(session.evaluator().port("k")->fmt(), "3.0");
  EXPECT_TRUE(session.pending_ports().empty());

  LogTail unchanged;
  scratch.write("plan.json", R"({"ports": {"k": 3, "j": 5}, "strategy": {"engine": "interpret",
                                 "precision": "f32"}})");
  session.reload_if_changed();
  for (int i = 0; i < 40; ++i, std::this_thread::sleep_for(5ms)) turn(session);
  EXPECT_TRUE(std::ranges::none_of(unchanged.messages(), [](const std::string& message) {
    return message.starts_with("plan:");
  }));
}

TEST(Session, RefusesToOpenWhatCannotBeRead) {
  test::Scratch scratch;
  auto missing =
      Session::new_profiled_planned(scratch.path("none.sorv"), [](Wake) {}, false, {}, {});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("file not found")) << missing.error();

  std::string path = scratch.write("doc.sorv", "main = 1\n");
  std::vector<std::string> strategy{"precision=f16"};
  EXPECT_FALSE(Session::new_profiled_planned(
      path, [](Wake) {}, false, {}, strategy));
}

}  // namespace

/// Faces in a plane, which take their colours from a palette by an index: red, blue, red, blue.
constexpr std::string_view indexed_faces =
    "use std::*\n"
    "palette = [rgb(1.0, 0.0, 0.0), rgb(0.0, 0.0, 1.0)]\n"
    "index = for i in 0..4 { mod(i, 2) }\n"
    "at = vec([0.0, 1.0, 0.0, 1.0, 0.0, 1.0], [0.0, 0.0, 0.5, 0.5, 1.0, 1.0])\n"
    "main = canvas2d([0.0, 1.0], [0.0, 1.0]) {\n"
    "  faces(at, [0, 1, 2, 1, 3, 2, 2, 3, 4, 3, 5, 4]) : { color: for i in 0..4 { "
    "palette[index[i]] } "
    "}\n"
    "}\n";

vistrel_paint::scene::SceneMesh* first_mesh(vistrel_paint::scene::SceneNode& scene) {
  auto* canvas = std::get_if<vistrel_paint::scene::SceneNode::Canvas2D>(&scene.form);
  if (!canvas || canvas->elems.empty()) return nullptr;
  return std::get_if<vistrel_paint::scene::SceneMesh>(&canvas->elems.front());
}

/// The scene of `main` once its first mesh has a display channel.
vistrel_paint::scene::SceneNode with_mesh_channel(Session& session) {
  vistrel_paint::scene::SceneNode scene;
  EXPECT_TRUE(turn_until(session, [&] {
    scene = session.main_scene();
    const vistrel_paint::scene::SceneMesh* mesh = first_mesh(scene);
    return mesh && mesh->display;
  }));
  return scene;
}

void break_shader(vistrel_paint::mesh::Channel& channel) {
  auto module = std::make_shared<sorvel::kernel::wgsl::Module>(*channel.module);
  module->text += "\nfn (";
  channel.module = std::move(module);
}

/// The scene with its first mesh's channel changed by `change`.
template <class Change>
vistrel_paint::scene::SceneNode changed_channel(vistrel_paint::scene::SceneNode scene,
                                                const Change& change) {
  vistrel_paint::scene::SceneMesh& mesh = *first_mesh(scene);
  auto channel = std::make_shared<vistrel_paint::mesh::Channel>(*mesh.display);
  change(*channel);
  mesh.display = std::move(channel);
  return scene;
}

/// The pixels of each scene, drawn one after the other as the frames of one window.
std::vector<std::vector<std::uint32_t>> frames_of(
    std::initializer_list<const vistrel_paint::scene::SceneNode*> scenes) {
  auto fonts = vistrel_paint::fonts::font_context();
  EXPECT_TRUE(fonts) << fonts.error();
  auto gpu = vistrel::offscreen::Gpu::headless();
  std::vector<std::vector<std::uint32_t>> frames;
  for (const vistrel_paint::scene::SceneNode* scene : scenes) {
    auto picture = gpu.render_tree(*fonts, *scene, {{160, 100}});
    EXPECT_TRUE(picture) << picture.error();
    frames.push_back(picture ? picture->pixels : std::vector<std::uint32_t>{});
  }
  return frames;
}

/// How many pixels are each of red, green and blue.
std::array<std::size_t, 3> primaries(std::span<const std::uint32_t> pixels) {
  std::array<std::size_t, 3> counts{};
  for (std::uint32_t pixel : pixels) {
    for (std::size_t primary = 0; primary < 3; ++primary) {
      counts[primary] += (pixel & 0xFFFFFF) == 0xFFu << (8 * primary);
    }
  }
  return counts;
}

TEST(Session, DrawsAMeshInTheColoursThatItsChannelComputesOnTheDevice) {
  test::Scratch scratch;
  auto session = open(scratch.write("doc.sorv", std::string(indexed_faces)));
  vistrel_paint::scene::SceneNode scene = with_mesh_channel(*session);
  auto own_colors = scene;
  first_mesh(own_colors)->display = nullptr;
  // Where the palette's red becomes green on the device alone, only the device can have drawn it;
  // then the index alone changes, and the palette stays on the device as the frame before left it.
  auto greened = changed_channel(scene, [](vistrel_paint::mesh::Channel& channel) {
    auto color = std::ranges::find_if(
        channel.inputs, [](const auto& input) { return input.second.type_name() == "Color"; });
    ASSERT_NE(color, channel.inputs.end());
    color->second = sorvel::value::Value::color(0.0, 1.0, 0.0);
  });
  auto reddened = changed_channel(scene, [](vistrel_paint::mesh::Channel& channel) {
    auto index = std::ranges::find_if(channel.inputs, [](const auto& input) {
      return input.second.type_name().starts_with("Array<Int");
    });
    ASSERT_NE(index, channel.inputs.end());
    index->second = sorvel::value::Value::array(sorvel::value::ArrayData::ints({0, 0, 0, 0}));
  });
  const auto frames = frames_of({&own_colors, &scene, &greened, &reddened, &scene});
  EXPECT_EQ(frames[1], frames[0]);
  const auto [red, green, blue] = primaries(frames[1]);
  EXPECT_GT(red, 1000u);
  EXPECT_EQ(green, 0u);
  EXPECT_GT(blue, 1000u);
  EXPECT_EQ(primaries(frames[2]), (std::array{std::size_t{0}, red, blue}));
  EXPECT_EQ(primaries(frames[3]), (std::array{red + blue, std::size_t{0}, std::size_t{0}}));
  EXPECT_EQ(frames[4], frames[1]);
}

TEST(Session, AChannelThatFailsOnTheDeviceSaysSoOnceAndLeavesTheColoursToTheCpu) {
  test::Scratch scratch;
  auto session = open(scratch.write("doc.sorv", std::string(indexed_faces)));
  vistrel_paint::scene::SceneNode scene = with_mesh_channel(*session);
  first_mesh(scene)->display = nullptr;
  const std::vector<std::uint32_t> own_colors = frames_of({&scene}).front();
  scene = with_mesh_channel(*session);

  using Change = std::function<void(vistrel_paint::mesh::Channel&)>;
  const std::pair<Change, std::string> cases[] = {
      {break_shader, "the shader did not compile — .*"},
      // The palette has no colour 5.
      {[](vistrel_paint::mesh::Channel& channel) {
         auto index = std::ranges::find_if(channel.inputs, [](const auto& input) {
           return input.second.type_name().starts_with("Array<Int");
         });
         ASSERT_NE(index, channel.inputs.end());
         index->second = sorvel::value::Value::array(sorvel::value::ArrayData::ints({0, 5, 0, 5}));
       },
       "the launch failed — .* at site ordinal 1 \\(2 failing site\\(s\\) seen\\)"},
  };
  for (const auto& [change, inner] : cases) {
    LogTail log;
    auto failing = changed_channel(scene, change);
    EXPECT_EQ(frames_of({&failing, &failing, &failing}).back(), own_colors) << inner;
    const std::vector<std::string> messages = log.messages();
    EXPECT_THAT(messages, testing::Contains(testing::MatchesRegex(
                              "channel `channel[0-9]+`: " + inner + "; the CPU colors stand")));
    EXPECT_EQ(
        std::ranges::count_if(
            messages, [](const std::string& message) { return message.starts_with("channel `"); }),
        1)
        << base::join(messages, "\n");
  }
}

TEST(Session, AFailedChannelOfACloudWithoutColoursOfItsOwnGoesBackToTheSession) {
  test::Scratch scratch;
  std::string path = scratch.write("doc.sorv", std::string(red_and_blue_cloud));
  auto session = open(path);
  vistrel_paint::scene::SceneNode scene;
  ASSERT_TRUE(turn_until(*session, [&] {
    scene = session->main_scene();
    return colors_deferred(scene) && cloud_channel(scene);
  }));
  auto& cloud = std::get<vistrel_paint::scene::SceneCloud>(
      std::get<vistrel_paint::scene::SceneNode::Canvas3D>(scene.form).elems.front());
  auto channel = std::make_shared<vistrel_paint::mesh::Channel>(*cloud.display);
  break_shader(*channel);
  cloud.display = channel;

  LogTail log;
  EXPECT_EQ(red_and_blue(scene), (std::pair<std::size_t, std::size_t>{0, 0}));
  std::vector<std::string> messages = log.messages();
  const auto reported = std::ranges::find_if(
      messages, [](const std::string& message) { return message.starts_with("channel `"); });
  ASSERT_NE(reported, messages.end()) << base::join(messages, "\n");
  EXPECT_THAT(*reported,
              testing::MatchesRegex("channel `channel[0-9]+`: the shader did not compile — .*; the "
                                    "element's colors are the display's to compute and stand "
                                    "nowhere else, so the next build computes them on the CPU"));

  // The failure is in the record that the channel shares with the session, which takes it back.
  ASSERT_TRUE(turn_until(*session, [&] {
    scene = session->main_scene();
    return !colors_deferred(scene) && !cloud_channel(scene);
  }));
  auto warnings = Session::problems(session->standing_set(true));
  EXPECT_THAT(warnings, testing::Contains(*reported));
  auto [red, blue] = red_and_blue(scene);
  EXPECT_GT(red, 500u);
  EXPECT_GT(blue, 500u);
}
