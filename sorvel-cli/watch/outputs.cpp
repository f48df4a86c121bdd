#include "sorvel-cli/watch/outputs.h"

#include <sys/stat.h>

#include <filesystem>
#include <utility>

#include "base/text.h"
#include "platform/os/draft.h"
#include "sorvel-cli/watch/sinks.h"

namespace sorvel_cli::watch {
namespace {

namespace fs = std::filesystem;

/// Where a file of a run lies, once every link on the way to it is followed.
struct Place {
  fs::path folder;
  std::string name;                              ///< With `{}` for one file a tick.
  std::optional<std::pair<dev_t, ino_t>> inode;  ///< Of a file that exists.

  bool is(const Place& other) const {
    if (inode && inode == other.inode) return true;
    return folder == other.folder &&
           (name == other.name || names_a_tick(name, other.name) || names_a_tick(other.name, name));
  }
};

/// None for what is not a regular file and may not become one: a device, a pipe, a folder.
std::optional<Place> place_of(const std::string& path) {
  struct stat existing;
  bool exists = stat(path.c_str(), &existing) == 0;
  if (exists && !S_ISREG(existing.st_mode)) return std::nullopt;
  std::error_code error;
  fs::path real = fs::weakly_canonical(fs::absolute(path, error), error);
  if (error) return std::nullopt;
  Place place{real.parent_path(), real.filename().string(), std::nullopt};
  if (exists) place.inode = std::pair(existing.st_dev, existing.st_ino);
  return place;
}

}  // namespace

std::vector<RunFile> outputs_of(const sorvel_eval::plan::Plan& plan,
                                const std::optional<std::string>& report) {
  std::vector<RunFile> outputs;
  for (const auto& [record, source] : plan.record) {
    if (std::optional<Destination> destination = destination_of(record.out)) {
      outputs.push_back({base::format("the watch `{}`", record.out), std::move(destination->file),
                         destination->series});
    }
  }
  for (const auto& [written, source] : plan.checkpoint) {
    outputs.push_back({base::format("the checkpoint `{}`", written.out), written.out, false, true});
  }
  if (report) outputs.push_back({base::format("the report `{}`", *report), *report});
  return outputs;
}

std::vector<RunFile> inputs_of(const document::Document& document,
                               std::span<const std::string> plans,
                               const std::optional<std::string>& restart) {
  std::vector<RunFile> inputs;
  if (document.path != "-") {
    inputs.push_back({base::format("the document `{}`", document.label), document.path});
  }
  for (const std::string& used : document.used) {
    inputs.push_back({base::format("the used document `{}`", used), used});
  }
  for (const sorvel::graph::LoadDecl& load : document.loads) {
    inputs.push_back({base::format("the loaded file `{}`", load.path), load.path});
  }
  for (const std::string& plan : plans) {
    inputs.push_back({base::format("the plan `{}`", plan), plan});
  }
  if (restart) {
    inputs.push_back({base::format("the checkpoint `{}` that the run restarts from", *restart),
                      *restart, false, true});
  }
  return inputs;
}

Result<> check_apart(std::span<const RunFile> outputs, std::span<const RunFile> inputs) {
  std::vector<std::optional<Place>> read;
  for (const RunFile& input : inputs) read.push_back(place_of(input.path));
  std::vector<std::optional<Place>> written;
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    const RunFile& output = outputs[i];
    const std::optional<Place>& place = written.emplace_back(place_of(output.path));
    if (!place) continue;
    for (std::size_t k = 0; k < inputs.size(); ++k) {
      bool replaced = output.checkpoint && inputs[k].checkpoint;
      if (read[k] && place->is(*read[k]) && !replaced) {
        return base::fail(
            "{} would write over {}, which the run reads; give it another destination",
            output.label, inputs[k].label);
      }
    }
    for (std::size_t k = 0; k < i; ++k) {
      const RunFile& other = outputs[k];
      bool shared = output.series && other.series && output.path == other.path;
      if (written[k] && place->is(*written[k]) && !shared) {
        return base::fail(
            "{} and {} would write one file; give each its own destination, as only watches into "
            "one HDF5 series share a file",
            other.label, output.label);
      }
    }
  }
  return {};
}

void remove_abandoned(std::span<const RunFile> outputs) {
  for (const RunFile& output : outputs) {
    struct stat existing;
    if (stat(output.path.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) continue;
    // Drafts lie beside the path as it was given, and not beside a file that it links to.
    fs::path path(output.path);
    std::string name = path.filename().string();
    platform::os::remove_abandoned(path.parent_path().string(), [&](std::string_view destined) {
      return names_a_tick(name, destined);
    });
  }
}

}  // namespace sorvel_cli::watch
