#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "base/text.h"
#include "platform/os/file.h"

namespace test {

namespace fs = std::filesystem;

std::string source_path(std::string_view relative) {
  static const fs::path root(base::trim(contents(build_path("tests/source_root.txt"))));
  return root / relative;
}

std::string build_path(std::string_view relative) {
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / relative;
}

std::string contents(const std::string& path) {
  Result<std::string> bytes = platform::os::read_file(path);
  if (!bytes) ADD_FAILURE() << "reading " << path << ": " << bytes.error();
  return bytes.value_or("");
}

std::vector<std::string> listed(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::ranges::sort(names);
  return names;
}

Scratch::Scratch() : folder_(fs::temp_directory_path() / "sorvel-test-XXXXXX") {
  if (!mkdtemp(folder_.data())) base::unreachable("no temporary folder can be made");
}

Scratch::~Scratch() {
  std::error_code ignored;
  fs::remove_all(folder_, ignored);
}

std::string Scratch::path(std::string_view name) const { return fs::path(folder_) / name; }

std::string Scratch::write(std::string_view name, std::string_view bytes) const {
  fs::path file = path(name);
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
  return file;
}

}  // namespace test
