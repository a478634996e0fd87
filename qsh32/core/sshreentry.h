// The re-entry guard of a record that its own callbacks may destroy: the
// one depth count of the library.  Every entry into the record from the
// event loop (a stream or socket callback, a timeout, a completion) holds
// an SshReentry while it runs.  A destroy call made inside only marks the
// record; the outermost entry finishes the job as it returns, so no code
// of the record runs on freed memory.
//
//   struct Conn { int depth = 0; bool dead = false; ... };
//   void Free(Conn* c);
//   using Entry = SshReentry<Conn, SshFreeIfDead<Conn, Free>>;
//
//   void OnInput(SshStreamNotification, void* context) {
//     Conn* c = static_cast<Conn*>(context);
//     Entry entry(c);
//     ...                        // may call conn_destroy(c)
//   }                            // frees c here when it was destroyed
//
//   void conn_destroy(Conn* c) {
//     c->dead = true;
//     if (Entry::Idle(c)) Free(c);
//   }
//
// Rules a caller may rely on:
// - kLastOut(record) runs each time the outermost entry returns (depth back
//   to 0), never while an inner one does; with SshFreeIfDead it frees the
//   record once, at the outermost return after the record was marked.
//   A record whose last-out does more (runs queued work, defers the free)
//   gives its own function.
// - After kLastOut the guard does not touch the record again.
// - kLastOut nullptr only counts: the depth says that entries are running.
// - Pin holds a record for good: its free routine pins it first, so that
//   the callbacks it makes while freeing (which may enter and leave) do not
//   free it a second time.
#pragma once

#include <type_traits>

template <typename Rec, void (*kLastOut)(Rec*), int Rec::*kDepth = &Rec::depth>
class SshReentry {
 public:
  explicit SshReentry(Rec* record) : record_(record) { ++(record_->*kDepth); }
  ~SshReentry() {
    if (--(record_->*kDepth) > 0) return;
    // Asked through the type, not by comparing the pointer: a compiler may
    // not take a function of external linkage for non-null in a constant
    // expression (GCC with the sanitizers).
    if constexpr (!std::is_same_v<SshReentry, SshReentry<Rec, nullptr, kDepth>>)
      kLastOut(record_);
  }
  SshReentry(const SshReentry&) = delete;
  SshReentry& operator=(const SshReentry&) = delete;

  // No entry of the record is running: it may be freed now.
  static bool Idle(const Rec* record) { return record->*kDepth == 0; }
  // Counts an entry that never returns (the record goes away with it).
  static void Pin(Rec* record) { ++(record->*kDepth); }

 private:
  Rec* record_;
};

// The usual last-out: frees the record when it has been marked (kDead is
// its flag or a condition on it).
template <typename Rec, void (*kFree)(Rec*), auto kDead = &Rec::dead>
void SshFreeIfDead(Rec* record) {
  bool dead;
  if constexpr (std::is_member_object_pointer_v<decltype(kDead)>)
    dead = record->*kDead;
  else
    dead = kDead(record);
  if (dead) kFree(record);
}
