#include "platform/hdf5/module/writer.h"

#include <memory>

#include "base/checked.h"
#include "platform/hdf5/module/datatypes.h"

namespace platform::hdf5 {
namespace {

constexpr std::size_t growth_bytes = 1 << 18;

/// The creation settings of an object that records no times, so that its bytes are reproducible.
Result<Handle> timeless(hid_t list_class) {
  Handle list = TRY(Handle::own(H5Pcreate(list_class)));
  TRY(checked(H5Pset_obj_track_times(list, false)));
  return list;
}

/// Likewise of a group, which would otherwise list its members by name.
Result<Handle> ordered(hid_t list_class) {
  Handle list = TRY(timeless(list_class));
  TRY(checked(H5Pset_link_creation_order(list, H5P_CRT_ORDER_TRACKED | H5P_CRT_ORDER_INDEXED)));
  return list;
}

struct Writer {
  Handle link_settings;
  Handle group_settings;
  Handle dataset_settings;

  Result<> write_members(hid_t place, const Group& group) const {
    for (const Link& link : group.members) {
      TRY(std::visit([&](const auto& member) { return write(place, member); }, link.target));
    }
    return {};
  }

  Result<> write(hid_t place, const Group& group) const {
    Handle created = TRY(Handle::own(
        H5Gcreate2(place, group.name.c_str(), link_settings, group_settings, H5P_DEFAULT)));
    return write_members(created, group);
  }

  Result<> write(hid_t place, const Dataset& dataset) const {
    Result<> written = create_and_fill(place, dataset);
    if (!written) return base::fail("dataset `{}`: {}", dataset.name, written.error());
    return {};
  }

  Result<> create_and_fill(hid_t place, const Dataset& dataset) const {
    Handle type = TRY(create_datatype(dataset.type));
    std::vector<hsize_t> shape(dataset.shape.begin(), dataset.shape.end());
    Handle space = TRY(Handle::own(H5Screate_simple(shape.size(), shape.data(), nullptr)));
    Handle created = TRY(Handle::own(H5Dcreate2(place, dataset.name.c_str(), type, space,
                                                link_settings, dataset_settings, H5P_DEFAULT)));
    auto store = [&](const void* elements) {
      return checked(H5Dwrite(created, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, elements));
    };
    if (dataset.type.kind == Datatype::Class::String) {
      const char* text = dataset.text.c_str();
      TRY(store(static_cast<const void*>(&text)));
    } else if (std::size_t count =
                   TRY(base::checked_size("it", dataset.shape, dataset.type.size))) {
      auto elements = std::make_unique_for_overwrite<std::byte[]>(count * dataset.type.size);
      dataset.fill(elements.get());
      TRY(store(elements.get()));
    }
    return {};
  }
};

Result<Handle> create_in_memory() {
  Handle access = TRY(Handle::own(H5Pcreate(H5P_FILE_ACCESS)));
  TRY(checked(H5Pset_fapl_core(access, growth_bytes, false)));
  Handle creation = TRY(ordered(H5P_FILE_CREATE));
  // The library looks for a file of this name on disk, and among those that it has open.
  static std::uint64_t images = 0;
  std::string name = base::format("/dev/null/image-{}", images++);
  return Handle::own(H5Fcreate(name.c_str(), H5F_ACC_TRUNC, creation, access));
}

}  // namespace

Result<std::string> build_image(const Group& root) {
  Turn turn;
  Handle links = TRY(Handle::own(H5Pcreate(H5P_LINK_CREATE)));
  TRY(checked(H5Pset_char_encoding(links, H5T_CSET_UTF8)));
  Handle groups = TRY(ordered(H5P_GROUP_CREATE));
  Handle datasets = TRY(timeless(H5P_DATASET_CREATE));
  Writer writer{std::move(links), std::move(groups), std::move(datasets)};

  Handle file = TRY(create_in_memory());
  TRY(writer.write_members(file, root));
  TRY(checked(H5Fflush(file, H5F_SCOPE_LOCAL)));
  std::string image(TRY(checked(H5Fget_file_image(file, nullptr, 0))), '\0');
  TRY(checked(H5Fget_file_image(file, image.data(), image.size())));
  return image;
}

}  // namespace platform::hdf5
