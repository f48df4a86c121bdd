#include "platform/png/encoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#define ZLIB_CONST
#include <zlib.h>

#include "base/scope.h"
#include "platform/os/file.h"
#include "platform/os/pool.h"

namespace platform::png {
namespace {

constexpr std::string_view signature = "\x89PNG\r\n\x1a\n";
constexpr std::size_t pixel_bytes = 4;
constexpr std::size_t chunk_bytes = 64 * 1024;
constexpr int compression_level = 3;
constexpr int window_bits = 15, memory_level = 8;
constexpr std::size_t window_bytes = std::size_t{1} << window_bits;
/// What a flush may add beyond the bound that deflate gives for its input.
constexpr std::size_t flush_bytes = 16;
/// A strip of fewer bytes is not worth a thread of its own.
constexpr std::size_t strip_least_bytes = 512 * 1024;
constexpr std::size_t most_strips = 8;
/// Deflate with a window of 32 KiB, at a level faster than the default, checked as the format asks.
constexpr std::uint16_t stream_header = [] {
  constexpr std::uint16_t method = 0x78 << 8, fast = 1 << 6;
  return method | fast | (31 - (method | fast) % 31) % 31;
}();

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

/// A run of rows, deflated apart from the others. Every strip but the last ends on a whole byte,
/// and each starts from the window of filtered rows before it, so that together they are one
/// deflated stream.
struct Strip {
  std::uint32_t first_row = 0, end_row = 0;
  std::string deflated;
  std::uint32_t checksum = 1;  ///< Of the strip's own filtered rows.
  Result<> outcome;
};

/// Deflates a strip's rows, as they are filtered, into `strip.deflated`.
Result<> deflate_strip(const Picture& picture, Strip& strip, bool is_last) {
  z_stream stream{};
  if (int status = deflateInit2(&stream, compression_level, Z_DEFLATED, -window_bits, memory_level,
                                Z_DEFAULT_STRATEGY);
      status != Z_OK) {
    return base::fail("{}", zError(status));
  }
  base::ScopeExit release([&] { deflateEnd(&stream); });

  const std::size_t row_bytes = picture.width * pixel_bytes;
  const auto* pixels = reinterpret_cast<const std::uint8_t*>(picture.pixels.data());
  RowFilter filter(row_bytes);
  auto filtered = [&](std::uint32_t y) -> const std::vector<std::uint8_t>& {
    const std::uint8_t* row = pixels + y * row_bytes;
    return filter.apply(row, y ? row - row_bytes : nullptr);
  };

  if (strip.first_row > 0) {
    const std::size_t rows_back =
        std::min<std::size_t>(strip.first_row, (window_bytes + row_bytes) / (1 + row_bytes));
    std::vector<std::uint8_t> window;
    for (std::uint32_t y = strip.first_row - rows_back; y < strip.first_row; ++y) {
      const std::vector<std::uint8_t>& row = filtered(y);
      window.insert(window.end(), row.begin(), row.end());
    }
    const std::size_t kept = std::min(window.size(), window_bytes);
    if (int status = deflateSetDictionary(&stream, window.data() + window.size() - kept, kept);
        status != Z_OK) {
      return base::fail("{}", zError(status));
    }
  }

  const std::size_t rows = strip.end_row - strip.first_row;
  strip.deflated.resize(deflateBound(&stream, rows * (1 + row_bytes)) + flush_bytes);
  stream.next_out = reinterpret_cast<Bytef*>(strip.deflated.data());
  stream.avail_out = strip.deflated.size();
  for (std::uint32_t y = strip.first_row; y < strip.end_row; ++y) {
    const std::vector<std::uint8_t>& row = filtered(y);
    strip.checksum = adler32_z(strip.checksum, row.data(), row.size());
    stream.next_in = row.data();
    stream.avail_in = row.size();
    const int flush = y + 1 < strip.end_row ? Z_NO_FLUSH : is_last ? Z_FINISH : Z_SYNC_FLUSH;
    do {
      if (stream.avail_out == 0) {
        const std::size_t written = strip.deflated.size();
        strip.deflated.resize(2 * written);
        stream.next_out = reinterpret_cast<Bytef*>(strip.deflated.data()) + written;
        stream.avail_out = strip.deflated.size() - written;
      }
      deflate(&stream, flush);
    } while (stream.avail_out == 0);
  }
  strip.deflated.resize(stream.total_out);
  return {};
}

/// The rows filtered and deflated as one zlib stream, in strips shared out over the pool when
/// the picture is large.
Result<std::string> deflate_rows(const Picture& picture) {
  const std::size_t filtered_bytes = picture.height * (1 + picture.width * pixel_bytes);
  const std::size_t threads = os::usable_cores();
  const std::size_t strips = std::clamp<std::size_t>(filtered_bytes / strip_least_bytes, 1,
                                                     std::min(most_strips, threads));
  const std::uint32_t rows_per_strip = (picture.height + strips - 1) / strips;
  std::vector<Strip> parts;
  for (std::uint32_t first = 0; first < picture.height; first += rows_per_strip) {
    parts.push_back({first, std::min(picture.height, first + rows_per_strip)});
  }
  os::run_parts(parts.size(), [&](std::size_t part) {
    Strip& strip = parts[part];
    strip.outcome = deflate_strip(picture, strip, &strip == &parts.back());
  });

  std::string stream = fields(stream_header);
  std::uint32_t checksum = 1;
  for (const Strip& strip : parts) {
    TRY(strip.outcome);
    stream += strip.deflated;
    const std::size_t length =
        (strip.end_row - strip.first_row) * (1 + picture.width * pixel_bytes);
    checksum = adler32_combine(checksum, strip.checksum, static_cast<z_off_t>(length));
  }
  append_big_endian(stream, checksum);
  return stream;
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
  const std::string deflated = TRY(deflate_rows(picture));
  for (std::size_t start = 0; start < deflated.size(); start += chunk_bytes) {
    TRY(write_data(std::string_view(deflated).substr(start, chunk_bytes)));
  }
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
