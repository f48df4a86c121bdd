// The layout of one element of an HDF5 dataset, as a plain tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::hdf5 {

struct Datatype {
  enum class Class : std::uint8_t {
    Integer,
    Float,
    Compound,
    Enumeration,
    Array,
    String,
    ObjectReference,
    Other,
  };

  struct Member;

  Class kind = Class::Other;
  std::size_t size = 0;  ///< In bytes, padding included.
  bool is_signed = false;
  bool big_endian = false;
  bool variable_length = false;             ///< Of a string.
  bool names_zero = false;                  ///< Whether a member of an enumeration has the value 0.
  std::vector<Member> members;              ///< Of a compound, in declaration order.
  std::vector<std::string> names{};         ///< Of the members of an enumeration.
  std::vector<std::uint64_t> dimensions{};  ///< Of an array.
  std::vector<Datatype> inner{};            ///< One entry, for `base`.
  std::string_view class_name{};            ///< A static text, for a class that is `Other`.

  /// The types that can be written. Numbers are little-endian, and members are packed in order.
  static Datatype integer(std::size_t size, bool is_signed);
  static Datatype floating(std::size_t size);
  static Datatype text();
  static Datatype array_of(Datatype element, std::size_t length);
  static Datatype compound();
  void add_member(std::string name, Datatype type);

  /// The element of an array, or the integer under an enumeration.
  const Datatype& base() const { return inner.front(); }

  /// An integer of 1, 2, 4 or 8 bytes, or a float of 4 or 8.
  bool is_common_number() const;

  /// For messages: `f64`, `compound{s: string, x: f64}`, `array<i32, 2x3>`.
  std::string description() const;
};

struct Datatype::Member {
  std::string name;
  std::size_t offset;
  Datatype type;
};

}  // namespace platform::hdf5
