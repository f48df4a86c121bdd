// `sorvel run`: advances a document's schedule to its bounds, and prints its answers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sorvel-cli/render/options.h"

namespace sorvel_cli::verbs {

struct RunArgs {
  std::string path;
  std::vector<std::string> set;
  std::vector<std::string> plans;
  std::vector<std::string> strategy;
  bool print_plan = false;
  std::optional<std::uint64_t> steps;
  std::vector<std::string> until;
  std::vector<std::string> guards;                    ///< Of `--while`.
  std::vector<std::vector<std::string>> watches;      ///< Each as `[CLOCK:]CADENCE OUT NAME…`.
  std::vector<std::vector<std::string>> checkpoints;  ///< Each as `[CLOCK:]CADENCE OUT`.
  std::optional<std::string> restart;
  std::uint32_t width = 1280;  ///< Of the frames of a figure sink, in device pixels.
  std::uint32_t height = 800;
  double scale = 1;  ///< Device pixels to the logical pixel.
  std::vector<std::string> print;
  bool all = false;
  render::Options output;
  std::optional<std::string> show;
  std::optional<std::string> report;
};

bool run(const RunArgs& args);

}  // namespace sorvel_cli::verbs
