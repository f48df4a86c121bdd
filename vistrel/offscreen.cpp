#include "vistrel/offscreen.h"

#include <algorithm>
#include <bit>
#include <tuple>
#include <utility>

#include "base/checked.h"
#include "vistrel/log.h"
#include "vistrel/mesh3d/pass.h"

namespace vistrel::offscreen {
namespace {

namespace gpu = platform::gpu;
namespace painter = vistrel_paint::painter;
using platform::png::Picture;
using platform::vector::Pixels;
using vistrel_paint::mesh::Jobs;
using vistrel_paint::mesh::MeshGroup;

Result<> check_sides(gpu::Size size, std::uint32_t limit) {
  if (size.width <= limit && size.height <= limit) return {};
  return base::fail("a frame must be at most {} pixels on a side; this one is {}×{}", limit,
                    size.width, size.height);
}

/// Reorders the channels in place, and makes every pixel opaque.
Picture opaque_picture(Pixels pixels) {
  static_assert(std::endian::native == std::endian::little);
  for (std::uint32_t& word : pixels.words) {
    word = 0xFF000000 | (word & 0xFF) << 16 | (word & 0xFF00) | (word >> 16 & 0xFF);
  }
  return {pixels.width, pixels.height, std::move(pixels.words)};
}

}  // namespace

bool has_meshes(const Jobs& jobs) { return !std::ranges::all_of(jobs, &MeshGroup::empty); }

Gpu::Gpu(gpu::Device* device) : device_(device), is_headless_(device == nullptr) {}
Gpu::Gpu(Gpu&&) noexcept = default;
Gpu& Gpu::operator=(Gpu&&) noexcept = default;
Gpu::~Gpu() = default;

Gpu Gpu::headless() { return Gpu(nullptr); }
Gpu Gpu::on(gpu::Device& device) { return Gpu(&device); }

void Gpu::open_early() {
  if (device_ || opening_) return;
  // The device keeps what opening it gave, for the first frame that has meshes to read.
  opening_ =
      std::make_unique<platform::os::Thread>("gpu", [] { std::ignore = gpu::open_device(); });
}

Result<gpu::Device*> Gpu::device() {
  if (device_) return device_;
  opening_.reset();
  const Result<gpu::Device*> opened = gpu::open_device();
  if (!opened) {
    log::record(log::Level::Info, base::format("gpu: {}", opened.error()));
    return base::fail("a frames watch draws on a GPU, and no GPU adapter is available");
  }
  device_ = *opened;
  const gpu::DeviceInfo& info = device_->info();
  log::record(log::Level::Info, base::format("gpu: {} — {} on {}, driver {}", info.name, info.type,
                                             info.backend, info.driver));
  return device_;
}

Result<> Gpu::fit(gpu::ImageRef& image, gpu::ImageKind kind, gpu::Size size) {
  if (image && image->size() == size) return {};
  image.reset();
  image = TRY(device_->create_image(kind, size));
  return {};
}

Result<> Gpu::draw_meshes(gpu::CommandList& commands, const Jobs& jobs) {
  if (!mesh_) mesh_ = std::make_unique<mesh3d::MeshPass>(*device_);
  const std::vector<std::string> refusals = mesh_->draw(commands, frame_, depth_, jobs);
  if (is_headless_ && !refusals.empty()) return base::Failure(refusals.front());

  std::set<std::string> standing(refusals.begin(), refusals.end());
  for (const std::string& refusal : standing) {
    if (!refusals_.contains(refusal)) log::record(log::Level::Error, refusal);
  }
  refusals_ = std::move(standing);
  return {};
}

Result<gpu::ImageRef> Gpu::compose(gpu::CommandList& commands, const Pixels& figure,
                                   const Jobs& jobs, const Pixels* chrome) {
  const gpu::Size size{figure.width, figure.height};
  TRY(check_sides(size, TRY(device())->info().max_image_side));
  TRY(fit(frame_, gpu::ImageKind::Color, size));
  if (chrome) TRY(fit(chrome_, gpu::ImageKind::Color, size));

  commands.write(frame_, figure.words);
  if (has_meshes(jobs)) {
    TRY(fit(depth_, gpu::ImageKind::Depth, size));
    TRY(draw_meshes(commands, jobs));
  }
  if (chrome) {
    commands.write(chrome_, chrome->words);
    commands.blend(frame_, chrome_);
  }
  return frame_;
}

Result<> Gpu::overdraw(Pixels& figure, const Jobs& jobs) {
  const std::unique_ptr<gpu::CommandList> commands = TRY(device_->begin_commands());
  const gpu::Readback readback = commands->read(TRY(compose(*commands, figure, jobs)));
  TRY(commands->wait());
  std::ranges::copy(commands->words<std::uint32_t>(readback), figure.words.begin());
  return {};
}

Result<Picture> Gpu::render_tree(vistrel_paint::fonts::Fonts& fonts,
                                 const vistrel_paint::scene::SceneNode& scene,
                                 const painter::Sheet& sheet) {
  const gpu::Size size{sheet.viewport.width, sheet.viewport.height};
  TRY(check_sides(size, platform::vector::max_side));
  TRY(base::checked_size("this frame", {size.width, size.height}, sizeof(std::uint32_t)));

  const painter::Drawing drawing = painter::paint_document(fonts, scene, sheet);
  const bool needs_gpu = has_meshes(drawing.jobs);
  if (needs_gpu) TRY(check_sides(size, TRY(device())->info().max_image_side));

  Pixels pixels =
      TRY(fonts.renderer().render(drawing.scene, drawing.background, size.width, size.height));
  if (needs_gpu) {
    if (Result<> drawn = overdraw(pixels, drawing.jobs); !drawn) {
      mesh_.reset();  // It believes in uploads that never ran.
      return base::Failure(std::move(drawn).error());
    }
  }
  return opaque_picture(std::move(pixels));
}

}  // namespace vistrel::offscreen
