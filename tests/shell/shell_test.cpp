#include "platform/shell/shell.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <csignal>
#include <thread>

#include "platform/gpu/device.h"
#include "tests/support/virtual_display.h"
#include "tests/support/vulkan_validation.h"

namespace platform::shell {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;

Shell::Instant now() { return std::chrono::steady_clock::now(); }

TEST(NoDisplay, IsASentence) {
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  EXPECT_THAT(open_shell().error(),
              testing::StartsWith("a window needs an X11 or Wayland display"));
}

class Desktop : public testing::Test {
 protected:
  /// The events up to the one described as `last`, without those that only concern the desktop.
  std::vector<std::string> events_until(const std::string& last) {
    std::vector<std::string> seen;
    const Shell::Instant deadline = now() + 30s;
    while (std::find(seen.begin(), seen.end(), last) == seen.end() && now() < deadline) {
      for (const Event& event : shell_->wait(deadline)) {
        const std::string text = describe(event);
        if (text == last || (text != "exposed" && !text.starts_with("focus"))) seen.push_back(text);
      }
    }
    return seen;
  }

  void SetUp() override {
    display_.xdotool({"mousemove", "5", "5", "key", "Escape"});
    ASSERT_THAT(events_until("key escape"), testing::Contains("key escape"));
  }

  test::VirtualDisplay display_;
  std::unique_ptr<Shell> shell_ = open_shell().value();
  std::unique_ptr<Window> window_ = shell_->create_window("a test", {320, 200}).value();
  std::string id_ = display_.take_window("a test");
};

TEST_F(Desktop, ReportsEachKeyOnce) {
  display_.xdotool({"key", "l", "L", "space", "F5", "shift+Tab", "Prior", "Return"});
  EXPECT_THAT(events_until("key enter"),
              ElementsAre("key l", "key L with shift", "key space", "key tab with shift",
                          "key page up", "key enter"));
}

TEST_F(Desktop, ReportsThePointer) {
  window_->set_cursor(Cursor::Hand);
  display_.xdotool(
      {"mousemove", "30", "40", "click", "3", "click", "1", "click", "4", "click", "5"});
  EXPECT_THAT(events_until("wheel -1"), ElementsAre("pointer at 30, 40", "button pressed",
                                                    "button released", "wheel 1", "wheel -1"));
  display_.xdotool({"mousemove", "900", "700"});
  EXPECT_THAT(events_until("pointer left"), testing::Contains("pointer left"));
}

TEST_F(Desktop, OneClickIsOneCloseRequest) {
  display_.request_close(id_);
  display_.xdotool({"key", "End"});
  EXPECT_THAT(events_until("key end"), ElementsAre("close requested", "key end"));
}

TEST_F(Desktop, WaitsForADeadlineOrAWake) {
  const Shell::Instant deadline = now() + 20500us;
  while (!shell_->wait(deadline).empty()) continue;
  EXPECT_GE(now(), deadline);

  for (int i = 0; i < 100'000; ++i) shell_->wake(i % 2);
  EXPECT_THAT(events_until("woken 1"), ElementsAre("woken 0", "woken 1"));

  const std::jthread worker([&] {
    std::this_thread::sleep_for(20ms);
    shell_->wake(1);
  });
  EXPECT_EQ(describe(shell_->wait(std::nullopt).at(0)), "woken 1");
}

TEST_F(Desktop, IsTheOnlyShellAndLeavesSignalsAlone) {
  EXPECT_FALSE(open_shell());
  struct sigaction action;
  sigaction(SIGTERM, nullptr, &action);
  EXPECT_EQ(action.sa_handler, SIG_DFL);
}

TEST_F(Desktop, PresentsFramesAcrossAResize) {
  const test::VulkanValidation validation;
  gpu::Device& device = *gpu::open_device().value();
  void* surface = window_->create_surface(device.instance_handle()).value();
  const auto swapchain = device.create_swapchain(surface, {320, 200}).value();

  const auto show = [&](std::uint32_t top, std::uint32_t bottom) {
    const auto [width, height] = window_->pixel_size();
    std::vector<std::uint32_t> pixels(width * height, 0xff000000 | bottom);
    std::fill_n(pixels.begin(), width, 0xff000000 | top);
    const gpu::ImageRef frame = device.create_image(gpu::ImageKind::Color, {width, height}).value();
    const auto commands = device.begin_commands().value();
    commands->write(frame, pixels);
    EXPECT_EQ(swapchain->acquire(), Result<>());
    EXPECT_EQ(swapchain->present(*commands, frame), Result<>());

    const Shell::Instant deadline = now() + 30s;
    while (display_.pixel(width - 1, height - 1) != bottom && now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(display_.pixel(width - 1, 0), top);
    EXPECT_EQ(display_.pixel(width - 1, height - 1), bottom);
  };
  for (std::uint32_t frame = 0; frame < 6; ++frame) show(0xff8000, 0x102030 + frame);

  display_.xdotool({"windowsize", id_, "500", "300"});
  EXPECT_THAT(events_until("resized to 500x300"), testing::Contains("resized to 500x300"));
  swapchain->resize({500, 300});
  show(0x00ff00, 0x804020);
}

}  // namespace
}  // namespace platform::shell
