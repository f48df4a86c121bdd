#include "platform/os/draft.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "base/utf8.h"

namespace platform::os {

Result<> make_parent_directories(const std::string& path) {
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  std::error_code error;
  if (!parent.empty()) std::filesystem::create_directories(parent, error);
  if (error) return base::fail("could not create {}: {}", parent.string(), error.message());
  return {};
}

std::string hidden_beside(const std::string& path, std::string_view suffix) {
  std::filesystem::path hidden(path);
  const std::string name = base::utf8::make_valid(hidden.filename().string());
  return hidden.replace_filename(base::format(".{}.{}.{}", name, getpid(), suffix));
}

Result<Draft> Draft::create(std::string path) {
  File file = TRY(File::create_exclusive(path));
  return Draft(std::move(path), std::move(file));
}

Draft::~Draft() {
  if (!path_.empty()) unlink(path_.c_str());
}

Result<> Draft::place(const std::string& destination) {
  if (takes_bytes_in_place(destination)) {
    return write_in_place(destination, [&](int descriptor) -> Result<> {
      return write_all(descriptor, TRY(read_file(path_)));
    });
  }
  if (std::rename(path_.c_str(), destination.c_str()) != 0) return last_error();
  path_.clear();
  return {};
}

}  // namespace platform::os
