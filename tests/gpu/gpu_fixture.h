// The device under the validation layers, with short ways to use it.
#pragma once

#include <gmock/gmock.h>

#include "platform/gpu/device.h"
#include "tests/support/vulkan_validation.h"

namespace platform::gpu {

using Words = std::vector<std::uint32_t>;

class Gpu : public testing::Test {
 protected:
  template <class Word>
  Result<BufferRef> buffer_of(const std::vector<Word>& words) {
    BufferRef buffer = TRY(device_.create_buffer(sizeof(Word) * words.size()));
    const auto commands = TRY(device_.begin_commands());
    commands->write(buffer, 0, std::as_bytes(std::span(words)));
    TRY(commands->submit());
    return buffer;
  }

  static Result<Words> finish(CommandList& commands, Readback readback) {
    TRY(commands.wait());
    const auto words = commands.words<std::uint32_t>(readback);
    return Words(words.begin(), words.end());
  }

  /// Runs `main` with `words` at binding 0, and answers what they become.
  Result<Words> compute(std::string_view source, const Words& words, std::uint32_t workgroups = 1) {
    const ShaderRef shader = TRY(device_.create_shader(source));
    const BufferRef buffer = TRY(buffer_of(words));
    const Resource resources[] = {buffer};
    const auto commands = TRY(device_.begin_commands());
    commands->dispatch(TRY(device_.create_compute_pipeline(shader, "main")),
                       TRY(device_.create_bindings(shader, resources)), workgroups);
    return finish(*commands, commands->read(buffer, 0, buffer->bytes()));
  }

  test::VulkanValidation validation_;
  Device& device_ = *open_device().value();
};

/// Matches a `Result` that holds these words, and shows the sentence of one that does not.
MATCHER_P(Gives, words, testing::PrintToString(words)) {
  *result_listener << (arg ? testing::PrintToString(*arg) : arg.error());
  return arg && *arg == words;
}

MATCHER_P(FailsWith, part, testing::PrintToString(part)) {
  *result_listener << (arg ? "it succeeded" : arg.error());
  return !arg && arg.error().contains(part);
}

}  // namespace platform::gpu
