// The event loop on the GLib default main context: one source runs every
// timeout in deadline order, one source per watched descriptor and one
// child watch per watched process.  All sources may be dispatched again
// from a nested loop (a modal dialog opened by a callback).
#include "qsh32/core/ssheloop.h"

#include <glib.h>
#include <pthread.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <utility>

#include "qsh32/core/sshdebug.h"

#define SSH_DEBUG_MODULE "SshEventLoop"

namespace {

struct TimerKey {
  int64_t deadline;  // monotonic microseconds
  uint64_t seq;      // registration order, also the public id
  bool operator<(const TimerKey& o) const {
    return deadline != o.deadline ? deadline < o.deadline : seq < o.seq;
  }
};

struct Timer {
  SshTimeoutCallback callback;
  void* context;
};

// The deadline recorded for a timeout that waits for the due ones
// (ssh_register_timeout_after_due).
constexpr int64_t kAfterDue = INT64_MIN;

// A watched descriptor; the GSource is the first member so that the
// dispatch function can cast back.
struct FdSource {
  GSource source;
  int fd;
  GPollFD poll;          // our own record: the context reads its events each turn
  bool polled;           // the record is in the context's poll set
  unsigned int request;  // interest set by the owner
  bool in_callback;
  SshIoCallback callback;
  void* context;
};

struct ProcessWatch {
  pid_t pid;
  SshProcessExitCallback exit_callback;
  SshEventCallback event_callback;
  void* context;
};

struct Loop {
  pthread_t owner;
  GSource* timer_source = nullptr;
  std::map<TimerKey, Timer> timers;
  // The timeouts that wait until nothing else is due, by registration.
  std::map<uint64_t, Timer> after_due;
  std::unordered_map<uint64_t, int64_t> deadlines;  // seq -> deadline or kAfterDue
  uint64_t next_seq = 1;
  std::unordered_map<int, FdSource*> fds;
  std::unordered_map<pid_t, GSource*> processes;
  // Ended while the gate was closed: the watch and the wait status.
  std::unordered_map<pid_t, std::pair<ProcessWatch, int>> held_exits;
  bool check_termination = true;
  int run_depth = 0;
  bool abort_requested = false;
};

Loop* loop = nullptr;
// Set by the program; kept across uninitialisations like the context.
SshEventLoopGate gate = nullptr;

bool Held() { return gate && !gate(); }
// Counts uninitialisations, so that a run or a dispatch notices that the
// loop it started with is gone.
uint64_t loop_generation = 0;

// Rounds of due timeouts run in one turn of the context.
constexpr int kTimerRounds = 8;

gboolean PrepareTimers(GSource*, gint*);
gboolean CheckTimers(GSource*);
gboolean DispatchTimers(GSource*, GSourceFunc, gpointer);
gboolean CheckFd(GSource*);
gboolean DispatchFd(GSource*, GSourceFunc, gpointer);

GSourceFuncs timer_funcs = {PrepareTimers, CheckTimers, DispatchTimers, nullptr, nullptr, nullptr};
GSourceFuncs fd_funcs = {nullptr, CheckFd, DispatchFd, nullptr, nullptr, nullptr};

GSource* AttachSource(GSource* source) {
  g_source_set_can_recurse(source, TRUE);
  g_source_attach(source, g_main_context_default());
  return source;
}

Loop* GetLoop() {
  if (!loop) {
    loop = new Loop;
    loop->owner = pthread_self();
    loop->timer_source =
        AttachSource(g_source_new(&timer_funcs, sizeof(GSource)));
  } else if (!pthread_equal(loop->owner, pthread_self())) {
    ssh_fatal("event loop used from a thread that does not run it");
  }
  return loop;
}

// The timer source tells the context its next deadline each time the
// context prepares a poll, rather than through a ready time: every change of
// a ready time wakes the context through its eventfd (a write), although
// the loop runs on this very thread and never sleeps while we register.
gboolean PrepareTimers(GSource*, gint* timeout) {
  Loop* l = loop;
  *timeout = -1;
  if (!l || Held()) return FALSE;
  if (!l->after_due.empty()) {
    *timeout = 0;
    return TRUE;
  }
  if (l->timers.empty()) return FALSE;
  const int64_t wait = l->timers.begin()->first.deadline - g_get_monotonic_time();
  if (wait <= 0) {
    *timeout = 0;
    return TRUE;
  }
  // Rounded up, so that the poll never ends before the deadline.
  const int64_t ms = (wait + 999) / 1000;
  *timeout = ms > INT_MAX ? INT_MAX : static_cast<gint>(ms);
  return FALSE;
}

bool TimerDue(const Loop* l) {
  return !l->timers.empty() && l->timers.begin()->first.deadline <= g_get_monotonic_time();
}

gboolean CheckTimers(GSource*) {
  Loop* l = loop;
  return l && (!l->after_due.empty() || TimerDue(l)) && !Held();
}

// Runs the waiting after-due timeouts registered before `limit`, oldest
// first; false when none ran.
bool RunAfterDue(Loop* l, GSource* timer_source, uint64_t limit) {
  bool ran = false;
  while (!g_source_is_destroyed(timer_source) && !l->after_due.empty() && !Held()) {
    auto first = l->after_due.begin();
    if (first->first >= limit) break;
    Timer timer = first->second;
    l->deadlines.erase(first->first);
    l->after_due.erase(first);
    timer.callback(timer.context);
    ran = true;
  }
  return ran;
}

// Runs the timeouts that are due, in rounds: the timeouts registered during
// a round (a layer handing its work on to the next from a zero-delay
// timeout) run in the next round, up to kTimerRounds rounds; then the turn
// goes on to sockets and windows.  A round that finds nothing due runs the
// after-due timeouts instead; those left when the rounds are used up run at
// the end of the turn after the one that registered them.  false when the
// loop went away meanwhile.
bool RunDueTimers(GSource* timer_source) {
  Loop* l = loop;
  // After-due timeouts registered before this turn have waited a whole turn.
  const uint64_t turn_start = l->next_seq;
  bool quiet = false;
  for (int round = 0; round < kTimerRounds; round++) {
    const int64_t now = g_get_monotonic_time();
    // Timeouts registered from here on belong to the next round.
    const uint64_t limit = l->next_seq;
    bool ran = false;
    while (!g_source_is_destroyed(timer_source) && !l->timers.empty()) {
      auto first = l->timers.begin();
      if (first->first.deadline > now || first->first.seq >= limit) break;
      Timer timer = first->second;
      l->deadlines.erase(first->first.seq);
      l->timers.erase(first);
      timer.callback(timer.context);
      ran = true;
    }
    if (g_source_is_destroyed(timer_source)) return false;
    if (l->abort_requested || Held()) return true;
    if (!ran) {
      ran = RunAfterDue(l, timer_source, limit);
      if (g_source_is_destroyed(timer_source)) return false;
      if (!ran) {
        quiet = true;
        break;
      }
    }
  }
  if (!quiet && !l->abort_requested) RunAfterDue(l, timer_source, turn_start);
  return !g_source_is_destroyed(timer_source);
}

gboolean DispatchTimers(GSource* source, GSourceFunc, gpointer) {
  return RunDueTimers(source) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

// After a socket callback: the zero-delay work it handed on (a layer
// passing the received data up) runs now rather than after another poll.
void RunTimersAfterSocket() {
  Loop* l = loop;
  if (!l || l->abort_requested || Held()) return;
  if (l->after_due.empty() && !TimerDue(l)) return;
  GSource* timer_source = g_source_ref(l->timer_source);
  RunDueTimers(timer_source);
  g_source_unref(timer_source);
}

void RemoveTimer(Loop* l, std::map<TimerKey, Timer>::iterator it) {
  l->deadlines.erase(it->first.seq);
  l->timers.erase(it);
}

// Polls the descriptor for what the owner wants.  Adding or removing a
// poll record, like changing one through GLib, wakes the context through its
// eventfd each time; the record is ours, and the context reads its events
// afresh for every poll, so the interest changes by setting them.  The
// record is added once and stays while the interest comes and goes.
void ApplyPoll(FdSource* s) {
  unsigned int cond = 0;
  if (s->request & SSH_IO_READ) cond |= G_IO_IN;
  if (s->request & SSH_IO_WRITE) cond |= G_IO_OUT;
  s->poll.events = static_cast<gushort>(cond);
  if (cond != 0 && !s->polled) {
    s->poll.revents = 0;
    g_source_add_poll(&s->source, &s->poll);
    s->polled = true;
  }
}

// Poll still reports a hang-up or an error of a descriptor polled for
// nothing, so such a descriptor leaves the poll set until it is wanted.
void DropPoll(FdSource* s) {
  if (s->polled) g_source_remove_poll(&s->source, &s->poll);
  s->polled = false;
  s->poll.revents = 0;
}

gboolean CheckFd(GSource* source) {
  FdSource* s = reinterpret_cast<FdSource*>(source);
  return s->polled && s->poll.revents != 0 && !Held();
}

// While the callback runs, the poll record stays as it was and interest
// changes wait until it returns.  A loop nested in the callback (a modal
// dialog) that finds the descriptor ready stops polling it, so that it
// does not spin on it.
gboolean DispatchFd(GSource* source, GSourceFunc, gpointer) {
  FdSource* s = reinterpret_cast<FdSource*>(source);
  const unsigned int rev = s->poll.revents;
  s->poll.revents = 0;
  const bool broken = rev & (G_IO_HUP | G_IO_ERR | G_IO_NVAL);
  if (s->in_callback) {
    s->poll.events = 0;
    if (broken) DropPoll(s);
    return G_SOURCE_CONTINUE;
  }
  unsigned int events = 0;
  if ((s->request & SSH_IO_READ) && ((rev & G_IO_IN) || broken)) events |= SSH_IO_READ;
  if ((s->request & SSH_IO_WRITE) && ((rev & G_IO_OUT) || broken)) events |= SSH_IO_WRITE;
  if (events == 0) {
    if (broken) DropPoll(s);
    return G_SOURCE_CONTINUE;
  }
  s->in_callback = true;
  // GLib holds a reference during dispatch, so s stays readable even when
  // the callback unregisters the descriptor.
  s->callback(events, s->context);
  if (g_source_is_destroyed(source)) {
    RunTimersAfterSocket();
    return G_SOURCE_REMOVE;
  }
  s->in_callback = false;
  ApplyPoll(s);
  RunTimersAfterSocket();
  return G_SOURCE_CONTINUE;
}

void DestroyFdSource(FdSource* s) {
  g_source_destroy(&s->source);
  g_source_unref(&s->source);
}

void ReportExit(const ProcessWatch& w, int status) {
  if (w.exit_callback)
    w.exit_callback(w.pid, status, w.context);
  else
    w.event_callback(w.context);
}

// An end that came while the gate was closed waits in the loop's list and
// is reported from a timeout (the pid is the context).
void ReportHeldExit(void* context) {
  Loop* l = loop;
  const pid_t pid = static_cast<pid_t>(reinterpret_cast<intptr_t>(context));
  auto it = l->held_exits.find(pid);
  if (it == l->held_exits.end()) return;  // unregistered meanwhile
  const std::pair<ProcessWatch, int> held = it->second;
  l->held_exits.erase(it);
  ReportExit(held.first, held.second);
}

void ChildExited(GPid pid, gint status, gpointer data) {
  ProcessWatch* w = static_cast<ProcessWatch*>(data);
  Loop* l = loop;
  auto it = l->processes.find(pid);
  if (it != l->processes.end()) {
    // The source goes away after this dispatch; drop our reference now.
    g_source_unref(it->second);
    l->processes.erase(it);
  }
  SSH_DEBUG(6, ("process %d ended with status 0x%x", static_cast<int>(pid), status));
  // GLib's child watch cannot be held back: its news waits as a timeout.
  if (Held()) {
    l->held_exits[pid] = std::make_pair(*w, static_cast<int>(status));
    ssh_register_timeout(0, 0, ReportHeldExit, reinterpret_cast<void*>(static_cast<intptr_t>(pid)));
  } else {
    ReportExit(*w, status);
  }
}

void FreeProcessWatch(gpointer data) { delete static_cast<ProcessWatch*>(data); }

bool WatchProcess(pid_t pid, SshProcessExitCallback exit_cb, SshEventCallback event_cb,
                  void* context) {
  Loop* l = GetLoop();
  if (pid <= 0 || l->processes.count(pid) || l->held_exits.count(pid)) return false;
  GSource* src = g_child_watch_source_new(pid);
  auto* w = new ProcessWatch{pid, exit_cb, event_cb, context};
  g_source_set_callback(src, G_SOURCE_FUNC(ChildExited), w, FreeProcessWatch);
  l->processes[pid] = AttachSource(src);
  return true;
}

bool HasWork(const Loop* l) {
  return !l->timers.empty() || !l->after_due.empty() || !l->fds.empty() || !l->processes.empty();
}

}  // namespace

extern "C" {

void ssh_event_loop_initialize(void) { GetLoop(); }

void ssh_event_loop_uninitialize(void) {
  if (!loop) return;
  Loop* l = GetLoop();
  loop = nullptr;
  loop_generation++;
  g_source_destroy(l->timer_source);
  g_source_unref(l->timer_source);
  for (auto& fd : l->fds) DestroyFdSource(fd.second);
  for (auto& p : l->processes) {
    g_source_destroy(p.second);
    g_source_unref(p.second);
  }
  delete l;
}

void ssh_event_loop_start(void) { GetLoop(); }

void ssh_event_loop_set_gate(SshEventLoopGate may_run) { gate = may_run; }

void ssh_event_loop_dont_check_termination(void) { GetLoop()->check_termination = false; }

void ssh_event_loop_run(void) {
  Loop* l = GetLoop();
  const uint64_t generation = loop_generation;
  l->run_depth++;
  l->abort_requested = false;
  while (loop_generation == generation && !l->abort_requested &&
         (!l->check_termination || HasWork(l)))
    g_main_context_iteration(g_main_context_default(), TRUE);
  if (loop_generation == generation) {
    l->abort_requested = false;
    l->run_depth--;
  }
}

void ssh_event_loop_abort(void) {
  if (!loop || loop->run_depth == 0) return;
  GetLoop()->abort_requested = true;
  g_main_context_wakeup(g_main_context_default());
}

SshTimeout ssh_register_timeout(long seconds, long microseconds, SshTimeoutCallback callback,
                                void* context) {
  Loop* l = GetLoop();
  SSH_ASSERT(callback != nullptr);
  // Clamp to about a century so that the sum cannot overflow.
  const int64_t kMaxSeconds = 100LL * 365 * 24 * 3600;
  int64_t s = seconds < 0 ? 0 : (seconds > kMaxSeconds ? kMaxSeconds : seconds);
  int64_t delay = s * G_USEC_PER_SEC + microseconds;
  if (delay < 0) delay = 0;
  const TimerKey key{g_get_monotonic_time() + delay, l->next_seq++};
  l->timers.emplace(key, Timer{callback, context});
  l->deadlines.emplace(key.seq, key.deadline);
  return reinterpret_cast<SshTimeout>(static_cast<uintptr_t>(key.seq));
}

SshTimeout ssh_register_timeout_after_due(SshTimeoutCallback callback, void* context) {
  Loop* l = GetLoop();
  SSH_ASSERT(callback != nullptr);
  const uint64_t seq = l->next_seq++;
  l->after_due.emplace(seq, Timer{callback, context});
  l->deadlines.emplace(seq, kAfterDue);
  return reinterpret_cast<SshTimeout>(static_cast<uintptr_t>(seq));
}

void ssh_cancel_timeouts(SshTimeoutCallback callback, void* context) {
  if (!loop) return;
  Loop* l = GetLoop();
  auto match = [&](const Timer& t) {
    return (callback == SSH_ALL_CALLBACKS || t.callback == callback) &&
           (context == SSH_ALL_CONTEXTS || t.context == context);
  };
  for (auto it = l->timers.begin(); it != l->timers.end();) {
    if (match(it->second))
      RemoveTimer(l, it++);
    else
      ++it;
  }
  for (auto it = l->after_due.begin(); it != l->after_due.end();) {
    if (match(it->second)) {
      l->deadlines.erase(it->first);
      it = l->after_due.erase(it);
    } else {
      ++it;
    }
  }
}

void ssh_cancel_timeout(SshTimeout timeout) {
  if (!loop || !timeout) return;
  Loop* l = GetLoop();
  const uint64_t seq = reinterpret_cast<uintptr_t>(timeout);
  auto d = l->deadlines.find(seq);
  if (d == l->deadlines.end()) return;
  if (d->second == kAfterDue) {
    l->deadlines.erase(d);
    l->after_due.erase(seq);
    return;
  }
  RemoveTimer(l, l->timers.find(TimerKey{d->second, seq}));
}

bool ssh_io_register_fd(int fd, SshIoCallback callback, void* context) {
  Loop* l = GetLoop();
  if (fd < 0 || !callback || l->fds.count(fd)) return false;
  FdSource* s = reinterpret_cast<FdSource*>(g_source_new(&fd_funcs, sizeof(FdSource)));
  s->fd = fd;
  s->poll.fd = fd;
  s->poll.events = 0;
  s->poll.revents = 0;
  s->polled = false;
  s->request = 0;
  s->in_callback = false;
  s->callback = callback;
  s->context = context;
  AttachSource(&s->source);
  l->fds[fd] = s;
  return true;
}

void ssh_io_set_fd_request(int fd, unsigned int events) {
  if (!loop) return;
  Loop* l = GetLoop();
  auto it = l->fds.find(fd);
  if (it == l->fds.end()) return;
  it->second->request = events & (SSH_IO_READ | SSH_IO_WRITE);
  if (!it->second->in_callback) ApplyPoll(it->second);
}

void ssh_io_unregister_fd(int fd, bool keep_open) {
  if (!loop) return;
  Loop* l = GetLoop();
  auto it = l->fds.find(fd);
  if (it == l->fds.end()) return;
  FdSource* s = it->second;
  l->fds.erase(it);
  DestroyFdSource(s);
  if (!keep_open) close(fd);
}

bool ssh_event_loop_register_process(pid_t pid, SshProcessExitCallback callback, void* context) {
  return callback && WatchProcess(pid, callback, nullptr, context);
}

bool ssh_event_loop_register_handle(pid_t pid, SshEventCallback callback, void* context) {
  return callback && WatchProcess(pid, nullptr, callback, context);
}

void ssh_event_loop_unregister_handle(pid_t pid) {
  if (!loop) return;
  Loop* l = GetLoop();
  l->held_exits.erase(pid);
  auto it = l->processes.find(pid);
  if (it == l->processes.end()) return;
  GSource* src = it->second;
  l->processes.erase(it);
  g_source_destroy(src);
  g_source_unref(src);
}

}  // extern "C"
