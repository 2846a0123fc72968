// Conversion: moving one value into one typed destination, by the kind's rules.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "value.h"

namespace quelm {

// The destination types a value can be converted into.
enum class DestType : uint8_t {
  Boolean,    // bool
  Native,     // long
  Int64,      // int64_t
  Int32,      // int32_t
  Int16,      // int16_t
  Int8,       // int8_t
  Float32,    // float
  Float64,    // double
  Text,       // TextArg
  HostError,  // Value holding an Error (the host's error abstraction)
  Any,        // Value, any value or none
  OfKind,     // Value of exactly one kind (Bool, Int, String, Word, Type, List, Map, Block)
  ErrorRef,   // Value holding an Error, or none
};

// A text destination: `view` points into the source value or into `storage`,
// and stays valid while both live.
struct TextArg {
  std::string_view view;
  std::string storage;
};

// A writable, typed slot owned by the caller.
struct Dest {
  DestType type;
  Kind kind;  // for OfKind
  void* ptr;

  static Dest Boolean(bool& b) { return {DestType::Boolean, Kind::Nil, &b}; }
  static Dest Native(long& n) { return {DestType::Native, Kind::Nil, &n}; }
  static Dest Int64(int64_t& n) { return {DestType::Int64, Kind::Nil, &n}; }
  static Dest Int32(int32_t& n) { return {DestType::Int32, Kind::Nil, &n}; }
  static Dest Int16(int16_t& n) { return {DestType::Int16, Kind::Nil, &n}; }
  static Dest Int8(int8_t& n) { return {DestType::Int8, Kind::Nil, &n}; }
  static Dest Float32(float& f) { return {DestType::Float32, Kind::Nil, &f}; }
  static Dest Float64(double& f) { return {DestType::Float64, Kind::Nil, &f}; }
  static Dest Text(TextArg& t) { return {DestType::Text, Kind::Nil, &t}; }
  static Dest HostError(Value& e) { return {DestType::HostError, Kind::Nil, &e}; }
  static Dest Any(Value& v) { return {DestType::Any, Kind::Nil, &v}; }
  static Dest Of(Kind k, Value& v) { return {DestType::OfKind, k, &v}; }
  static Dest ErrorRef(Value& e) { return {DestType::ErrorRef, Kind::Nil, &e}; }
};

// Converts `val` into `to`; returns the failure as an Error value, or none.
// The destination is written only on success.
Value Convert(const Value& val, Dest to);

// The truth of any value, as the `while` loop judges its condition.
bool ValToBool(const Value& val);

// The printed forms of a list's elements ("nil" for none).
std::vector<std::string> ToStrings(const List& list);

}  // namespace quelm
