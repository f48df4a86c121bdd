// Maps: values under text keys, in order. Those of a data file are read when first asked for.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.h"
#include "sorvel/value/value.h"

namespace sorvel::value {

/// What an entry holds, as far as is known without reading it.
struct Member {
  /// A field of rank 1 or more.
  struct Field {
    Elem elem;
    IndexSpace space;
  };
  /// A Map with these keys.
  struct Group {
    std::vector<std::string> names;
  };
  /// A value at hand, which needs no source.
  struct Small {
    Value value;
  };
  /// The source can neither describe nor read it.
  struct Refused {
    std::string why;
  };

  std::variant<Field, Group, Small, Refused> what;

  static Member of(const Value& value);
};

/// Where a deferred map reads its entries. Several threads may call it at once.
class MapSource {
 public:
  virtual ~MapSource() = default;

  virtual Result<Value> read(std::string_view key) const = 0;

  /// `count` rows along the first axis of the field under `key`, without reading the rest.
  virtual Result<Value> read_rows(std::string_view key, std::size_t first,
                                  std::size_t count) const = 0;

  /// Tells this source from others, without an address: a file and a group, say.
  virtual std::string debug() const = 0;
};

struct MapEntry {
  std::string key;
  Value value;
};

/// Keys may repeat; a lookup takes the first. A deferred entry is read once, however many threads
/// ask, and a failed read is kept like a value.
class MapVal {
 public:
  MapVal(MapVal&&) noexcept;
  MapVal& operator=(MapVal&&) noexcept;
  ~MapVal();

  static MapVal held(std::vector<MapEntry> entries);

  /// A value for each key.
  static MapVal held(std::vector<std::string> keys, std::vector<Value> values);

  static MapVal deferred(std::vector<std::pair<std::string, Member>> members,
                         std::shared_ptr<const MapSource> source);

  /// None of these reads an entry, or waits for a read.
  std::size_t size() const { return keys_.size(); }
  bool empty() const { return keys_.empty(); }
  const std::vector<std::string>& keys() const { return keys_; }
  const std::string& key(std::size_t i) const { return keys_[i]; }
  std::optional<std::size_t> position(std::string_view key) const;
  Member member(std::size_t i) const;

  /// The keys for a message: each in backticks, with commas between.
  std::string quoted_keys() const;

  /// Null for a map that held all its values from the start.
  const MapSource* source() const;

  /// The value of entry `i` if it is at hand; null when it is unread or its read failed.
  const Value* held_at(std::size_t i) const;

  /// Entry `i`, which is read if it has not been.
  Result<Value> at(std::size_t i) const;

  /// As `at`, or nothing when no entry has the key.
  std::optional<Result<Value>> get(std::string_view key) const;

  /// Reads every entry, and leaves out those that fail.
  std::vector<MapEntry> iter() const;

  /// Rows of an unread field, straight from the source; the entry stays unread. Nothing for any
  /// other entry, which the caller then reads whole.
  std::optional<Result<Value>> rows(std::string_view key, std::size_t first,
                                    std::size_t count) const;

  /// The same keys in order, with equal values or two failures. It reads entries as it goes.
  friend bool operator==(const MapVal& a, const MapVal& b);

 private:
  struct Unread;

  MapVal();

  std::vector<std::string> keys_;
  std::vector<Value> values_;       ///< Of a held map.
  std::unique_ptr<Unread> unread_;  ///< Of a deferred one.
};

}  // namespace sorvel::value
