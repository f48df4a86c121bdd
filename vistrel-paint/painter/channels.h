// The channels of an element as its drawing loop reads them: one site may serve for all items.
#pragma once

#include <cmath>
#include <cstddef>
#include <optional>
#include <span>

#include "vistrel-paint/painter/chrome.h"

namespace vistrel_paint::painter {

/// Widths, sizes or angles. It borrows the array.
class Numbers {
 public:
  explicit Numbers(const ArrayRef& channel) : samples_(channel->samples()) {}

  double operator[](std::size_t item) const {
    if (item < samples_.size()) return samples_[item];
    return samples_.empty() ? NAN : samples_[item % samples_.size()];
  }

  bool is_uniform() const { return samples_.size() <= 1; }

 private:
  std::span<const double> samples_;
};

/// Colours as they are drawn. Encoding one takes three powers, so a lone colour is encoded once.
class Inks {
 public:
  explicit Inks(const ArrayRef& channel) : channel_(*channel) {
    if (channel_.count() <= 1) uniform_ = chrome::paint(channel_.color_at(0));
  }

  Color operator[](std::size_t item) const {
    return uniform_ ? *uniform_ : chrome::paint(channel_.color_at(item));
  }

  bool is_uniform() const { return uniform_.has_value(); }

 private:
  const ArrayData& channel_;
  std::optional<Color> uniform_;
};

/// Whether a width or a size draws anything.
inline bool is_visible(double extent) { return extent > 0 && std::isfinite(extent); }

}  // namespace vistrel_paint::painter
