#include "vistrel/session/data_watches.h"

#include <algorithm>

#include "base/format.h"
#include "vistrel/log.h"

namespace vistrel::session {
namespace {

constexpr std::chrono::milliseconds poll_interval(100);

}  // namespace

void DataWatches::follow(std::span<const sorvel::graph::LoadDecl> loads, Instant now) {
  std::vector<WatchedFile> files;
  for (const sorvel::graph::LoadDecl& load : loads) {
    auto found = std::ranges::find_if(files_, [&](const WatchedFile& file) {
      return file.path == load.path && file.port == load.port;
    });
    if (found != files_.end()) {
      files.push_back({load.path, load.port, now, found->fingerprint, found->changes});
    } else {
      files.push_back({load.path, load.port, now, platform::os::fingerprint(load.path)});
    }
  }
  files_ = std::move(files);
}

void DataWatches::poll(Instant now, Evaluator& evaluator) {
  for (WatchedFile& file : files_) {
    if (now < file.next_check) continue;
    file.next_check = now + poll_interval;
    std::optional<platform::os::Fingerprint> fingerprint = platform::os::fingerprint(file.path);
    if (fingerprint == file.fingerprint) continue;
    file.fingerprint = fingerprint;
    ++file.changes;
    double next = 1.0;
    if (const Value* held = evaluator.port(file.port)) {
      if (held->is_real()) next = held->as_real() + 1.0;
      if (held->is_int()) next = static_cast<double>(held->as_int()) + 1.0;
    }
    if (Result<> committed = evaluator.commit({{file.port, Value::real(next)}}); !committed) {
      log::record(log::Level::Error,
                  base::format("watcher on `{}`: {}", file.port, committed.error()));
    }
  }
}

std::optional<Instant> DataWatches::next_due() const {
  auto earliest = std::ranges::min_element(files_, {}, &WatchedFile::next_check);
  return earliest == files_.end() ? std::nullopt : std::optional(earliest->next_check);
}

}  // namespace vistrel::session
