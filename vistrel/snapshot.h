// Frames as image files. A failure is the system's or the encoder's own words, for the caller to
// put behind the path.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/png/encoder.h"

namespace vistrel::snapshot {

using platform::png::Picture;

Result<> write_png(int descriptor, const Picture& picture);

/// Creates or truncates `path`.
Result<> write_png(const std::string& path, const Picture& picture);

struct Numbered {
  std::string path;
  std::uint64_t number = 0;
};

/// `directory/stem-0008.png`, numbered one above the highest such file there. Nothing is created.
Numbered next_path(const std::string& directory, std::string_view stem);

/// An animated PNG that repeats for ever, on its way into a descriptor that outlives it.
class Apng {
 public:
  /// Announces `frames`, or one frame for none.
  static Result<Apng> open(int descriptor, std::uint32_t width, std::uint32_t height,
                           std::uint32_t frames, double frames_per_second);

  Result<> frame(const Picture& picture);

  /// Fails unless every frame that was announced has been written.
  Result<> finish() &&;

 private:
  Apng(platform::png::Encoder encoder, std::uint32_t frames) : encoder_(encoder), frames_(frames) {}

  platform::png::Encoder encoder_;
  std::uint32_t frames_;
  std::uint32_t written_ = 0;
};

}  // namespace vistrel::snapshot
