#include "platform/hdf5/image.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "platform/hdf5/library.h"

namespace platform::hdf5 {
namespace {

template <class Number>
// NOLINTNEXTLINE(performance-unnecessary-value-param): both are moved into the dataset
Dataset scalar(std::string name, Datatype type, Number number) {
  auto fill = [number](std::byte* bytes) { std::memcpy(bytes, &number, sizeof number); };
  return {.name = std::move(name), .type = std::move(type), .fill = fill};
}

}  // namespace

Dataset Dataset::of_text(std::string name, std::string text) {
  return {.name = std::move(name), .type = Datatype::text(), .text = std::move(text)};
}

Dataset Dataset::of_integer(std::string name, std::int64_t number) {
  return scalar(std::move(name), Datatype::integer(sizeof number, true), number);
}

Dataset Dataset::of_real(std::string name, double number) {
  return scalar(std::move(name), Datatype::floating(sizeof number), number);
}

void Group::add(Dataset dataset) { members.push_back({std::move(dataset)}); }
void Group::add(Group group) { members.push_back({std::move(group)}); }

std::size_t Group::depth() const {
  std::size_t deepest = 0;
  for (const Link& link : members) {
    if (const auto* group = std::get_if<Group>(&link.target)) {
      deepest = std::max(deepest, group->depth() + 1);
    }
  }
  return deepest;
}

Result<> check(const Group& root) {
  std::unordered_set<std::string_view> taken;
  for (const Link& link : root.members) {
    auto name_of = [](const auto& member) -> std::string_view { return member.name; };
    std::string_view name = std::visit(name_of, link.target);
    if (name.empty() || name == "." || name.contains('/') || name.contains('\0')) {
      return base::fail("an HDF5 member cannot be named `{}`", name);
    }
    if (!taken.insert(name).second) {
      return base::fail("an HDF5 group holds one member of each name; `{}` would be written twice",
                        name);
    }
    if (const auto* group = std::get_if<Group>(&link.target)) {
      TRY(check(*group));
    } else if (std::get<Dataset>(link.target).text.contains('\0')) {
      return base::fail("an HDF5 string cannot hold a NUL character; `{}` holds one", name);
    }
  }
  return {};
}

Result<std::string> serialize(const Group& root) {
  TRY(check(root));
  return TRY(library())->serialize(root);
}

}  // namespace platform::hdf5
