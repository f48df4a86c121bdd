// Writes PNG files, still or animated, with eight bits of red, green, blue and alpha.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace platform::png {

struct Picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  /// Rows from the top, without padding. In memory a pixel is red, green, blue, alpha.
  std::vector<std::uint32_t> pixels;

  std::string_view bytes() const {
    return {reinterpret_cast<const char*>(pixels.data()), pixels.size() * sizeof pixels[0]};
  }
};

/// Each frame replaces the whole picture, and the last is followed by the first, for ever.
struct Animation {
  std::uint32_t frames = 1;
  std::uint16_t delay_ms = 0;
};

/// Borrows its descriptor. It takes one picture, or as many as the animation announces.
class Encoder {
 public:
  /// Writes the head of the file. Neither side may be 0.
  static Result<Encoder> start(int descriptor, std::uint32_t width, std::uint32_t height,
                               std::optional<Animation> animation = std::nullopt);

  /// Fails, having written nothing, for a picture of another size than the file's.
  Result<> add(const Picture& picture);

  Result<> finish();

 private:
  Encoder(int descriptor, std::uint32_t width, std::uint32_t height,
          std::optional<Animation> animation)
      : descriptor_(descriptor), width_(width), height_(height), animation_(animation) {}

  Result<> write_frame_control();
  Result<> write_data(std::string_view deflated);

  int descriptor_;
  std::uint32_t width_;
  std::uint32_t height_;
  std::optional<Animation> animation_;
  bool is_first_ = true;        ///< The first frame is also the picture of a still viewer.
  std::uint32_t sequence_ = 0;  ///< Frame controls and frame data share one count.
};

}  // namespace platform::png
