#include "platform/hdf5/module/datatypes.h"

#include <algorithm>

#include "base/depth.h"
#include "base/utf8.h"

namespace platform::hdf5 {
namespace {

using Class = Datatype::Class;

Result<Datatype> read_tree(hid_t type, std::size_t& depth);

Result<std::string> member_name(hid_t type, unsigned index) {
  char* stored = H5Tget_member_name(type, index);
  if (!stored) return last_failure();
  std::string name = base::utf8::make_valid(stored);
  H5free_memory(stored);
  return name;
}

Result<> read_base(hid_t type, Datatype& tree, std::size_t& depth) {
  Handle base = TRY(Handle::own(H5Tget_super(type)));
  tree.inner.push_back(TRY(read_tree(base, depth)));
  return {};
}

Result<> read_compound(hid_t type, Datatype& tree, std::size_t& depth) {
  tree.kind = Class::Compound;
  for (int i = 0, count = TRY(checked(H5Tget_nmembers(type))); i < count; ++i) {
    Handle member = TRY(Handle::own(H5Tget_member_type(type, i)));
    Datatype member_tree = TRY(read_tree(member, depth));
    std::string name = TRY(member_name(type, i));
    tree.members.push_back({name, H5Tget_member_offset(type, i), std::move(member_tree)});
  }
  return {};
}

Result<> read_enumeration(hid_t type, Datatype& tree, std::size_t& depth) {
  tree.kind = Class::Enumeration;
  TRY(read_base(type, tree, depth));
  std::vector<char> value(std::max(tree.size, tree.base().size));
  for (int i = 0, count = TRY(checked(H5Tget_nmembers(type))); i < count; ++i) {
    tree.names.push_back(TRY(member_name(type, i)));
    TRY(checked(H5Tget_member_value(type, i, value.data())));
    tree.names_zero |= std::ranges::all_of(value, [](char byte) { return byte == 0; });
  }
  return {};
}

Result<> read_array(hid_t type, Datatype& tree, std::size_t& depth) {
  tree.kind = Class::Array;
  std::vector<hsize_t> dimensions(TRY(checked(H5Tget_array_ndims(type))));
  TRY(checked(H5Tget_array_dims2(type, dimensions.data())));
  tree.dimensions.assign(dimensions.begin(), dimensions.end());
  return read_base(type, tree, depth);
}

Result<Datatype> read_tree(hid_t type, std::size_t& depth) {
  base::DepthGuard guard(depth, base::nesting_limit);
  if (guard.exceeded()) return base::Failure(guard.refusal("its datatype"));
  Datatype tree{.size = H5Tget_size(type)};
  switch (H5T_class_t kind = TRY(checked(H5Tget_class(type)))) {
    case H5T_INTEGER:
    case H5T_FLOAT:
      tree.kind = kind == H5T_FLOAT ? Class::Float : Class::Integer;
      tree.is_signed = kind == H5T_INTEGER && H5Tget_sign(type) == H5T_SGN_2;
      tree.big_endian = H5Tget_order(type) == H5T_ORDER_BE;
      break;
    case H5T_COMPOUND: TRY(read_compound(type, tree, depth)); break;
    case H5T_ENUM: TRY(read_enumeration(type, tree, depth)); break;
    case H5T_ARRAY: TRY(read_array(type, tree, depth)); break;
    case H5T_STRING:
      tree.kind = Class::String;
      tree.variable_length = H5Tis_variable_str(type) > 0;
      break;
    case H5T_REFERENCE:
      if (H5Tequal(type, H5T_STD_REF_OBJ) > 0) tree.kind = Class::ObjectReference;
      tree.class_name = "reference";
      break;
    case H5T_TIME: tree.class_name = "time"; break;
    case H5T_BITFIELD: tree.class_name = "bit field"; break;
    case H5T_OPAQUE: tree.class_name = "opaque"; break;
    case H5T_VLEN: tree.class_name = "variable-length sequence"; break;
    // A library newer than ours may hold classes that it does not name.
    case H5T_NO_CLASS:
    case H5T_NCLASSES:
    default: tree.class_name = "unknown class";
  }
  return tree;
}

}  // namespace

Result<Datatype> datatype_tree(hid_t type) {
  std::size_t depth = 0;
  return read_tree(type, depth);
}

Result<Handle> create_datatype(const Datatype& type) {
  switch (type.kind) {
    case Class::Integer: {
      Handle integer = TRY(Handle::own(H5Tcopy(type.is_signed ? H5T_STD_I64LE : H5T_STD_U64LE)));
      TRY(checked(H5Tset_size(integer, type.size)));
      return integer;
    }
    case Class::Float:
      return Handle::own(H5Tcopy(type.size == 4 ? H5T_IEEE_F32LE : H5T_IEEE_F64LE));
    case Class::String: {
      Handle text = TRY(Handle::own(H5Tcreate(H5T_STRING, H5T_VARIABLE)));
      TRY(checked(H5Tset_cset(text, H5T_CSET_UTF8)));
      return text;
    }
    case Class::Array: {
      Handle element = TRY(create_datatype(type.base()));
      hsize_t length = type.dimensions.front();
      return Handle::own(H5Tarray_create2(element, 1, &length));
    }
    case Class::Compound: {
      Handle compound = TRY(Handle::own(H5Tcreate(H5T_COMPOUND, type.size)));
      for (const Datatype::Member& member : type.members) {
        Handle member_type = TRY(create_datatype(member.type));
        TRY(checked(H5Tinsert(compound, member.name.c_str(), member.offset, member_type)));
      }
      return compound;
    }
    case Class::Enumeration:
    case Class::ObjectReference:
    case Class::Other: break;
  }
  base::unreachable("only numbers, strings, arrays and compounds are written");
}

}  // namespace platform::hdf5
