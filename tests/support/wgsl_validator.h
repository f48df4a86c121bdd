// Judges shaders with a strict WGSL validator, uniformity analysis included.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace test {

/// For each shader, its errors and warnings: empty when it is valid. The validator starts once for
/// all of them, so gather them when there are many.
std::vector<std::string> validate_wgsl(std::span<const std::string> shaders);

std::string validate_wgsl(const std::string& shader);

}  // namespace test
