// Conversion: the coercion rules between value kinds, in one place.
#include "convert.h"

#include "value.h"

namespace quelm {

namespace {

// Turns a script value into whatever a Dest describes, such as a C++ number, a text, a bool or a
// Value of a given kind. Convert picks the rule by destination first and source kind second,
// writes through the destination's pointer and returns nil, or returns an error value and leaves
// the destination untouched. Callers therefore have to test the result before using what they
// asked for. The error names the kind of the source, not the one wanted. ValToBool and ToStrings
// stand apart: they take any value and have no failure to report.
Value CannotConvert(Kind k) {
  switch (k) {
    case Kind::Int: return ErrorFromString("Cannot convert Int value");
    case Kind::Word: return ErrorFromString("Cannot convert Word value");
    case Kind::String: return ErrorFromString("Cannot convert String value");
    case Kind::Error: return ErrorFromString("Cannot convert Error value");
    case Kind::Block:
    case Kind::Defined:
    case Kind::Rescue: return ErrorFromString("Cannot convert block value");
    case Kind::Map: return ErrorFromString("Cannot convert map value");
    case Kind::Bool: return ErrorFromString("Cannot convert Bool value");
    case Kind::Type: return ErrorFromString("Cannot convert Type value");
    case Kind::List: return ErrorFromString("Cannot convert list value");
    default: return ErrorFromString("Value cannot be converted");
  }
}

// Stores an integer into any numeric destination; false if `to` is not one.
bool StoreNumber(int64_t n, const Dest& to) {
  // The caller's type decides how much survives: 300 stored as Int8 becomes 44, and 200 becomes
  // -56. No overflow is reported.
  switch (to.type) {
    case DestType::Native: *static_cast<long*>(to.ptr) = static_cast<long>(n); return true;
    case DestType::Int64: *static_cast<int64_t*>(to.ptr) = n; return true;
    // Narrowing keeps the low bits, two's complement.
    case DestType::Int32:
      *static_cast<int32_t*>(to.ptr) = static_cast<int32_t>(static_cast<uint32_t>(n));
      return true;
    case DestType::Int16:
      *static_cast<int16_t*>(to.ptr) = static_cast<int16_t>(static_cast<uint16_t>(n));
      return true;
    case DestType::Int8:
      *static_cast<int8_t*>(to.ptr) = static_cast<int8_t>(static_cast<uint8_t>(n));
      return true;
    case DestType::Float32: *static_cast<float*>(to.ptr) = static_cast<float>(n); return true;
    case DestType::Float64: *static_cast<double*>(to.ptr) = static_cast<double>(n); return true;
    default: return false;
  }
}

// The view borrows the characters, so the value they came from must outlive the use of `t`.
// Clearing the storage drops text left by an earlier conversion.
void StoreText(TextArg& t, std::string_view view) {
  t.storage.clear();
  t.view = view;
}

void StoreOwnedText(TextArg& t, std::string s) {
  t.storage = std::move(s);
  // The view has to be taken after the move and from the storage itself, since a short string
  // keeps its characters inside the string object.
  t.view = t.storage;
}

// Truth in a boolean destination, for the kinds that have a conversion.
bool Truth(const Value& v) {
  // Empty texts, lists, maps and blocks are false, and so is an error, whatever its message.
  switch (v.kind()) {
    case Kind::Bool:
    case Kind::Int: return v.integer() != 0;
    case Kind::String:
    case Kind::Word:
    case Kind::Type: return v.as<Str>()->size() != 0;
    case Kind::Error: return false;
    case Kind::List: return v.as<List>()->size() != 0;
    case Kind::Map: return !v.as<Map>()->table.empty();
    case Kind::Block: return !v.as<Block>()->stmts.empty();
    default: return false;
  }
}

// Nil is not among these kinds, so it converts to nothing but an Any destination; even a bool
// destination refuses it.
bool HasConversion(Kind k) {
  switch (k) {
    case Kind::Bool:
    case Kind::Int:
    case Kind::String:
    case Kind::Word:
    case Kind::Type:
    case Kind::Error:
    case Kind::Block:
    case Kind::List:
    case Kind::Map: return true;
    default: return false;
  }
}

}  // namespace

Value Convert(const Value& val, Dest to) {
  // Defined and Rescue convert exactly as the block they hold.
  if (val.kind() == Kind::Defined) return Convert(val.as<Defined>()->body, to);
  // Unwrapping comes before the destination is looked at, so even an Any destination receives the
  // inner block and not its wrapper.
  if (val.kind() == Kind::Rescue) return Convert(val.as<Rescue>()->block, to);
  const Kind k = val.kind();
  if (!HasConversion(k)) {
    if (to.type == DestType::Any) {
      *static_cast<Value*>(to.ptr) = val;
      return Value();
    }
    return ErrorFromString("Value cannot be converted");
  }
  switch (to.type) {
    case DestType::Any: *static_cast<Value*>(to.ptr) = val; return Value();
    case DestType::Boolean: *static_cast<bool*>(to.ptr) = Truth(val); return Value();
    case DestType::Text:
      switch (k) {
        case Kind::Int: StoreOwnedText(*static_cast<TextArg*>(to.ptr), Itoa(val.integer())); break;
        case Kind::Bool:
          StoreText(*static_cast<TextArg*>(to.ptr), val.boolean() ? "true" : "false");
          break;
        case Kind::String:
        case Kind::Word:
        case Kind::Type: StoreText(*static_cast<TextArg*>(to.ptr), val.as<Str>()->view()); break;
        case Kind::Error:
          StoreText(*static_cast<TextArg*>(to.ptr), val.as<Error>()->message);
          break;
        default: return CannotConvert(k);
      }
      return Value();
    case DestType::OfKind: {
      Value& out = *static_cast<Value*>(to.ptr);
      if (to.kind == k) {
        out = val;
        return Value();
      }
      // A Bool destination takes any truth, an Int one any number.
      if (to.kind == Kind::Bool) {
        out = Value::Boolean(Truth(val));
        return Value();
      }
      if (to.kind == Kind::Int && k == Kind::Bool) {
        // True is -1, as in the numeric destinations below, and turns back into true because Truth
        // only asks for a number other than 0.
        out = Value::Integer(val.boolean() ? -1 : 0);
        return Value();
      }
      // A Word and a Type convert into each other.
      if ((k == Kind::Word && to.kind == Kind::Type) ||
          (k == Kind::Type && to.kind == Kind::Word)) {
        // A new text is made because the kind is part of the value. A String is not covered by
        // this rule: it goes into a Text destination but fails for a Word one.
        out = MakeText(to.kind, val.as<Str>()->view());
        return Value();
      }
      return CannotConvert(k);
    }
    case DestType::ErrorRef:
      if (k == Kind::Error) {
        *static_cast<Value*>(to.ptr) = val;
        return Value();
      }
      // A plain String serves as the message of a new error here, while HostError below accepts
      // only a value that is already an Error.
      if (k == Kind::String) {
        *static_cast<Value*>(to.ptr) = ErrorFromString(std::string(val.as<Str>()->view()));
        return Value();
      }
      return CannotConvert(k);
    case DestType::HostError:
      if (k == Kind::Error) {
        *static_cast<Value*>(to.ptr) = val;
        return Value();
      }
      return CannotConvert(k);
    default:
      // The numeric destinations: an Int as itself, a Bool as -1 or 0.
      if (k == Kind::Int && StoreNumber(val.integer(), to)) return Value();
      if (k == Kind::Bool && StoreNumber(val.boolean() ? -1 : 0, to)) return Value();
      // Texts end up here too: the String "12" is not parsed as a number but refused.
      return CannotConvert(k);
  }
}

// Differs from Truth, which serves bool destinations: an empty list or block is true here and
// false there, and nil is plainly false here where Convert would fail.
bool ValToBool(const Value& val) {
  switch (val.kind()) {
    case Kind::Nil:
    case Kind::Error: return false;
    case Kind::Bool:
    case Kind::Int: return val.integer() != 0;
    case Kind::String:
    case Kind::Word:
    case Kind::Type:
    case Kind::Comment: return val.as<Str>()->size() != 0;
    // A getter prints as its key, which may be an empty text.
    case Kind::Getter: return !ToString(val).empty();
    // Every other printed form is never empty.
    default: return true;
  }
}

// Gives one string for each entry, in list order, so index i in the result matches index i in the
// list; an empty list gives an empty vector.
std::vector<std::string> ToStrings(const List& list) {
  std::vector<std::string> out;
  out.reserve(list.size());
  for (size_t i = 0; i < list.size(); ++i) out.push_back(ToString(list.at(i)));
  return out;
}

}  // namespace quelm
