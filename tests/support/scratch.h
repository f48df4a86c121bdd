// The files that a test reads and writes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace test {

/// The full path of a file of the repository, such as "examples/heat.sorv".
std::string source_path(std::string_view relative);

/// The full path of a file of the build tree, such as "bin/sorvel".
std::string build_path(std::string_view relative);

/// The contents of a file. The test fails when it cannot be read.
std::string contents(const std::string& path);

/// The names of the files in a folder, hidden ones included, in order.
std::vector<std::string> listed(const std::string& folder);

/// A new empty folder, removed with all that it holds at the end of the scope.
class Scratch {
 public:
  Scratch();
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  const std::string& folder() const { return folder_; }
  std::string path(std::string_view name) const;

  /// Writes a file, with any folders that its name asks for, and gives its path.
  std::string write(std::string_view name, std::string_view bytes) const;
  std::string read(std::string_view name) const { return contents(path(name)); }

 private:
  std::string folder_;
};

}  // namespace test
