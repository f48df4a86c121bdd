#include "platform/png/encoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#define ZLIB_CONST
#include <zlib.h>

#include "base/function_ref.h"
#include "base/scope.h"
#include "platform/os/file.h"

namespace platform::png {
namespace {

constexpr std::string_view signature = "\x89PNG\r\n\x1a\n";
constexpr std::size_t pixel_bytes = 4;
constexpr std::size_t chunk_bytes = 64 * 1024;
constexpr int compression_level = 3;

template <class Integer>
void append_big_endian(std::string& out, Integer value) {
  for (int shift = 8 * (sizeof value - 1); shift >= 0; shift -= 8) {
    out += static_cast<char>(value >> shift);
  }
}

/// The fields of a chunk, each as wide as its type.
template <class... Integers>
std::string fields(Integers... values) {
  std::string out;
  (append_big_endian(out, values), ...);
  return out;
}

Result<> write_chunk(int descriptor, std::string_view type, std::string_view data) {
  std::string chunk = fields(static_cast<std::uint32_t>(data.size()));
  const std::size_t checked_from = chunk.size();
  chunk += type;
  chunk += data;
  const auto* checked = reinterpret_cast<const Bytef*>(chunk.data()) + checked_from;
  append_big_endian<std::uint32_t>(chunk, crc32_z(0, checked, chunk.size() - checked_from));
  return os::write_all(descriptor, chunk);
}

/// What each byte of a row is stored as its difference from.
enum class Filter : std::uint8_t {
  Left = 1,
  Above = 2,
};

/// Writes `bytes` less `predicted`, and answers how far the differences are from zero in all.
std::uint64_t subtract(const std::uint8_t* bytes, const std::uint8_t* predicted, std::size_t count,
                       std::uint8_t* __restrict out) {
  std::uint64_t distance = 0;
  for (std::size_t i = 0; i < count; ++i) {
    out[i] = bytes[i] - predicted[i];
    distance += std::abs(static_cast<std::int8_t>(out[i]));
  }
  return distance;
}

/// Filters each row in the way that leaves the smaller differences.
class RowFilter {
 public:
  explicit RowFilter(std::size_t row_bytes)
      : row_bytes_(row_bytes), left_(1 + row_bytes), above_(1 + row_bytes) {
    left_[0] = static_cast<std::uint8_t>(Filter::Left);
    above_[0] = static_cast<std::uint8_t>(Filter::Above);
  }

  /// The filter's number and the filtered row. `previous` is null for the top row.
  const std::vector<std::uint8_t>& apply(const std::uint8_t* row, const std::uint8_t* previous) {
    const std::uint64_t from_above =
        previous ? subtract(row, previous, row_bytes_, &above_[1]) : UINT64_MAX;
    if (from_above == 0) return above_;

    std::memcpy(&left_[1], row, pixel_bytes);
    const std::uint64_t from_left =
        subtract(row + pixel_bytes, row, row_bytes_ - pixel_bytes, left_.data() + 1 + pixel_bytes);
    return from_left < from_above ? left_ : above_;
  }

 private:
  std::size_t row_bytes_;
  std::vector<std::uint8_t> left_, above_;
};

/// Hands the filtered and deflated rows to `write`, a chunk's worth at a time.
Result<> deflate_rows(const Picture& picture, base::FunctionRef<Result<>(std::string_view)> write) {
  z_stream stream{};
  if (int status = deflateInit(&stream, compression_level); status != Z_OK) {
    return base::fail("{}", zError(status));
  }
  base::ScopeExit release([&] { deflateEnd(&stream); });

  std::string deflated(chunk_bytes, '\0');
  auto empty_output = [&] {
    stream.next_out = reinterpret_cast<Bytef*>(deflated.data());
    stream.avail_out = chunk_bytes;
  };
  empty_output();

  const std::size_t row_bytes = picture.width * pixel_bytes;
  RowFilter filter(row_bytes);
  const auto* row = reinterpret_cast<const std::uint8_t*>(picture.pixels.data());
  for (std::uint32_t y = 0; y < picture.height; ++y, row += row_bytes) {
    const std::vector<std::uint8_t>& filtered = filter.apply(row, y ? row - row_bytes : nullptr);
    stream.next_in = filtered.data();
    stream.avail_in = filtered.size();
    const int flush = y + 1 == picture.height ? Z_FINISH : Z_NO_FLUSH;
    while (deflate(&stream, flush) != Z_STREAM_END && stream.avail_out == 0) {
      TRY(write(deflated));
      empty_output();
    }
  }
  return write(std::string_view(deflated).substr(0, chunk_bytes - stream.avail_out));
}

}  // namespace

Result<Encoder> Encoder::start(int descriptor, std::uint32_t width, std::uint32_t height,
                               std::optional<Animation> animation) {
  if (width == 0 || height == 0) return base::fail("a picture of {}×{} is empty", width, height);

  constexpr std::uint8_t bit_depth = 8, color_with_alpha = 6, standard = 0, not_interlaced = 0;
  TRY(os::write_all(descriptor, signature));
  TRY(write_chunk(
      descriptor, "IHDR",
      fields(width, height, bit_depth, color_with_alpha, standard, standard, not_interlaced)));
  if (animation) {
    constexpr std::uint32_t plays_for_ever = 0;
    TRY(write_chunk(descriptor, "acTL", fields(animation->frames, plays_for_ever)));
  }
  return Encoder(descriptor, width, height, animation);
}

Result<> Encoder::add(const Picture& picture) {
  if (picture.width != width_ || picture.pixels.size() != std::size_t{width_} * height_ ||
      picture.height != height_) {
    return base::fail("a frame of {} bytes does not fill a picture of {}×{}",
                      picture.bytes().size(), width_, height_);
  }
  if (animation_) TRY(write_frame_control());
  TRY(deflate_rows(picture, [&](std::string_view deflated) { return write_data(deflated); }));
  is_first_ = false;
  return {};
}

Result<> Encoder::finish() { return write_chunk(descriptor_, "IEND", ""); }

Result<> Encoder::write_frame_control() {
  constexpr std::uint32_t origin = 0;
  constexpr std::uint16_t per_second = 1000;
  constexpr std::uint8_t stays = 0, replaces = 0;
  return write_chunk(descriptor_, "fcTL",
                     fields(sequence_++, width_, height_, origin, origin, animation_->delay_ms,
                            per_second, stays, replaces));
}

Result<> Encoder::write_data(std::string_view deflated) {
  if (is_first_) return write_chunk(descriptor_, "IDAT", deflated);
  return write_chunk(descriptor_, "fdAT", fields(sequence_++).append(deflated));
}

}  // namespace platform::png
