#include "vistrel/timing.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <utility>

#include "base/format.h"
#include "vistrel/log.h"

namespace vistrel::timing {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::nanoseconds;

constexpr std::uint32_t frames_per_summary = 120;

struct Tally {
  nanoseconds total{};
  std::uint32_t runs = 0;
};

/// Since the last summary.
struct Stats {
  nanoseconds upload_since_frame{};
  std::array<Tally, 4> tallies{};  ///< By phase.
  Clock::time_point since{};       ///< When the first of `frames` was counted.
  std::uint32_t frames = 0;

  void add(Phase phase, nanoseconds duration) {
    Tally& tally = tallies[std::to_underlying(phase)];
    tally.total += duration;
    ++tally.runs;
    if (phase == Phase::Upload) upload_since_frame += duration;
  }

  std::string cost(Phase phase) const {
    const Tally& tally = tallies[std::to_underlying(phase)];
    double milliseconds = std::chrono::duration<double, std::milli>(tally.total).count();
    return base::format("{:.2f}ms/frame ({} runs)", milliseconds / frames, tally.runs);
  }

  std::string summary() const {
    double seconds = std::chrono::duration<double>(Clock::now() - since).count();
    return base::format(
        "--time: {} frames in {:.2f}s ({:.1f}/s) — evaluate {}, materialize {}, upload {}, draw {}",
        frames, seconds, frames / std::max(seconds, 1e-9), cost(Phase::Evaluate),
        cost(Phase::Materialize), cost(Phase::Upload), cost(Phase::Draw));
  }
};

std::atomic<bool> on = false;
std::mutex mutex;
Stats stats;

}  // namespace

void enable() { on = true; }

void add(Phase phase, nanoseconds duration) {
  if (!on) return;
  std::scoped_lock lock(mutex);
  stats.add(phase, duration);
}

void frame(nanoseconds duration) {
  if (!on) return;
  std::scoped_lock lock(mutex);
  nanoseconds uploads = std::exchange(stats.upload_since_frame, {});
  stats.add(Phase::Draw, std::max(duration - uploads, nanoseconds{}));
  if (stats.frames++ == 0) stats.since = Clock::now();
  if (stats.frames < frames_per_summary) return;
  log::record(log::Level::Info, stats.summary());
  stats = {};
}

}  // namespace vistrel::timing
