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

// A watched descriptor; the GSource is the first member so that the
// dispatch function can cast back.
struct FdSource {
  GSource source;
  int fd;
  gpointer tag;          // the poll record, or NULL while not polled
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
  std::unordered_map<uint64_t, int64_t> deadlines;  // seq -> deadline
  uint64_t next_seq = 1;
  std::unordered_map<int, FdSource*> fds;
  std::unordered_map<pid_t, GSource*> processes;
  bool check_termination = true;
  int run_depth = 0;
  bool abort_requested = false;
};

Loop* loop = nullptr;
// Counts uninitialisations, so that a run or a dispatch notices that the
// loop it started with is gone.
uint64_t loop_generation = 0;

gboolean DispatchTimers(GSource*, GSourceFunc, gpointer);
gboolean DispatchFd(GSource*, GSourceFunc, gpointer);

GSourceFuncs timer_funcs = {nullptr, nullptr, DispatchTimers, nullptr, nullptr, nullptr};
GSourceFuncs fd_funcs = {nullptr, nullptr, DispatchFd, nullptr, nullptr, nullptr};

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

void UpdateReadyTime(Loop* l) {
  g_source_set_ready_time(l->timer_source,
                          l->timers.empty() ? -1 : l->timers.begin()->first.deadline);
}

gboolean DispatchTimers(GSource* source, GSourceFunc, gpointer) {
  Loop* l = loop;
  const int64_t now = g_get_monotonic_time();
  // Timeouts registered from here on belong to a later turn.
  const uint64_t limit = l->next_seq;
  while (!g_source_is_destroyed(source) && !l->timers.empty()) {
    auto first = l->timers.begin();
    if (first->first.deadline > now || first->first.seq >= limit) break;
    Timer timer = first->second;
    l->deadlines.erase(first->first.seq);
    l->timers.erase(first);
    timer.callback(timer.context);
  }
  if (g_source_is_destroyed(source)) return G_SOURCE_REMOVE;
  UpdateReadyTime(l);
  return G_SOURCE_CONTINUE;
}

void RemoveTimer(Loop* l, std::map<TimerKey, Timer>::iterator it) {
  l->deadlines.erase(it->first.seq);
  l->timers.erase(it);
}

// Polls the descriptor for what the owner wants, or not at all while its
// callback runs or it wants nothing (poll would still report hang-ups).
void ApplyPoll(FdSource* s) {
  GIOCondition cond = static_cast<GIOCondition>(0);
  if (!s->in_callback) {
    if (s->request & SSH_IO_READ) cond = static_cast<GIOCondition>(cond | G_IO_IN);
    if (s->request & SSH_IO_WRITE) cond = static_cast<GIOCondition>(cond | G_IO_OUT);
  }
  GSource* src = &s->source;
  if (cond == 0) {
    if (s->tag) g_source_remove_unix_fd(src, s->tag);
    s->tag = nullptr;
  } else if (s->tag) {
    g_source_modify_unix_fd(src, s->tag, cond);
  } else {
    s->tag = g_source_add_unix_fd(src, s->fd, cond);
  }
}

gboolean DispatchFd(GSource* source, GSourceFunc, gpointer) {
  FdSource* s = reinterpret_cast<FdSource*>(source);
  if (!s->tag || s->in_callback) return G_SOURCE_CONTINUE;
  const GIOCondition rev = g_source_query_unix_fd(source, s->tag);
  const bool broken = rev & (G_IO_HUP | G_IO_ERR | G_IO_NVAL);
  unsigned int events = 0;
  if ((s->request & SSH_IO_READ) && ((rev & G_IO_IN) || broken)) events |= SSH_IO_READ;
  if ((s->request & SSH_IO_WRITE) && ((rev & G_IO_OUT) || broken)) events |= SSH_IO_WRITE;
  if (events == 0) return G_SOURCE_CONTINUE;
  s->in_callback = true;
  ApplyPoll(s);
  // GLib holds a reference during dispatch, so s stays readable even when
  // the callback unregisters the descriptor.
  s->callback(events, s->context);
  if (g_source_is_destroyed(source)) return G_SOURCE_REMOVE;
  s->in_callback = false;
  ApplyPoll(s);
  return G_SOURCE_CONTINUE;
}

void DestroyFdSource(FdSource* s) {
  g_source_destroy(&s->source);
  g_source_unref(&s->source);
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
  if (w->exit_callback)
    w->exit_callback(pid, status, w->context);
  else
    w->event_callback(w->context);
}

void FreeProcessWatch(gpointer data) { delete static_cast<ProcessWatch*>(data); }

bool WatchProcess(pid_t pid, SshProcessExitCallback exit_cb, SshEventCallback event_cb,
                  void* context) {
  Loop* l = GetLoop();
  if (pid <= 0 || l->processes.count(pid)) return false;
  GSource* src = g_child_watch_source_new(pid);
  auto* w = new ProcessWatch{pid, exit_cb, event_cb, context};
  g_source_set_callback(src, G_SOURCE_FUNC(ChildExited), w, FreeProcessWatch);
  l->processes[pid] = AttachSource(src);
  return true;
}

bool HasWork(const Loop* l) {
  return !l->timers.empty() || !l->fds.empty() || !l->processes.empty();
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
  UpdateReadyTime(l);
  return reinterpret_cast<SshTimeout>(static_cast<uintptr_t>(key.seq));
}

void ssh_cancel_timeouts(SshTimeoutCallback callback, void* context) {
  if (!loop) return;
  Loop* l = GetLoop();
  for (auto it = l->timers.begin(); it != l->timers.end();) {
    const Timer& t = it->second;
    const bool match = (callback == SSH_ALL_CALLBACKS || t.callback == callback) &&
                       (context == SSH_ALL_CONTEXTS || t.context == context);
    if (match)
      RemoveTimer(l, it++);
    else
      ++it;
  }
  UpdateReadyTime(l);
}

void ssh_cancel_timeout(SshTimeout timeout) {
  if (!loop || !timeout) return;
  Loop* l = GetLoop();
  const uint64_t seq = reinterpret_cast<uintptr_t>(timeout);
  auto d = l->deadlines.find(seq);
  if (d == l->deadlines.end()) return;
  RemoveTimer(l, l->timers.find(TimerKey{d->second, seq}));
  UpdateReadyTime(l);
}

bool ssh_io_register_fd(int fd, SshIoCallback callback, void* context) {
  Loop* l = GetLoop();
  if (fd < 0 || !callback || l->fds.count(fd)) return false;
  FdSource* s = reinterpret_cast<FdSource*>(g_source_new(&fd_funcs, sizeof(FdSource)));
  s->fd = fd;
  s->tag = nullptr;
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
  ApplyPoll(it->second);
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
  auto it = l->processes.find(pid);
  if (it == l->processes.end()) return;
  GSource* src = it->second;
  l->processes.erase(it);
  g_source_destroy(src);
  g_source_unref(src);
}

}  // extern "C"
