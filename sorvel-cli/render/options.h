// The choices of the command line about how values are printed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sorvel_cli::render {

enum class Color : std::uint8_t { Auto, Always, Never };

enum class Format : std::uint8_t { Pretty, Literal, Json, Tsv };

struct Options {
  Format format = Format::Pretty;
  std::size_t limit = 100;  ///< The most items of any one list in the pretty form; 0 shows all.
};

}  // namespace sorvel_cli::render
