#include "vistrel/snapshot.h"

#include <fcntl.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <optional>

#include "base/checked.h"
#include "base/utf8.h"
#include "platform/os/file.h"

namespace vistrel::snapshot {
namespace {

namespace fs = std::filesystem;
using platform::png::Encoder;

constexpr std::string_view extension = ".png";

/// The 7 of `prefix0007.png`.
std::optional<std::uint32_t> number_in(std::string_view name, std::string_view prefix) {
  if (!base::utf8::is_valid(name) || !name.starts_with(prefix)) return std::nullopt;
  name.remove_prefix(prefix.size());
  if (!name.ends_with(extension)) return std::nullopt;
  name.remove_suffix(extension.size());
  if (name.starts_with('+')) name.remove_prefix(1);

  std::uint32_t number = 0;
  auto [end, error] = std::from_chars(name.begin(), name.end(), number);
  if (error != std::errc() || end != name.end()) return std::nullopt;
  return number;
}

}  // namespace

Result<> write_png(int descriptor, const Picture& picture) {
  Encoder encoder = TRY(Encoder::start(descriptor, picture.width, picture.height));
  TRY(encoder.add(picture));
  return encoder.finish();
}

Result<> write_png(const std::string& path, const Picture& picture) {
  auto file = TRY(platform::os::File::open(path, O_WRONLY | O_CREAT | O_TRUNC));
  TRY(write_png(file.descriptor(), picture));
  return file.close();
}

Numbered next_path(const std::string& directory, std::string_view stem) {
  const std::string prefix = base::format("{}-", stem);
  std::uint32_t highest = 0;
  std::error_code error;
  for (fs::directory_iterator entry(directory, error), end; !error && entry != end;
       entry.increment(error)) {
    highest = std::max(highest, number_in(entry->path().filename().native(), prefix).value_or(0));
  }
  const std::uint64_t number = std::uint64_t{highest} + 1;
  return {fs::path(directory) / base::format("{}{:04}{}", prefix, number, extension), number};
}

Result<Apng> Apng::open(int descriptor, std::uint32_t width, std::uint32_t height,
                        std::uint32_t frames, double frames_per_second) {
  const auto delay_ms = base::saturating_cast<std::uint16_t>(std::round(1000 / frames_per_second));
  const platform::png::Animation animation{std::max(frames, 1u),
                                           std::max<std::uint16_t>(delay_ms, 1)};
  return Apng(TRY(Encoder::start(descriptor, width, height, animation)), animation.frames);
}

Result<> Apng::frame(const Picture& picture) {
  if (written_ == frames_) {
    return base::fail("the animation was opened for {} frame(s), and every one is already written",
                      frames_);
  }
  TRY(encoder_.add(picture));
  ++written_;
  return {};
}

Result<> Apng::finish() && {
  if (written_ == frames_) return encoder_.finish();
  return base::fail("the animation was opened for {} frame(s); {} were written", frames_, written_);
}

}  // namespace vistrel::snapshot
