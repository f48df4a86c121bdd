// The objects that a device makes. Two handles are equal when they hold the same object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <variant>

namespace platform::gpu {

/// In pixels.
struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  bool operator==(const Size&) const = default;
};

class Buffer {
 public:
  virtual ~Buffer() = default;
  virtual std::size_t bytes() const = 0;
};

enum class ImageKind : std::uint8_t {
  /// A pixel is the word 0xAARRGGBB with premultiplied alpha, stored without sRGB conversion. It
  /// can be written, drawn into, read back and bound as a `texture_2d<f32>`.
  Color,
  /// 32-bit depths, for drawing only.
  Depth,
};

class Image {
 public:
  virtual ~Image() = default;
  virtual Size size() const = 0;
};

/// A WGSL module, with the layout of its bindings. They are all in `@group(0)`.
class Shader {
 public:
  virtual ~Shader() = default;
};

/// Entry points of a shader, compiled either for `dispatch` or for `draw`.
class Pipeline {
 public:
  virtual ~Pipeline() = default;
};

/// A resource for each binding of a shader.
class Bindings {
 public:
  virtual ~Bindings() = default;
};

using BufferRef = std::shared_ptr<Buffer>;
using ImageRef = std::shared_ptr<Image>;
using ShaderRef = std::shared_ptr<Shader>;
using PipelineRef = std::shared_ptr<Pipeline>;
using BindingsRef = std::shared_ptr<Bindings>;

/// A storage binding sees all of its buffer, and a uniform binding as much as its type takes.
using Resource = std::variant<BufferRef, ImageRef>;

enum class Topology : std::uint8_t { Triangles, TriangleStrip, Lines };

enum class DepthTest : std::uint8_t { Always, Less, LessOrEqual };

/// Drawing has no vertex input, no culling and one sample. Clip space is WGSL's: y points up and
/// depth runs from 0 to 1. A fragment's colour is premultiplied and goes over the image.
struct RenderState {
  std::string_view vertex_entry;
  std::string_view fragment_entry;
  Topology topology = Topology::Triangles;
  DepthTest depth_test = DepthTest::Always;
  bool writes_depth = false;
};

}  // namespace platform::gpu
