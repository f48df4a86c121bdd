#include "vistrel/window/redraw.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "base/format.h"
#include "base/utf8.h"
#include "vistrel-paint/painter.h"
#include "vistrel/snapshot.h"
#include "vistrel/timing.h"
#include "vistrel/window/opening.h"

namespace vistrel::window {
namespace {

namespace shell = platform::shell;
namespace gpu = platform::gpu;
using vistrel_paint::painter::Viewport;

constexpr shell::Size first_size{640, 426};
constexpr auto flash_life = std::chrono::milliseconds(330);
constexpr double flash_alpha = 0.22;
constexpr Color focus_blue = Color::from_rgba8(66, 133, 244);

Color with_alpha(Color color, std::uint8_t alpha) {
  color.alpha = alpha / 255.0f;
  return color;
}

/// Rounded by `radius`, or by half the shorter side when that is less.
platform::vector::RoundedRect rounded(const Rect& rect, double radius) {
  return {rect, std::min(radius, std::min(rect.width(), rect.height()) / 2)};
}

std::string file_name(const std::string& path) {
  std::string name = std::filesystem::path(path).filename();
  return name.empty() || !base::utf8::is_valid(name) ? "vistrel" : name;
}

const ControlRect* first_key_rect(std::span<const ControlRect> controls, std::size_t host) {
  auto found = std::ranges::find_if(controls, [&](const ControlRect& rect) {
    return rect.host == host && rect.claims(vistrel_paint::painter::control::GestureRole::Keys);
  });
  return found == controls.end() ? nullptr : &*found;
}

bool runs_channels(const vistrel_paint::mesh::Jobs& jobs) {
  for (const vistrel_paint::mesh::MeshGroup& group : jobs) {
    for (const vistrel_paint::mesh::Stream& stream : group.clouds) {
      for (const vistrel_paint::mesh::CloudPart& part : stream.cloud.parts) {
        if (part.display) return true;
      }
    }
  }
  return false;
}

/// A frame's painted layers: the figure, the chrome above it, and the meshes between the two.
struct Layers {
  platform::vector::Scene figure, chrome;
  vistrel_paint::mesh::Jobs jobs;
};

void paint_chrome(App& app, Canvas& canvas, std::span<const ControlRect> controls,
                  const Chrome& palette, std::span<const log::Standing> standing,
                  const footer::FooterContent& content, shell::Size size) {
  OpenWindow& win = *app.window;
  double s = canvas.scale(), width = size.width, height = size.height;
  bool several_hosts = vistrel_paint::gesture::focusable_hosts(controls).size() >= 2;
  if (app.focus && several_hosts) {
    if (const ControlRect* rect = first_key_rect(controls, *app.focus)) {
      platform::vector::RoundedRect ring = rounded(rect->rect.inflated(3 * s), 5 * s);
      canvas.stroke(with_alpha(focus_blue, 40), ring, 6 * s);
      canvas.stroke(with_alpha(focus_blue, 153), ring, 2.5 * s);
    }
  }
  if (app.flash) {
    const ControlRect* rect = first_key_rect(controls, app.flash->first);
    auto age = Clock::now() - app.flash->second;
    if (rect && age < flash_life) {
      double fading = (1 - std::chrono::duration<double>(age) / flash_life) * flash_alpha * 255;
      canvas.fill(with_alpha(focus_blue, static_cast<std::uint8_t>(std::clamp(fading, 0.0, 255.0))),
                  rounded(rect->rect, 4 * s));
    } else {
      app.flash.reset();
    }
  }
  win.log_area.reset();
  win.table_area.reset();
  win.table_hits.clear();
  if (app.log_view.open) {
    screen::Painted log =
        screen::paint_log(canvas, app.log_view.scroll, palette, standing, width, height);
    win.log_area = log.area;
    app.log_view.scroll = log.scroll;
  }
  if (app.table.open) {
    table::TableView view = table::paint_table(canvas, app.table, palette, width, height);
    win.table_area = view.area;
    win.table_hits = std::move(view.chips);
    app.table.scroll = view.first;
  }
  win.footer_buttons = footer::paint_footer(canvas, content, palette, width, height);
}

/// Paints the figure and the chrome, and keeps what input needs of them.
Layers paint_layers(App& app, shell::Size size) {
  OpenWindow& win = *app.window;
  double s = app.scale();
  Rect figure_area{0, 0, static_cast<double>(size.width), size.height - footer_height * s};
  footer::FooterContent content = footer::footer_content(*app.session, app.footer_inputs());
  std::vector<log::Standing> standing;
  if (app.log_view.open) standing = app.session->standing_set(true);
  Chrome palette = Chrome::derive(app.session->ground(), app.session->theme());

  Layers layers;
  Canvas figure_canvas(layers.figure, app.fonts, s);
  vistrel_paint::painter::Painted painted = vistrel_paint::painter::paint_into(
      figure_canvas, palette, win.scene, Viewport{size.width, size.height}, figure_area,
      vistrel_paint::painter::Cells::AsMeshes);
  app.focus = vistrel_paint::gesture::settle_focus(app.focus, painted.controls);
  if (app.flash && app.flash->first != app.focus) app.flash.reset();

  Canvas chrome_canvas(layers.chrome, app.fonts, s);
  paint_chrome(app, chrome_canvas, painted.controls, palette, standing, content, size);
  win.controls = std::move(painted.controls);
  win.footer = std::move(content);
  win.palette = palette;
  win.log_seen = log::shared()->newest();
  layers.jobs = std::move(painted.jobs);
  return layers;
}

/// Renders the layers and presents them in the window.
Result<> show(App& app, Layers& layers, shell::Size size, OpeningSteps& steps) {
  OpenWindow& win = *app.window;
  bool meshes = offscreen::has_meshes(layers.jobs);
  if (!meshes) layers.figure.append(layers.chrome);
  platform::vector::Renderer& renderer = app.fonts.renderer();
  platform::vector::Pixels pixels =
      TRY(renderer.render(layers.figure, win.palette.bg, size.width, size.height));
  std::optional<platform::vector::Pixels> overlay;
  if (meshes) {
    overlay = TRY(renderer.render(layers.chrome, Color{0, 0, 0, 0}, size.width, size.height));
  }
  steps.mark("scene rendered");

  if (Result<> acquired = win.swapchain->acquire(); !acquired) {
    if (steps.traced()) steps.at(base::format("no drawable: {}", acquired.error()));
    return acquired;
  }
  steps.mark("frame acquired");
  std::unique_ptr<gpu::CommandList> commands = TRY(win.device->begin_commands());
  gpu::ImageRef frame =
      TRY(app.gpu->compose(*commands, pixels, layers.jobs, overlay ? &*overlay : nullptr));
  steps.mark("mesh + chrome passes encoded");
  TRY(win.swapchain->present(*commands, frame));
  steps.mark("submit + present");
  if (steps.traced()) {
    steps.whole("first frame presented (whole redraw)");
    sorvel::trace::presented();
  }
  win.in_flight = std::move(commands);
  return {};
}

void snapshot(App& app) {
  shell::Size size = app.window->window->pixel_size();
  double s = app.scale();
  double rounded = std::round(size.height - footer_height * s);
  std::uint32_t height =
      rounded <= 0 ? 0 : static_cast<std::uint32_t>(std::min(rounded, 4294967295.0));
  if (size.width == 0 || height == 0) return;
  std::string stem = std::filesystem::path(app.session->path()).stem();
  if (stem.empty()) stem = "vistrel";
  std::error_code unreadable;
  std::string directory = std::filesystem::current_path(unreadable);
  if (unreadable) directory = ".";
  snapshot::Numbered target = snapshot::next_path(directory, stem);
  std::string name = std::filesystem::path(target.path).filename();

  vistrel_paint::painter::Sheet sheet{
      {size.width, height}, s, app.session->ground(), app.session->theme()};
  Result<> written = [&]() -> Result<> {
    platform::png::Picture picture = TRY(app.gpu->render_tree(app.fonts, app.window->scene, sheet));
    return snapshot::write_png(target.path, picture);
  }();
  if (written) return app.say(base::format("wrote {} ({}×{})", name, size.width, height));
  log::record(log::Level::Error,
              base::format("snapshot: could not write {}: {}", name, written.error()));
  app.notice.emplace(base::format("could not write {}: {}", name, written.error()),
                     Clock::now() + std::chrono::seconds(4));
}

}  // namespace

Result<> open_window(App& app) {
  OpeningSteps steps;
  vistrel_paint::scene::SceneNode scene = app.session->main_scene();
  steps.mark("first main_scene");
  auto window = app.shell.create_window(
      base::format("vistrel · {}", file_name(app.session->path())), first_size);
  steps.mark("create_window");
  if (!window) {
    return base::fail("the window needs an OS window, and the platform returned none: {}",
                      window.error());
  }
  auto device = gpu::open_device();
  if (!device) return base::fail("the window needs a GPU device: {}", device.error());
  steps.mark("device (adapter + device)");
  auto surface = (*window)->create_surface((*device)->instance_handle());
  if (!surface) {
    return base::fail("the window needs a GPU surface, and the platform returned none: {}",
                      surface.error());
  }
  steps.mark("create_surface");
  shell::Size size = (*window)->pixel_size();
  auto swapchain =
      (*device)->create_swapchain(*surface, {std::max(size.width, 1u), std::max(size.height, 1u)});
  if (!swapchain) return base::fail("the window needs a swapchain: {}", swapchain.error());
  (*window)->request_focus();
  app.window.emplace();
  app.window->window = *std::move(window);
  app.window->swapchain = *std::move(swapchain);
  app.window->device = *device;
  app.window->scene = std::move(scene);
  app.gpu.emplace(offscreen::Gpu::on(**device));
  steps.mark("offscreen renderer");
  steps.whole("create (whole)");
  return {};
}

Result<> redraw(App& app) {
  Clock::time_point start = Clock::now();
  OpeningSteps steps;
  steps.at("redraw entered");
  OpenWindow& win = *app.window;
  win.dirty = false;
  if (win.resize) {
    gpu::Size size{std::max(win.resize->width, 1u), std::max(win.resize->height, 1u)};
    win.swapchain->resize(size);
    win.resize.reset();
    if (steps.traced()) steps.at(base::format("surface resized to {}x{}", size.width, size.height));
  }
  if (app.snapshot_due) {
    app.snapshot_due = false;
    snapshot(app);
  }
  shell::Size size = win.window->pixel_size();
  if (size.width == 0 || size.height == 0) return base::fail("the window has no pixels");
  Layers layers = paint_layers(app, size);
  steps.mark("scene encoded");
  TRY(show(app, layers, size, steps));
  win.ran_channels = runs_channels(layers.jobs);
  win.not_before.reset();
  timing::frame(Clock::now() - start);
  app.session->frame_drawn(Clock::now() - start);
  return {};
}

}  // namespace vistrel::window
