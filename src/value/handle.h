// The value handle: a kind tag with an unboxed payload or a counted reference to a heap object.
#pragma once

#include <cstdint>
#include <span>
#include <utility>

#include "../alloc.h"

namespace quelm {

// The kinds of value. Nil, Bool and Int are unboxed and must stay first.
// `Unbound` never reaches a script: frames use it to mark an empty slot.
enum class Kind : uint8_t {
  Nil,
  Bool,
  Int,
  Unbound,
  String,
  Word,
  Type,
  Comment,
  List,
  Map,
  Block,
  Command,
  Evaluation,
  Getter,
  Defined,
  Overload,
  Proc,
  Error,
  Rescue,
};

// Header of every heap object: the reference count and the kind, 8 bytes.
// There is no virtual destructor: `Destroy` destroys an object by its kind,
// and derived types may keep small fields in the header's last 3 bytes.
// Objects take their memory from the small-object heap (alloc.h).
struct Obj : SmallAllocated {
  uint32_t rc = 0;
  Kind kind;
  explicit Obj(Kind k) : kind(k) {}
  Obj(const Obj&) = delete;
  Obj& operator=(const Obj&) = delete;

 protected:
  // Only through the object's own type (see Destroy).
  ~Obj() = default;
};

// Frees an object whose count reached zero, queueing nested releases.
void Destroy(Obj* o);
inline void Retain(Obj* o) { ++o->rc; }
inline void Release(Obj* o) {
  if (--o->rc == 0) Destroy(o);
}

// A handle to one value, or to none.
class Value {
 public:
  constexpr Value() noexcept : kind_(Kind::Nil), i_(0) {}
  // Shares `o` (which may be freshly made with a count of zero).
  explicit Value(Obj* o) noexcept : kind_(o->kind), o_(o) { ++o->rc; }
  Value(const Value& v) noexcept : kind_(v.kind_), i_(v.i_) {
    if (isObj()) ++o_->rc;
  }
  Value(Value&& v) noexcept : kind_(v.kind_), i_(v.i_) { v.kind_ = Kind::Nil; }
  [[gnu::always_inline]] ~Value() {
    if (isObj()) Release(o_);
  }
  Value& operator=(const Value& v) noexcept {
    if (v.isObj()) ++v.o_->rc;
    if (isObj()) Release(o_);
    kind_ = v.kind_;
    i_ = v.i_;
    return *this;
  }
  [[gnu::always_inline]] Value& operator=(Value&& v) noexcept {
    if (this != &v) {
      if (isObj()) Release(o_);
      kind_ = v.kind_;
      i_ = v.i_;
      v.kind_ = Kind::Nil;
    }
    return *this;
  }

  static Value Boolean(bool b) noexcept {
    Value v;
    v.kind_ = Kind::Bool;
    v.i_ = b ? 1 : 0;
    return v;
  }
  static Value Integer(int64_t n) noexcept {
    Value v;
    v.kind_ = Kind::Int;
    v.i_ = n;
    return v;
  }
  static Value MakeUnbound() noexcept {
    Value v;
    v.kind_ = Kind::Unbound;
    return v;
  }

  // Lets go of the value and marks the slot empty (see Kind::Unbound).
  void Unbind() noexcept {
    if (isObj()) Release(o_);
    kind_ = Kind::Unbound;
  }

  Kind kind() const { return kind_; }
  bool isNil() const { return kind_ == Kind::Nil; }
  bool isUnbound() const { return kind_ == Kind::Unbound; }
  bool isObj() const { return kind_ > Kind::Unbound; }
  bool isText() const { return kind_ >= Kind::String && kind_ <= Kind::Comment; }
  bool isLazy() const {
    return kind_ == Kind::Block || kind_ == Kind::Rescue || kind_ == Kind::Defined;
  }
  // As a command's parameter, its own value: a literal, or a lazy kind.
  bool isLiteral() const { return kind_ <= Kind::Type || isLazy(); }
  template <class T>
  bool is() const {
    return T::Matches(kind_);
  }
  // The object, viewed as T; the caller has checked the kind.
  template <class T>
  T* as() const {
    return static_cast<T*>(o_);
  }
  // Whether two handles refer to the same object or hold the same payload.
  bool Same(const Value& o) const { return kind_ == o.kind_ && i_ == o.i_; }
  bool boolean() const { return i_ != 0; }
  int64_t integer() const { return i_; }
  Obj* obj() const { return o_; }
  // Identity of the payload, for the debugging output of `p`.
  const void* identity() const { return isObj() ? static_cast<const void*>(o_) : this; }

 private:
  Kind kind_;
  union {
    int64_t i_;
    Obj* o_;
  };
};

using ArgSpan = std::span<const Value>;

// A pointer that owns one reference to an object of type T.
template <class T>
class Ref {
 public:
  Ref() = default;
  explicit Ref(T* p) : p_(p) {
    if (p_) Retain(p_);
  }
  Ref(const Ref& r) : p_(r.p_) {
    if (p_) Retain(p_);
  }
  Ref(Ref&& r) noexcept : p_(r.p_) { r.p_ = nullptr; }
  ~Ref() {
    if (p_) Release(p_);
  }
  Ref& operator=(Ref r) noexcept {
    std::swap(p_, r.p_);
    return *this;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }
  Value value() const { return p_ ? Value(p_) : Value(); }

 private:
  T* p_ = nullptr;
};

}  // namespace quelm
