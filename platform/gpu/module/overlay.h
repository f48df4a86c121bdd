// The one pipeline that this layer owns: it lays an image over the target.
#pragma once

#include "platform/gpu/module/context.h"

namespace platform::gpu {

/// Safe from any thread.
class Overlay {
 public:
  explicit Overlay(const Context& context) : context_(context) {}

  /// For the context's flat pass. The first call compiles the pipeline.
  Result<Draw> draw_of(const ImageRef& image);

 private:
  const Context& context_;
  std::mutex mutex_;
  PipelineRef pipeline_;
};

}  // namespace platform::gpu
