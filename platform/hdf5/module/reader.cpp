#include "platform/hdf5/module/reader.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>

#include "base/checked.h"
#include "base/utf8.h"
#include "platform/hdf5/module/datatypes.h"
#include "platform/os/file.h"

namespace platform::hdf5 {
namespace {

/// More than a path through the deepest group tree that anyone reads can hold.
constexpr std::size_t most_soft_links = 256;

bool same_contents(const struct stat& a, const struct stat& b) {
  return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

Result<Handle> links_within_file() {
  auto refuse = [](const char*, const char*, const char*, const char*, unsigned*, hid_t,
                   void*) -> herr_t { return -1; };
  Handle access = TRY(Handle::own(H5Pcreate(H5P_LINK_ACCESS)));
  TRY(checked(H5Pset_elink_cb(access, refuse, nullptr)));
  TRY(checked(H5Pset_nlinks(access, most_soft_links)));
  return access;
}

hid_t memory_type(As as, hid_t stored) {
  switch (as) {
    case As::Stored: return stored;
    case As::F32: return H5T_NATIVE_FLOAT;
    case As::F64: return H5T_NATIVE_DOUBLE;
    case As::I64: return H5T_NATIVE_INT64;
    case As::U64: return H5T_NATIVE_UINT64;
  }
  base::unreachable("every way to read has a memory type");
}

Result<std::vector<hsize_t>> shape_of(hid_t space) {
  std::vector<hsize_t> shape(TRY(checked(H5Sget_simple_extent_ndims(space))));
  TRY(checked(H5Sget_simple_extent_dims(space, shape.data(), nullptr)));
  return shape;
}

/// Selects `rows` of `space`, and answers the space that they fill in memory.
Result<Handle> select_rows(hid_t space, Rows rows) {
  std::vector<hsize_t> shape = TRY(shape_of(space));
  if (shape.empty() || rows.first > shape[0] || rows.count > shape[0] - rows.first) {
    return base::fail("it has no such rows");
  }
  std::vector<hsize_t> start(shape.size());
  start[0] = rows.first;
  shape[0] = rows.count;
  TRY(checked(
      H5Sselect_hyperslab(space, H5S_SELECT_SET, start.data(), nullptr, shape.data(), nullptr)));
  return Handle::own(H5Screate_simple(shape.size(), shape.data(), nullptr));
}

struct NamedLink {
  std::string name;
  bool hard;
};

Result<std::vector<NamedLink>> links_of(hid_t group) {
  auto collect = [](hid_t, const char* name, const H5L_info_t* link, void* links) -> herr_t {
    static_cast<std::vector<NamedLink>*>(links)->push_back({name, link->type == H5L_TYPE_HARD});
    return 0;
  };
  std::vector<NamedLink> links;
  TRY(checked(H5Literate(group, H5_INDEX_NAME, H5_ITER_NATIVE, nullptr, collect, &links)));
  return links;
}

class OpenFile final : public File {
 public:
  OpenFile(Handle file, Handle link_access, int descriptor, const struct stat& opened)
      : open_(std::in_place, std::move(file), std::move(link_access), descriptor),
        opened_(opened) {}

  ~OpenFile() override { close(); }

  bool is_current(const struct stat& now) const { return open_ && same_contents(now, opened_); }

  void close() {
    Turn turn;
    open_.reset();
  }

  std::string identity() const override {
    return base::format("{}:{}, {} bytes at {}.{:09}", opened_.st_dev, opened_.st_ino,
                        opened_.st_size, opened_.st_mtim.tv_sec, opened_.st_mtim.tv_nsec);
  }

  Result<Listing> list(const std::string& path) const override {
    Turn turn;
    Handle group = TRY(object(path));
    Listing listing;
    for (NamedLink& link : TRY(links_of(group))) {
      Result<Handle> member = Handle::own(H5Oopen(group, link.name.c_str(), open_->link_access));
      // A damaged member passes for a dataset, so that it is refused by name and not overlooked.
      H5I_type_t kind = member ? H5Iget_type(*member) : link.hard ? H5I_DATASET : H5I_BADID;
      if (kind == H5I_DATASET) listing.datasets.push_back(std::move(link.name));
      if (kind == H5I_GROUP) listing.groups.push_back(std::move(link.name));
    }
    return listing;
  }

  Result<Layout> layout(const std::string& path) const override {
    Turn turn;
    Handle dataset = TRY(object(path));
    Handle type = TRY(Handle::own(H5Dget_type(dataset)));
    Handle space = TRY(Handle::own(H5Dget_space(dataset)));
    std::vector<hsize_t> shape = TRY(shape_of(space));
    Datatype tree = TRY(datatype_tree(type));
    bool is_null = H5Sget_simple_extent_type(space) == H5S_NULL;
    return Layout{std::move(tree), {shape.begin(), shape.end()}, is_null};
  }

  Result<> read(const std::string& path, std::optional<Rows> rows, As as,
                std::span<std::byte> into) const override {
    Turn turn;
    Handle dataset = TRY(object(path));
    if (into.empty()) return {};
    Handle stored = TRY(Handle::own(H5Dget_type(dataset)));
    Handle selected = TRY(Handle::own(H5Dget_space(dataset)));
    Handle filled = TRY(rows ? select_rows(selected, *rows) : Handle::own(H5Scopy(selected)));
    hid_t type = memory_type(as, stored);
    std::size_t count = TRY(checked(H5Sget_select_npoints(filled)));
    if (base::saturating_mul(count, H5Tget_size(type)) != into.size()) {
      return base::fail("its size is not the one that its shape states");
    }
    // The library leaves out elements that were never written, when the file asks for no fill.
    H5D_space_status_t storage;
    TRY(checked(H5Dget_space_status(dataset, &storage)));
    if (storage != H5D_SPACE_STATUS_ALLOCATED) std::ranges::fill(into, std::byte{0});
    TRY(checked(H5Dread(dataset, type, filled, selected, H5P_DEFAULT, into.data())));
    return {};
  }

  Result<std::string> read_text(const std::string& path) const override {
    Turn turn;
    Datatype type = TRY(layout(path)).type;
    if (type.variable_length) {
      char* stored = nullptr;
      TRY(read(path, std::nullopt, As::Stored, std::as_writable_bytes(std::span(&stored, 1))));
      std::string text = base::utf8::make_valid(stored ? stored : "");
      H5free_memory(stored);
      return text;
    }
    std::string text(TRY(base::checked_size("its string", {type.size}, 1)), '\0');
    TRY(read(path, std::nullopt, As::Stored, std::as_writable_bytes(std::span(text))));
    text.resize(std::min(text.size(), text.find('\0')));
    if (TRY(pads_with_spaces(path))) text.resize(text.find_last_not_of(' ') + 1);
    return base::utf8::make_valid(text);
  }

 private:
  struct Open {
    Handle file;
    Handle link_access;
    int descriptor;  ///< The library's own.
  };

  Result<Handle> object(const std::string& path) const {
    struct stat now;
    if (!open_ || fstat(open_->descriptor, &now) != 0 || !is_current(now)) {
      return base::fail("the file changed after it was opened");
    }
    return Handle::own(H5Oopen(open_->file, path.c_str(), open_->link_access));
  }

  Result<bool> pads_with_spaces(const std::string& path) const {
    Handle dataset = TRY(object(path));
    Handle type = TRY(Handle::own(H5Dget_type(dataset)));
    return H5Tget_strpad(type) == H5T_STR_SPACEPAD;
  }

  std::optional<Open> open_;
  struct stat opened_;
};

Result<std::shared_ptr<OpenFile>> open_anew(const std::string& path) {
  Handle access = TRY(Handle::own(H5Pcreate(H5P_FILE_ACCESS)));
  TRY(checked(H5Pset_fapl_sec2(access)));
  TRY(checked(H5Pset_file_locking(access, false, true)));
  Handle file = TRY(Handle::own(H5Fopen(path.c_str(), H5F_ACC_RDONLY, access)));
  Handle link_access = TRY(links_within_file());
  void* driver_handle = nullptr;
  TRY(checked(H5Fget_vfd_handle(file, access, &driver_handle)));
  int descriptor = *static_cast<int*>(driver_handle);
  struct stat opened;
  if (fstat(descriptor, &opened) != 0) return os::last_error();
  return std::make_shared<OpenFile>(std::move(file), std::move(link_access), descriptor, opened);
}

}  // namespace

Result<std::shared_ptr<const File>> open_file(const std::string& path) {
  // While a file is open, the library answers a second opening from what it cached of the first.
  static auto& open_files = *new std::map<std::pair<dev_t, ino_t>, std::weak_ptr<OpenFile>>;

  Turn turn;
  struct stat now;
  if (stat(path.c_str(), &now) != 0) return os::last_error();
  std::erase_if(open_files, [](const auto& entry) { return entry.second.expired(); });
  std::weak_ptr<OpenFile>& known = open_files[{now.st_dev, now.st_ino}];
  if (std::shared_ptr<OpenFile> earlier = known.lock()) {
    if (earlier->is_current(now)) return earlier;
    earlier->close();
  }
  std::shared_ptr<OpenFile> file = TRY(open_anew(path));
  known = file;
  return file;
}

}  // namespace platform::hdf5
