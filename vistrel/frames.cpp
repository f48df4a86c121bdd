#include "vistrel/frames.h"

#include <unistd.h>

#include <span>
#include <utility>

#include "sorvel/graph/walk.h"
#include "vistrel-paint/build/views.h"
#include "vistrel-paint/record.h"
#include "vistrel/figure.h"
#include "vistrel/snapshot.h"

namespace vistrel::frames {
namespace {

namespace build = vistrel_paint::build;
namespace os = platform::os;
namespace painter = vistrel_paint::painter;
using platform::png::Picture;

/// Puts what was being done, and to which file, before the system's words.
template <class T>
Result<T> told(std::string_view doing, std::string_view path, Result<T> result) {
  if (result) return result;
  return base::fail("{} {}: {}", doing, path, result.error());
}

/// Whether the view at `node` holds, or may come to hold, elements that the GPU draws: meshes, and
/// whatever lies in a world.
bool may_draw_on_gpu(const sorvel::graph::Graph& graph, sorvel::graph::NodeId node) {
  auto draws_on_gpu = [](const sorvel::graph::Op::Call* call) {
    using sorvel::builtins::BuiltinId;
    return call && (call->builtin() == BuiltinId::Faces || call->builtin() == BuiltinId::Edges);
  };
  std::vector<bool> seen(graph.size());
  bool found = false;
  sorvel::graph::walk_post_order(
      graph, node,
      [&](sorvel::graph::NodeId at) {
        if (found || seen[at.index]) return false;
        seen[at.index] = true;
        return true;
      },
      [&](sorvel::graph::NodeId at) {
        const auto* call = graph.as<sorvel::graph::Op::Call>(at);
        const auto* view = graph.as<sorvel::graph::Op::View>(at);
        found = found || draws_on_gpu(call) || (view && view->name == "canvas3d");
      });
  return found;
}

Result<os::Draft> draft_of(const std::string& path) {
  return os::Draft::create(os::hidden_beside(path, "writing"));
}

/// Gives `path` what `write` puts into a descriptor.
Result<> place(const std::string& path, base::FunctionRef<Result<>(int)> write) {
  TRY(os::make_parent_directories(path));
  os::Draft draft = TRY(told("writing", path, draft_of(path)));
  TRY(told("writing", path, write(draft.file().descriptor())));
  TRY(told("writing", path, draft.file().close()));
  return told("could not place", path, draft.place(path));
}

Result<> write_at(int descriptor, std::size_t offset, std::string_view bytes) {
  if (lseek(descriptor, offset, SEEK_SET) < 0) return os::last_error();
  return os::write_all(descriptor, bytes);
}

}  // namespace

Frames::Frames(vistrel_paint::fonts::Fonts fonts, painter::Viewport size, double scale)
    : fonts_(std::move(fonts)), size_(size), scale_(scale) {}

Result<Frames> Frames::open(std::uint32_t width, std::uint32_t height, double scale) {
  return Frames(TRY(vistrel_paint::fonts::font_context()), {width, height}, scale);
}

Result<Frames::FrameScene> Frames::scene(const Request& request) const {
  build::Sync host(request.graph, request.evaluator);
  const build::EvalResult watched = host.resolve(request.node);
  if (is_stopped(watched)) {
    return base::fail("`{}`: the walk was abandoned before the frame was drawn", request.name);
  }
  if (!watched) return base::fail("`{}`: {}", request.name, watched.error().text());
  if (!watched->is_view()) {
    return base::fail("a frames watch draws a view — a `block`, a canvas or `text`; `{}` is {}",
                      request.name, watched->type_name());
  }

  FrameScene frame{build::scene_for_view(host, request.node, watched->as_view()),
                   {size_, scale_, build::ground_of(host, *watched)}};
  if (request.theme) {
    if (build::EvalResult theme = host.resolve(*request.theme)) frame.sheet.theme = *theme;
  }
  return frame;
}

void Frames::foresee(const sorvel::graph::Graph& graph, sorvel::graph::NodeId node) {
  if (may_draw_on_gpu(graph, node)) gpu_.open_early();
}

Result<Picture> Frames::rgba(const Request& request) {
  const FrameScene frame = TRY(scene(request));
  return gpu_.render_tree(fonts_, frame.scene, frame.sheet);
}

Result<> Frames::png(const Request& request, const std::string& path) {
  const Picture picture = TRY(rgba(request));
  return place(path, [&](int descriptor) { return snapshot::write_png(descriptor, picture); });
}

Result<> Frames::raw(const Request& request, base::FunctionRef<Result<>(std::string_view)> write) {
  const Picture picture = TRY(rgba(request));
  return told("writing", "a frame", write(picture.bytes()));
}

Result<Frames::Spool*> Frames::spool_of(const std::string& path) {
  if (auto found = spools_.find(path); found != spools_.end()) return &found->second;
  TRY(os::make_parent_directories(path));
  const std::string hidden = os::hidden_beside(path, "frames");
  os::Draft draft = TRY(told("could not open", hidden, os::Draft::create(hidden)));
  return &spools_.emplace(path, Spool{std::move(draft)}).first->second;
}

Result<> Frames::movie(const Request& request, const std::string& path) {
  const Picture picture = TRY(rgba(request));
  Spool& spool = *TRY(spool_of(path));
  // At its own offset, so that what a failed write left behind does not shift the later frames.
  const std::size_t offset = spool.frames * picture.bytes().size();
  TRY(told("writing", spool.draft.path(),
           write_at(spool.draft.file().descriptor(), offset, picture.bytes())));
  ++spool.frames;
  return {};
}

Result<> Frames::finish(const std::string& path, double seconds_between_frames) {
  auto entry = spools_.extract(path);
  if (!entry || entry.mapped().frames == 0) return {};
  return write_animation(entry.mapped(), path,
                         seconds_between_frames > 0 ? 1 / seconds_between_frames : 1.0);
}

Result<> Frames::write_animation(Spool& spool, const std::string& path,
                                 double frames_per_second) const {
  os::Draft draft = TRY(told("could not open", path, draft_of(path)));
  snapshot::Apng animation =
      TRY(told("could not open", path,
               snapshot::Apng::open(draft.file().descriptor(), size_.width, size_.height,
                                    spool.frames, frames_per_second)));

  Picture picture{size_.width, size_.height};
  picture.pixels.resize(std::size_t{size_.width} * size_.height);
  const std::span<std::byte> bytes = std::as_writable_bytes(std::span(picture.pixels));
  for (std::size_t frame = 0; frame < spool.frames; ++frame) {
    TRY(told("reading", spool.draft.path(),
             os::read_at(spool.draft.file().descriptor(), frame * bytes.size(), bytes)));
    TRY(told("writing", path, animation.frame(picture)));
  }
  TRY(told("could not finish", path, std::move(animation).finish()));
  TRY(told("could not finish", path, draft.file().close()));
  return told("could not place", path, draft.place(path));
}

Result<std::size_t> Frames::page(const Request& request, std::string_view title,
                                 const std::string& path) {
  const FrameScene frame = TRY(scene(request));
  const painter::Recording recording = painter::record_document(fonts_, frame.scene, frame.sheet);
  const std::string text =
      figure::page(title, vistrel_paint::record::json(size_.width, size_.height,
                                                      recording.background, recording.ops, scale_));
  TRY(place(path, [&](int descriptor) { return os::write_all(descriptor, text); }));

  std::size_t meshes = 0;
  for (const vistrel_paint::mesh::MeshGroup& group : recording.jobs) {
    meshes += group.faces.size() + group.edges.size() + group.clouds.size();
  }
  return meshes;
}

}  // namespace vistrel::frames
