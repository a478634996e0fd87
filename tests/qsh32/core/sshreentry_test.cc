// The re-entry guard: a record destroyed from inside its own callbacks is
// freed once, when the outermost entry returns, and never while one runs.
// The records are real heap objects, so that the sanitizer build sees any
// touch after the free.
#include "qsh32/core/sshreentry.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

// A record and free routine of external linkage, as when the files of one
// module share them through a private header.
namespace reentry_test {

struct SharedRec {
  int depth = 0;
  bool dead = false;
  std::string* log = nullptr;
};

void FreeShared(SharedRec* r) {
  *r->log += "free;";
  delete r;
}

}  // namespace reentry_test

namespace {

struct Rec {
  int depth = 0;
  bool dead = false;
  int busy = 0;               // a record whose count has another name
  bool closing = false;       // for a condition instead of a flag
  std::string* log = nullptr;  // outlives the record
};

void Free(Rec* r) {
  *r->log += "free;";
  delete r;
}

bool Closing(const Rec* r) { return r->closing; }

void Note(Rec* r) { *r->log += "last-out;"; }

using Entry = SshReentry<Rec, SshFreeIfDead<Rec, Free>>;
using ConditionEntry = SshReentry<Rec, SshFreeIfDead<Rec, Free, Closing>, &Rec::busy>;
using NotingEntry = SshReentry<Rec, Note>;
using CountingEntry = SshReentry<Rec, nullptr>;

Rec* NewRec(std::string* log) {
  Rec* r = new Rec;
  r->log = log;
  return r;
}

// Runs body inside `levels` nested entries, logging each return.
void Nest(Rec* r, int levels, const std::function<void()>& body, std::string* log) {
  if (levels == 0) return body();
  {
    Entry entry(r);
    Nest(r, levels - 1, body, log);
  }
  *log += "out" + std::to_string(levels) + ";";
}

TEST(Reentry, DestroyedInsideNestedEntriesIsFreedOnceAtTheOutermostReturn) {
  for (int levels : {1, 2, 3}) {
    std::string log;
    Rec* r = NewRec(&log);
    Nest(r, levels, [&] {
      EXPECT_FALSE(Entry::Idle(r));
      r->dead = true;  // the destroy call of a callback
      if (Entry::Idle(r)) Free(r);
    }, &log);
    std::string want;
    for (int i = 1; i < levels; i++) want += "out" + std::to_string(i) + ";";
    EXPECT_EQ(want + "free;out" + std::to_string(levels) + ";", log) << levels << " levels";
  }
}

TEST(Reentry, LiveRecordOutlivesItsEntriesAndAnOutsideDestroyFreesAtOnce) {
  std::string log;
  Rec* r = NewRec(&log);
  EXPECT_TRUE(Entry::Idle(r));
  Nest(r, 2, [] {}, &log);
  EXPECT_EQ("out1;out2;", log);
  EXPECT_TRUE(Entry::Idle(r));
  EXPECT_EQ(0, r->depth);
  r->dead = true;
  if (Entry::Idle(r)) Free(r);
  EXPECT_EQ("out1;out2;free;", log);
}

TEST(Reentry, ConditionAndCountOfTheRecordsOwnNames) {
  std::string log;
  Rec* r = NewRec(&log);
  {
    ConditionEntry outer(r);
    { ConditionEntry inner(r); }
    EXPECT_EQ(1, r->busy);
    EXPECT_EQ(0, r->depth);
    r->dead = true;  // not this record's condition
  }
  EXPECT_EQ("", log);
  {
    ConditionEntry outer(r);
    r->closing = true;
    { ConditionEntry inner(r); }
    EXPECT_EQ("", log);
  }
  EXPECT_EQ("free;", log);
}

TEST(Reentry, OwnLastOutRunsAtEachOutermostReturnOnly) {
  std::string log;
  Rec r;
  r.log = &log;
  for (int turn = 0; turn < 2; turn++) {
    NotingEntry outer(&r);
    { NotingEntry inner(&r); }
    { CountingEntry counted(&r); }
    log += "body;";
  }
  EXPECT_EQ("body;last-out;body;last-out;", log);
  {
    CountingEntry counted(&r);
    EXPECT_FALSE(CountingEntry::Idle(&r));
  }
  EXPECT_TRUE(CountingEntry::Idle(&r));
  EXPECT_EQ("body;last-out;body;last-out;", log);
}

TEST(Reentry, FreeOfExternalLinkageRunsAtTheOutermostReturn) {
  using reentry_test::SharedRec;
  using SharedEntry = SshReentry<SharedRec, SshFreeIfDead<SharedRec, reentry_test::FreeShared>>;
  std::string log;
  SharedRec* r = new SharedRec;
  r->log = &log;
  {
    SharedEntry outer(r);
    {
      SharedEntry inner(r);
      r->dead = true;
    }
    EXPECT_EQ("", log);
  }
  EXPECT_EQ("free;", log);
}

TEST(Reentry, PinnedRecordIsNotFreedByEntriesDuringItsFree) {
  std::string log;
  Rec* r = NewRec(&log);
  r->dead = true;
  // A free routine: pins, then makes callbacks that enter and leave.
  Entry::Pin(r);
  { Entry callback(r); }
  { Entry callback(r); }
  EXPECT_EQ("", log);
  EXPECT_FALSE(Entry::Idle(r));
  Free(r);
  EXPECT_EQ("free;", log);
}

}  // namespace
