// Following the files: the document and the plans by the system's watch, the used documents and the
// data files by polling their fingerprints.
#include <algorithm>
#include <filesystem>

#include "base/format.h"
#include "platform/os/file.h"
#include "sorvel-eval/plan/read.h"
#include "sorvel-jit/host.h"
#include "vistrel/session/session.h"

namespace vistrel::session {
namespace {

constexpr std::chrono::milliseconds poll_interval(100);

/// How long the document and the plans must hold still before they are read: long enough for an
/// editor that writes in place, short beside a person's wait for a save to show.
constexpr std::chrono::milliseconds settle(50);

}  // namespace

Result<> Session::watch_files(std::span<const std::string> paths) {
  std::vector<std::string> names, directories;
  for (const std::string& path : paths) {
    std::filesystem::path file(path);
    if (!file.has_filename()) continue;
    names.push_back(file.filename());
    // A path with no directory lies in the working one.
    directories.push_back(file.has_parent_path() ? file.parent_path().string() : ".");
  }
  std::ranges::sort(directories);
  directories.erase(std::ranges::unique(directories).begin(), directories.end());
  auto changed = [names, waker = waker_](std::optional<std::string_view> name) {
    if (!name || std::ranges::find(names, *name) != names.end()) (*waker)(Wake::Files);
  };
  watcher_ = TRY(platform::os::DirectoryWatch::start(directories, std::move(changed)));
  return {};
}

std::vector<std::optional<platform::os::Fingerprint>> Session::file_prints() const {
  std::vector prints{platform::os::fingerprint(context_.path)};
  for (const std::string& path : plan_paths_) prints.push_back(platform::os::fingerprint(path));
  for (const auto& [path, loaded] : used_documents_) {
    prints.push_back(platform::os::fingerprint(path));
  }
  return prints;
}

bool Session::used_documents_changed() const {
  return std::ranges::any_of(used_documents_, [](const auto& used) {
    return platform::os::fingerprint(used.first) != used.second;
  });
}

void Session::poll_watches() {
  Instant now = context_.clock();
  if (!used_documents_.empty() && now >= next_poll_) {
    next_poll_ = now + poll_interval;
    // A used document gets the same wait as the document, as an editor may write it in place.
    if (!read_due_ && used_documents_changed()) reload_if_changed();
  }
  if (read_due_ && now >= *read_due_) {
    if (auto prints = file_prints(); prints != looked_) {
      looked_ = std::move(prints);
      read_due_ = now + settle;
    } else {
      read_files();
    }
  }
  for (WatchRt& watch : watches_) {
    if (now < watch.next_check) continue;
    watch.next_check = now + poll_interval;
    std::optional<platform::os::Fingerprint> fingerprint = platform::os::fingerprint(watch.path);
    if (fingerprint == watch.fingerprint) continue;
    watch.fingerprint = fingerprint;
    ++watch.changes;
    double next = 1.0;
    if (const Value* held = context_.evaluator.port(watch.port)) {
      if (held->is_real()) next = held->as_real() + 1.0;
      if (held->is_int()) next = static_cast<double>(held->as_int()) + 1.0;
    }
    if (Result<> committed = context_.evaluator.commit({{watch.port, Value::real(next)}});
        !committed) {
      log::record(log::Level::Error,
                  base::format("watcher on `{}`: {}", watch.port, committed.error()));
    }
  }
  absorb(true);
}

void Session::reload_if_changed() {
  looked_ = file_prints();
  read_due_ = context_.clock() + settle;
}

bool Session::read_files() {
  Result<std::string> text = platform::os::read_text(context_.path);
  // A text that changed while it was read may be half written.
  if (auto prints = file_prints(); prints != looked_) {
    looked_ = std::move(prints);
    read_due_ = context_.clock() + settle;
    return false;
  }
  read_due_.reset();
  if (!text) {
    log::record(log::Level::Error, base::format("read error: {}", text.error()));
  } else if (*text != context_.source || used_documents_changed()) {
    load(*std::move(text));
  }
  reload_plans_if_changed();
  return true;
}

void Session::reload_plans_if_changed() {
  if (plan_paths_.empty()) return;
  std::vector<std::string> texts;
  for (const std::string& path : plan_paths_) {
    texts.push_back(platform::os::read_text(path).value_or(""));
  }
  if (texts == plan_texts_) return;
  plan_texts_ = std::move(texts);
  auto refuse = [](const std::string& why) {
    log::record(log::Level::Warn,
                base::format("the plan did not read, and the words in force stand — {}", why));
  };
  Result<sorvel_eval::plan::Plan> read = sorvel_eval::plan::read(plan_paths_);
  if (!read) return refuse(read.error());
  auto merged = sorvel_eval::plan::Plan::merge(*read, strategy_plan_);
  auto width = sorvel_jit::host::run_width(merged.precision ? std::optional(merged.precision->value)
                                                            : std::nullopt);
  if (!width) return refuse(width.error());
  file_plan_ = *std::move(read);
  apply_plan(std::move(merged));
}

}  // namespace vistrel::session
