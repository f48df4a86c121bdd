// A document in a window with its frames timed, as `sorvel view --time` shows it. Each summary of
// the timing goes to standard output as it is logged, with the updates' firings since the start:
//
//     window_frames DOCUMENT [NAME=VALUE...]
//
// It runs until it is killed or the window is closed.
#include <cstdio>
#include <string>
#include <vector>

#include "vistrel/log.h"
#include "vistrel/timing.h"
#include "vistrel/window/run.h"

namespace {

class Printer final : public vistrel::window::Reporter {
 public:
  bool profile() override { return false; }

  std::optional<vistrel::session::Instant> refresh(
      const vistrel::session::Session& session) override {
    std::vector<std::string> summaries;
    {
      auto log = vistrel::log::shared();
      for (const vistrel::log::Record& record : log->records) {
        if (record.seq >= seen_ && record.message.starts_with("--time:")) {
          summaries.push_back(record.message);
        }
      }
      seen_ = log->newest();
    }
    std::uint64_t firings = 0;
    for (const auto& batch : session.batches()) firings += batch.runs;
    for (const std::string& summary : summaries) {
      std::printf("%s — %llu firings in %.3fs\n", summary.c_str(),
                  static_cast<unsigned long long>(firings), session.elapsed());
    }
    std::fflush(stdout);
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
  }

  void finish() override {}

 private:
  std::uint64_t seen_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: window_frames DOCUMENT [NAME=VALUE...]\n");
    return 2;
  }
  vistrel::timing::enable();
  vistrel::log::set_stderr_mirror(false);
  std::vector<std::string> set(argv + 2, argv + argc);
  Result<> ran = vistrel::window::run_reported(argv[1], set, {}, {}, std::make_unique<Printer>());
  std::fprintf(stderr, "window_frames: %s\n", ran.error().c_str());
  return 1;
}
