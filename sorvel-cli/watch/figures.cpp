#include "sorvel-cli/watch/figures.h"

#include <unistd.h>

#include "base/text.h"
#include "platform/os/file.h"
#include "sorvel-cli/streams/streams.h"
#include "vistrel/frames.h"

namespace sorvel_cli::watch {
namespace {

using vistrel::frames::Frames;

/// A cadence in steps says nothing of time, so an animation sampled by steps plays at 10 frames
/// a second.
constexpr double seconds_between_step_frames = 0.1;

base::Failure refusal(std::string_view out, std::string_view why) {
  return base::fail("the watch `{}`: {}", out, why);
}

enum class Drawing : std::uint8_t {
  Pictures,   ///< One PNG a tick.
  Animation,  ///< One animated PNG, written at the stop.
  Pages,      ///< An HTML page, at each tick.
  Raw,        ///< RGBA bytes on standard output.
};

std::optional<Drawing> drawing_of(std::string_view out) {
  if (out == "-.rgba") return Drawing::Raw;
  if (out.ends_with(".html")) return Drawing::Pages;
  if (!out.ends_with(".png")) return std::nullopt;
  return out.contains("{}") ? Drawing::Pictures : Drawing::Animation;
}

class FigureSink final : public Sink {
 public:
  FigureSink(const Opening& opening, Drawing drawing)
      : out_(opening.out),
        name_(opening.names.front()),
        drawing_(drawing),
        seconds_between_frames_(1),
        document_(*opening.document),
        evaluator_(*opening.evaluator),
        node_(*opening.node),
        frames_(opening.figures->frames) {}

  void frame_every(double seconds) { seconds_between_frames_ = seconds; }

  Result<> add(const Sample& sample) override {
    if (gone_) return {};
    vistrel::frames::Request request{document_.graph, document_.theme, evaluator_, node_, name_};
    std::string path = at_tick(out_, sample.tick);
    Result<> drawn;
    switch (drawing_) {
      case Drawing::Pictures: drawn = frames_->png(request, path); break;
      case Drawing::Animation: drawn = frames_->movie(request, path); break;
      case Drawing::Pages: drawn = page(request, path); break;
      case Drawing::Raw: drawn = raw(request, sample.tick); break;
    }
    if (!drawn) return refusal(out_, drawn.error());
    return {};
  }

  Result<> close() override {
    if (drawing_ != Drawing::Animation) return {};
    if (Result<> done = frames_->finish(out_, seconds_between_frames_); !done) {
      return refusal(out_, done.error());
    }
    return {};
  }

  bool on_stdout() const override { return drawing_ == Drawing::Raw; }

  std::optional<std::string> gone() const override { return gone_; }

 private:
  /// A reader that closes the pipe ends the sink, and not the process: the signal is kept for
  /// the program's plain output.
  Result<> raw(const vistrel::frames::Request& request, std::int64_t frames_before) {
    return frames_->raw(request, [&](std::string_view bytes) -> Result<> {
      platform::os::Delivery delivery =
          TRY(platform::os::write_all_or_closed(STDOUT_FILENO, bytes));
      if (delivery == platform::os::Delivery::Closed) {
        gone_ = base::format(
            "the watch `{}`: the reader closed the pipe after {}; the run stopped there", out_,
            base::counted(frames_before, "frame"));
      }
      return {};
    });
  }

  Result<> page(const vistrel::frames::Request& request, const std::string& path) {
    std::size_t meshes = TRY(frames_->page(request, document_.label, path));
    if (meshes > 0 && !warned_) {
      warned_ = true;
      streams::warn(base::format("the page `{}` leaves out {} of `{}`, which a page cannot draw",
                                 path, base::counted(meshes, "mesh element"), name_));
    }
    return {};
  }

  std::string out_;
  std::string name_;
  Drawing drawing_;
  double seconds_between_frames_;
  const document::Document& document_;
  sorvel_eval::eval::Evaluator& evaluator_;
  sorvel::graph::NodeId node_;
  std::shared_ptr<Frames> frames_;
  bool warned_ = false;
  std::optional<std::string> gone_;
};

}  // namespace

bool draws_figures(std::string_view out) { return drawing_of(out).has_value(); }

bool owns_stdout(std::string_view out) { return drawing_of(out) == Drawing::Raw; }

Result<std::unique_ptr<Sink>> open_figures(const Opening& opening) {
  Drawing drawing = *drawing_of(opening.out);
  if (opening.names.size() != 1) {
    return refusal(opening.out,
                   base::format("a figure sink draws one view, and this watch names {}",
                                base::counted(opening.names.size(), "value")));
  }
  if (drawing == Drawing::Animation && opening.kept_count) {
    return refusal(opening.out,
                   "a checkpoint holds no frames, so a restart cannot go on with an animation "
                   "that its run has written — watch into a name with `{}`, one picture a tick");
  }
  if (drawing != Drawing::Raw) {
    if (Result<> writable = check_writable(opening.out); !writable) {
      return refusal(opening.out, writable.error());
    }
  }
  Figures& figures = *opening.figures;
  if (!figures.frames) {
    Result<Frames> frames = Frames::open(figures.width, figures.height, figures.scale);
    if (!frames) return refusal(opening.out, frames.error());
    figures.frames = std::make_shared<Frames>(std::move(*frames));
  }
  if (drawing != Drawing::Pages) figures.frames->foresee(opening.document->graph, *opening.node);
  auto sink = std::make_unique<FigureSink>(opening, drawing);
  if (opening.counts_steps) {
    sink->frame_every(seconds_between_step_frames);
  } else if (opening.cadence > 0) {
    sink->frame_every(opening.cadence);
  }
  return std::unique_ptr<Sink>(std::move(sink));
}

}  // namespace sorvel_cli::watch
