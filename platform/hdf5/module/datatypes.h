// Between the library's datatypes and our trees.
#pragma once

#include "platform/hdf5/datatype.h"
#include "platform/hdf5/module/calls.h"

namespace platform::hdf5 {

/// Names in it are made valid UTF-8.
Result<Datatype> datatype_tree(hid_t type);

/// `type` is one of those that can be written.
Result<Handle> create_datatype(const Datatype& type);

}  // namespace platform::hdf5
