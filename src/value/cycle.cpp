// Cycle tracking: the registry of containers and the collector of unreachable cycles.
#include "cycle.h"

#include <algorithm>
#include <initializer_list>
#include <unordered_map>
#include <vector>

#include "code.h"
#include "list.h"
#include "table.h"
#include "text.h"

namespace quelm {

namespace {
constinit thread_local CycleRegistry* tracking = nullptr;

void LinkAfter(CycleLink* head, CycleLink* n) noexcept {
  n->prev = head;
  n->next = head->next;
  head->next->prev = n;
  head->next = n;
}

void Circle(CycleLink& head) noexcept { head.prev = head.next = &head; }

void Untrack(CycleLink& head) noexcept {
  while (head.next != &head) head.next->Unlink();
}

// The graph of objects that the tracked containers reach, for finding the
// parts of it that only its own references keep alive. Texts and procedures
// hold no value that can lead back (a host's procedure may, out of sight: a
// reference not seen makes its target look held from outside, which only
// keeps it), so they are left out.
class CycleFinder {
 public:
  enum Type : uint8_t { kObj, kGroup, kStore };
  struct Node {
    const void* p;
    int64_t refs;  // references not yet accounted for by the graph's own
    Type type;
    bool live = false;
  };

  // Adds a node (once) and returns its number.
  size_t Add(const void* p, Type t) {
    auto [it, fresh] = index_.emplace(p, nodes_.size());
    if (fresh) nodes_.push_back(Node{p, Count(p, t), t});
    return it->second;
  }

  // Every node reachable from the ones added, each reference between nodes
  // taken off its target's count.
  void Explore() {
    for (size_t i = 0; i < nodes_.size(); ++i)
      Children(nodes_[i], [&](const void* p, Type t) { --nodes_[Add(p, t)].refs; });
  }

  // Marks what the nodes held from outside reach; false when the counts
  // show references the graph does not have (then nothing may be freed).
  // `walked` counts the values the live nodes hold, the work of walking
  // them.
  bool Mark(size_t& walked) {
    examined_ = 0;
    std::vector<size_t> work;
    for (size_t i = 0; i < nodes_.size(); ++i) {
      if (nodes_[i].refs < 0) return false;
      if (nodes_[i].refs > 0) {
        nodes_[i].live = true;
        work.push_back(i);
      }
    }
    while (!work.empty()) {
      const size_t i = work.back();
      work.pop_back();
      Children(nodes_[i], [&](const void* p, Type) {
        Node& n = nodes_[index_.find(p)->second];
        if (!n.live) {
          n.live = true;
          work.push_back(static_cast<size_t>(&n - nodes_.data()));
        }
      });
      ++walked;
    }
    walked += examined_;
    return true;
  }

  const std::vector<Node>& nodes() const { return nodes_; }

 private:
  static int64_t Count(const void* p, Type t) {
    switch (t) {
      case kObj: return static_cast<const Obj*>(p)->rc;
      case kGroup: return static_cast<const SlotGroup*>(p)->rc;
      case kStore: return static_cast<const ListStore*>(p)->rc;
    }
    return 0;
  }

  template <class F>
  void Value1(const Value& v, F& f) {
    ++examined_;
    if (v.kind() >= Kind::List && v.kind() != Kind::Proc) f(v.obj(), kObj);
  }

  template <class F>
  void Children(const Node& n, F f) {
    if (n.type == kGroup) return f(static_cast<const SlotGroup*>(n.p)->store, kStore);
    if (n.type == kStore) {
      for (const Value& v : static_cast<const ListStore*>(n.p)->slots) Value1(v, f);
      return;
    }
    const Obj* o = static_cast<const Obj*>(n.p);
    switch (o->kind) {
      case Kind::List: f(static_cast<const List*>(o)->group, kGroup); break;
      case Kind::Map:
        for (const auto& e : static_cast<const Map*>(o)->table) Value1(e.second, f);
        break;
      case Kind::Overload:
        for (const auto& e : static_cast<const Overload*>(o)->table) Value1(e.second, f);
        break;
      case Kind::Block:
        for (const Value& v : static_cast<const Block*>(o)->stmts) Value1(v, f);
        break;
      case Kind::Command:
      case Kind::Evaluation: {
        const Command* c = static_cast<const Command*>(o);
        Value1(c->order, f);
        for (const Value& v : c->params()) Value1(v, f);
        break;
      }
      case Kind::Getter: Value1(static_cast<const Getter*>(o)->key, f); break;
      case Kind::Defined: {
        const Defined* d = static_cast<const Defined*>(o);
        Value1(d->nameValue, f);
        for (const Value& v : d->params) Value1(v, f);
        Value1(d->body, f);
        break;
      }
      case Kind::Error:
        for (const Value& v : static_cast<const Error*>(o)->children) Value1(v, f);
        break;
      case Kind::Rescue: Value1(static_cast<const Rescue*>(o)->block, f); break;
      default: break;
    }
  }

  std::vector<Node> nodes_;
  std::unordered_map<const void*, size_t> index_;
  size_t examined_ = 0;  // values looked at
};
}  // namespace

CycleRegistry* TrackCyclesIn(CycleRegistry* r) noexcept {
  CycleRegistry* was = tracking;
  tracking = r;
  return was;
}

CycleRegistry* CyclesTracked() noexcept { return tracking; }

CycleRegistry::CycleRegistry() {
  Circle(stores);
  Circle(maps);
  Circle(overloads);
}

CycleRegistry::~CycleRegistry() {
  Release();
  if (tracking == this) tracking = nullptr;
}

void CycleRegistry::Release() noexcept {
  Untrack(stores);
  Untrack(maps);
  Untrack(overloads);
}

void ListStore::Track() noexcept {
  if (CycleRegistry* r = tracking) {
    LinkAfter(&r->stores, this);
    // Weighed by its slots, which took as many steps to make.
    r->tracked += 1 + slots.size();
  }
}

Map::Map() : Obj(Kind::Map) {
  if (CycleRegistry* r = tracking) {
    LinkAfter(&r->maps, this);
    ++r->tracked;
  }
}

Overload::Overload() : Obj(Kind::Overload) {
  if (CycleRegistry* r = tracking) {
    LinkAfter(&r->overloads, this);
    ++r->tracked;
  }
}

size_t CycleRegistry::Collect() {
  std::vector<ListStore*> deadStores;
  std::vector<Obj*> deadTables;
  size_t walked = 0;
  // The next collection waits for at least as many containers again.
  tracked = 0;
  collectAt *= 2;
  try {
    CycleFinder g;
    for (CycleLink* l = stores.next; l != &stores; l = l->next)
      g.Add(static_cast<ListStore*>(l), CycleFinder::kStore);
    for (CycleLink* l = maps.next; l != &maps; l = l->next)
      g.Add(static_cast<Obj*>(static_cast<Map*>(l)), CycleFinder::kObj);
    for (CycleLink* l = overloads.next; l != &overloads; l = l->next)
      g.Add(static_cast<Obj*>(static_cast<Overload*>(l)), CycleFinder::kObj);
    g.Explore();
    if (!g.Mark(walked)) return 0;
    for (const CycleFinder::Node& n : g.nodes()) {
      if (n.live) continue;
      if (n.type == CycleFinder::kStore) {
        deadStores.push_back(static_cast<ListStore*>(const_cast<void*>(n.p)));
      } else if (n.type == CycleFinder::kObj) {
        Obj* o = static_cast<Obj*>(const_cast<void*>(n.p));
        if (o->kind == Kind::Map || o->kind == Kind::Overload) deadTables.push_back(o);
      }
    }
  } catch (const std::bad_alloc&) {
    return 0;  // left as it is: freeing the cycles is not worth failing for
  }
  // Every container of the garbage is held here while the contents of all of
  // them go, so that none is freed while it is still to be emptied; letting
  // go of them afterwards frees them and what they alone held.
  for (ListStore* s : deadStores) ++s->rc;
  for (Obj* o : deadTables) Retain(o);
  for (ListStore* s : deadStores) SlotVector gone(std::move(s->slots));
  for (Obj* o : deadTables) {
    if (o->kind == Kind::Map)
      static_cast<Map*>(o)->table.clear();
    else
      static_cast<Overload*>(o)->table.clear();
  }
  for (ListStore* s : deadStores) ReleaseStore(s);
  for (Obj* o : deadTables) quelm::Release(o);
  size_t survivors = 0;
  for (const CycleLink* head : {&stores, &maps, &overloads})
    for (const CycleLink* l = head->next; l != head; l = l->next) ++survivors;
  // The next collection waits until containers holding twice as many values
  // were tracked as what lived through this one holds: walking that again
  // then costs a step or so for each value tracked meanwhile.
  collectAt = std::max({kFirstCollect, survivors, walked * 2});
  return deadStores.size() + deadTables.size();
}

}  // namespace quelm
