// The state-machine scheduler: runnable threads and thrown messages are
// served from one zero-delay timeout per machine; a machine that is inside
// one of its own states (or destructors) is never entered again, and its
// destruction waits until that state has returned.
#include "qsh32/core/sshfsm.h"

#include <algorithm>
#include <deque>
#include <utility>
#include <vector>

#include "qsh32/core/sshdebug.h"
#include "qsh32/core/ssheloop.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/core/sshreentry.h"

#define SSH_DEBUG_MODULE "SshFSM"

namespace {

enum class Status { kReady, kRunning, kYielded, kSuspended, kWaitCondition, kWaitThread, kDead };

template <typename C, typename T>
void EraseValue(C& c, const T& v) {
  c.erase(std::remove(c.begin(), c.end(), v), c.end());
}

}  // namespace

struct SshFSMThreadRec {
  SshFSM fsm;
  SshFSMStepCB next;
  SshFSMStepCB current;
  SshFSMMessageHandler handler;
  SshFSMDestructor destructor;
  void* tdata;
  char* name = nullptr;
  Status status = Status::kReady;
  bool callback_flag = false;
  bool wake_pending = false;  // woken while its state was running
  bool kill_pending = false;  // killed while its state was running
  SshFSMConditionRec* wait_condition = nullptr;  // registered as a waiter there
  SshFSMThreadRec* wait_child = nullptr;         // registered as a waiter there
  std::vector<SshFSMThreadRec*> waiters;         // threads waiting for this one
  // Links of the machine's live threads, oldest first: a thread leaves the
  // list in constant time however many live beside it.
  SshFSMThreadRec* older = nullptr;
  SshFSMThreadRec* newer = nullptr;
  size_t messages = 0;  // thrown to it and not yet delivered
};

struct SshFSMConditionRec {
  SshFSM fsm;
  std::deque<SshFSMThreadRec*> waiters;
};

struct SshFSMRec {
  void* gdata;
  std::vector<SshFSMStateDebugStruct> names;
  SshFSMThreadRec* oldest = nullptr;  // live threads, linked oldest first
  SshFSMThreadRec* newest = nullptr;
  std::deque<SshFSMThreadRec*> ready;
  std::vector<SshFSMThreadRec*> yielded;
  std::deque<std::pair<SshFSMThreadRec*, uint32_t>> messages;
  std::vector<SshFSMConditionRec*> conditions;
  SshTimeout timeout = nullptr;  // pending dispatch
  int depth = 0;                 // states, handlers and destructors running
  bool destroying = false;
};

namespace {

using Thread = SshFSMThreadRec;

const char* StateName(SshFSM fsm, SshFSMStepCB state) {
  const char* name = ssh_fsm_state_name(fsm, state);
  return name ? name : "unknown";
}

void Dispatch(void* context);
void Leave(SshFSM fsm);

// States, handlers and destructors hold the machine while they run.
using Entry = SshReentry<SshFSMRec, Leave>;

void Schedule(SshFSM fsm) {
  if (!Entry::Idle(fsm) || fsm->destroying || fsm->timeout) return;
  if (fsm->ready.empty() && fsm->yielded.empty() && fsm->messages.empty()) return;
  fsm->timeout = ssh_register_timeout(0, 0, Dispatch, fsm);
}

// Takes the thread off the run queues and out of what it waits for.
void ClearWaits(Thread* t) {
  if (t->wait_condition) EraseValue(t->wait_condition->waiters, t);
  if (t->wait_child) EraseValue(t->wait_child->waiters, t);
  t->wait_condition = nullptr;
  t->wait_child = nullptr;
}

// Only a ready thread sits on the ready queue and only a yielded one on the
// yielded list, so the queues are searched only for a thread ended there.
void Unlink(Thread* t) {
  if (t->status == Status::kReady) EraseValue(t->fsm->ready, t);
  if (t->status == Status::kYielded) EraseValue(t->fsm->yielded, t);
  ClearWaits(t);
}

void LinkThread(SshFSM fsm, Thread* t) {
  t->older = fsm->newest;
  t->newer = nullptr;
  if (fsm->newest)
    fsm->newest->newer = t;
  else
    fsm->oldest = t;
  fsm->newest = t;
}

void UnlinkThread(SshFSM fsm, Thread* t) {
  (t->older ? t->older->newer : fsm->oldest) = t->newer;
  (t->newer ? t->newer->older : fsm->newest) = t->older;
  t->older = t->newer = nullptr;
}

void Wake(Thread* t) {
  switch (t->status) {
    case Status::kRunning:
      t->wake_pending = true;
      break;
    case Status::kSuspended:
    case Status::kWaitCondition:
    case Status::kWaitThread:
      Unlink(t);
      t->status = Status::kReady;
      t->fsm->ready.push_back(t);
      Schedule(t->fsm);
      break;
    default:
      break;
  }
}

void Finalize(SshFSM fsm);

// The outermost of them has returned.
void Leave(SshFSM fsm) {
  if (fsm->destroying)
    Finalize(fsm);
  else
    Schedule(fsm);
}

// Ends a live thread.  The machine may be gone afterwards unless the
// caller holds a depth.
void EndThread(Thread* t) {
  SshFSM fsm = t->fsm;
  SSH_DEBUG(7, ("Thread `%s' ends in state `%s'.", ssh_fsm_get_thread_name(t),
                StateName(fsm, t->current)));
  Unlink(t);
  t->status = Status::kDead;
  if (t->messages > 0) {
    auto& msgs = fsm->messages;
    msgs.erase(
        std::remove_if(msgs.begin(), msgs.end(), [t](const auto& m) { return m.first == t; }),
        msgs.end());
  }
  UnlinkThread(fsm, t);
  std::vector<Thread*> waiters;
  waiters.swap(t->waiters);
  for (Thread* w : waiters) {
    w->wait_child = nullptr;
    Wake(w);
  }
  Entry entry(fsm);
  if (t->destructor) t->destructor(fsm, t->tdata);
  ssh_xfree(t->name);
  delete t;
}

void Finalize(SshFSM fsm) {
  Entry::Pin(fsm);  // never dropped: the machine goes away here
  ssh_cancel_timeout(fsm->timeout);
  while (fsm->oldest) EndThread(fsm->oldest);
  for (SshFSMConditionRec* c : fsm->conditions) delete c;
  SSH_DEBUG(7, ("Machine destroyed."));
  delete fsm;
}

// Runs one thread until it stops being runnable.  The caller holds a depth.
void RunThread(Thread* t) {
  SshFSM fsm = t->fsm;
  t->status = Status::kRunning;
  for (;;) {
    t->wake_pending = false;
    t->current = t->next;
    SSH_DEBUG(8, ("Thread `%s' in state `%s'.", ssh_fsm_get_thread_name(t),
                  StateName(fsm, t->current)));
    const SshFSMStepStatus result = t->current(fsm, t, t->tdata, fsm->gdata);
    if (t->kill_pending || fsm->destroying) {
      EndThread(t);
      return;
    }
    switch (result) {
      case SSH_FSM_CONTINUE:
        ClearWaits(t);
        continue;
      case SSH_FSM_YIELD:
        ClearWaits(t);
        t->status = Status::kYielded;
        fsm->yielded.push_back(t);
        return;
      case SSH_FSM_FINISH:
        EndThread(t);
        return;
      case SSH_FSM_SUSPENDED:
      case SSH_FSM_WAIT_CONDITION:
      case SSH_FSM_WAIT_THREAD:
        break;
      default:
        ssh_fatal("state `%s' returned an unknown step result %d", StateName(fsm, t->current),
                  static_cast<int>(result));
    }
    // A wake that came while the state ran (a completion during the call,
    // a signal, or the awaited thread ending) means: run on.
    if (t->wake_pending) {
      ClearWaits(t);
      continue;
    }
    // (ssh_fsm_condition_wait and ssh_fsm_wait_thread each drop the
    // other's registration, so at most one is held.)
    if (result == SSH_FSM_WAIT_CONDITION && t->wait_condition) {
      t->status = Status::kWaitCondition;
    } else if (result == SSH_FSM_WAIT_THREAD && t->wait_child) {
      t->status = Status::kWaitThread;
    } else {
      // Suspended, or a wait whose condition was destroyed meanwhile.
      SSH_ASSERT(result != SSH_FSM_WAIT_THREAD);
      ClearWaits(t);
      t->status = Status::kSuspended;
    }
    return;
  }
}

void Dispatch(void* context) {
  SshFSM fsm = static_cast<SshFSM>(context);
  fsm->timeout = nullptr;
  // Inside one of our own states (a modal loop): the outer turn goes on
  // with the queue when that state returns.
  if (!Entry::Idle(fsm)) return;
  Entry entry(fsm);
  while (!fsm->destroying) {
    if (!fsm->messages.empty()) {
      auto [target, message] = fsm->messages.front();
      fsm->messages.pop_front();
      target->messages--;
      SSH_DEBUG(8, ("Message %u to thread `%s'.", static_cast<unsigned>(message),
                    ssh_fsm_get_thread_name(target)));
      if (target->handler) target->handler(target, message);
      continue;
    }
    if (fsm->ready.empty()) break;
    Thread* t = fsm->ready.front();
    fsm->ready.pop_front();
    RunThread(t);
  }
  for (Thread* t : fsm->yielded) {
    t->status = Status::kReady;
    fsm->ready.push_back(t);
  }
  fsm->yielded.clear();
}

}  // namespace

extern "C" {

SshFSM ssh_fsm_create(void* fsm_context) {
  SshFSM fsm = new SshFSMRec;
  fsm->gdata = fsm_context;
  return fsm;
}

void ssh_fsm_destroy(SshFSM fsm) {
  if (!fsm || fsm->destroying) return;
  fsm->destroying = true;
  if (Entry::Idle(fsm)) Finalize(fsm);
}

void ssh_fsm_register_debug_names(SshFSM fsm, const SshFSMStateDebugStruct* names, int count) {
  for (int i = 0; i < count; i++) fsm->names.push_back(names[i]);
}

void* ssh_fsm_get_gdata_fsm(SshFSM fsm) { return fsm->gdata; }

const char* ssh_fsm_state_name(SshFSM fsm, SshFSMStepCB state) {
  for (const auto& n : fsm->names)
    if (n.func == state) return n.state_id;
  return nullptr;
}

const char* ssh_fsm_state_descr(SshFSM fsm, SshFSMStepCB state) {
  for (const auto& n : fsm->names)
    if (n.func == state) return n.descr;
  return nullptr;
}

SshFSMThread ssh_fsm_thread_create(SshFSM fsm, SshFSMStepCB first_state,
                                   SshFSMMessageHandler message_handler,
                                   SshFSMDestructor destructor, void* thread_context) {
  SSH_ASSERT(first_state != nullptr);
  Thread* t = new Thread;
  t->fsm = fsm;
  t->next = t->current = first_state;
  t->handler = message_handler;
  t->destructor = destructor;
  t->tdata = thread_context;
  LinkThread(fsm, t);
  fsm->ready.push_back(t);
  Schedule(fsm);
  return t;
}

void ssh_fsm_kill_thread(SshFSMThread thread) {
  if (!thread || thread->status == Status::kDead) return;
  if (thread->status == Status::kRunning) {
    thread->kill_pending = true;
    return;
  }
  EndThread(thread);
}

void ssh_fsm_set_next(SshFSMThread thread, SshFSMStepCB next_state) {
  SSH_ASSERT(next_state != nullptr);
  thread->next = next_state;
}

void ssh_fsm_continue(SshFSMThread thread) { Wake(thread); }

void ssh_fsm_set_callback_flag(SshFSMThread thread) { thread->callback_flag = true; }

void ssh_fsm_drop_callback_flag(SshFSMThread thread) { thread->callback_flag = false; }

bool ssh_fsm_get_callback_flag(SshFSMThread thread) { return thread->callback_flag; }

SshFSMStepStatus ssh_fsm_wait_thread(SshFSMThread thread, SshFSMThread child) {
  SSH_ASSERT(thread->status == Status::kRunning);
  SSH_ASSERT(child != thread && child->fsm == thread->fsm);
  ClearWaits(thread);
  thread->wait_child = child;
  child->waiters.push_back(thread);
  return SSH_FSM_WAIT_THREAD;
}

void ssh_fsm_throw(SshFSMThread from, SshFSMThread to, uint32_t message) {
  (void)from;
  SshFSM fsm = to->fsm;
  if (to->status == Status::kDead) return;
  fsm->messages.emplace_back(to, message);
  to->messages++;
  Schedule(fsm);
}

SshFSM ssh_fsm_get_fsm(SshFSMThread thread) { return thread->fsm; }

void* ssh_fsm_get_gdata(SshFSMThread thread) { return thread->fsm->gdata; }

void* ssh_fsm_get_tdata(SshFSMThread thread) { return thread->tdata; }

SshFSMStepCB ssh_fsm_get_thread_current_state(SshFSMThread thread) { return thread->current; }

void ssh_fsm_set_thread_name(SshFSMThread thread, const char* name) {
  ssh_xfree(thread->name);
  thread->name = name ? ssh_xstrdup(name) : nullptr;
}

const char* ssh_fsm_get_thread_name(SshFSMThread thread) {
  return thread->name ? thread->name : "unnamed";
}

SshFSMCondition ssh_fsm_condition_create(SshFSM fsm) {
  auto* c = new SshFSMConditionRec;
  c->fsm = fsm;
  fsm->conditions.push_back(c);
  return c;
}

SshFSMStepStatus ssh_fsm_condition_wait(SshFSMThread thread, SshFSMCondition condition) {
  SSH_ASSERT(thread->status == Status::kRunning);
  ClearWaits(thread);
  thread->wait_condition = condition;
  condition->waiters.push_back(thread);
  return SSH_FSM_WAIT_CONDITION;
}

void ssh_fsm_condition_signal(SshFSMCondition condition) {
  if (condition->waiters.empty()) return;
  Thread* t = condition->waiters.front();
  condition->waiters.pop_front();
  t->wait_condition = nullptr;
  Wake(t);
}

void ssh_fsm_condition_broadcast(SshFSMCondition condition) {
  std::deque<Thread*> waiters;
  waiters.swap(condition->waiters);
  for (Thread* t : waiters) {
    t->wait_condition = nullptr;
    Wake(t);
  }
}

}  // extern "C"
