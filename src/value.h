// Values: every datum a script handles, and the interned names it uses.
//
// The value model
// ---------------
// A `Value` is a 16-byte handle: a kind tag plus either an unboxed payload
// (`Bool`, `Int`) or a pointer to a reference-counted heap object. None (the
// absence of a value, printed as "nil" inside lists) is the `Nil` kind.
// Reference counts are plain integers: one interpreter runs on one thread.
//
// Which objects change after they are made:
//  - `Str` (the kinds String, Word, Type and Comment) never changes. Its bytes
//    live in a `StrBuf` that several strings may share: a string made by
//    appending to another one extends the same buffer when the older string
//    ends exactly at the buffer's end, so `set s [sadd $s x]` does not copy.
//    No byte that any string can see is ever written again.
//  - `List` is a window (offset, length) onto a `SlotGroup`: the identity of a
//    run of slots. `lslice` makes a new window onto the same group, so `lset`
//    through either is seen by both. `ladd` makes a new group; for speed the
//    new group may physically share the `ListStore` (the storage) of the old
//    one when the old group ends at the end of the storage. A group that
//    writes into storage shared with another group first takes a private copy
//    of its own slots, so sharing storage is never visible to a script.
//  - `Map` and `Overload` are tables changed in place and shared by every
//    holder.
//  - `Block`, `Command`, `Getter`, `Defined`, `Proc`, `Error` and `Rescue`
//    never change once made (an `Error` is one record wherever it goes).
//
// Ownership: a `Value` owns one reference to its object. Objects own the
// values they hold. Destroying a long chain of nested values never recurses
// deeply: releases are queued while an object is being destroyed.
//
// Names: every variable or command name is interned once as a `Symbol`, which
// also carries the name's binding in the global frame (see environment.h).
// The parser interns the names it sees; strings made at run time are interned
// the first time they are bound as a name and remember their symbol. Lookups
// that only read never intern a name: one not interned is bound nowhere. A
// symbol counts the objects that keep a pointer to it (texts that remember
// it, commands, getters, procedures); one that nothing holds and no frame
// binds is freed at the next sweep of the table (SymbolTable::Sweep).
//
// Cycles: a container can hold itself (`lset $l 0 $l`), which counting alone
// never frees. Every cycle passes through a Map, an Overload or a list
// storage written in place with a container, since every other object holds
// only objects older than itself (an append that extends a shared storage
// never stores a value that may lead back to it, see List::Append). Those
// are kept on the intrusive lists of a `CycleRegistry`, the one of the
// interpreter running on the thread, which frees the cycles nothing outside
// them holds between top-level statements and when the interpreter ends.
//
// Each kind has a header of its own in value/; this one gathers them all.
#pragma once

#include "value/code.h"
#include "value/cycle.h"
#include "value/handle.h"
#include "value/list.h"
#include "value/print.h"
#include "value/symbol.h"
#include "value/table.h"
#include "value/text.h"
