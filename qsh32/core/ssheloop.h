// The library's event loop: timeouts, socket (file descriptor) watches and
// child-process watches, all served by the GLib default main context.  The
// GUI toolkit runs that same context, so every callback below comes from the
// GUI thread's message loop, including while a modal dialog is open.
// Programs without a GUI (tests, tools) run it with ssh_event_loop_run.
//
// Rules that every caller may rely on:
// - Every call here is made on the one thread that runs the loop (the GUI
//   thread); calling from another thread ends the program.  Worker threads
//   hand their results to the GUI thread instead.
// - No callback ever runs inside the call that registers it.  A timeout of
//   zero delay runs after the current callback (and everything it called)
//   has returned: right after a socket callback, or in the next round of
//   timeouts (see below).
// - Timeouts run in the order of their deadlines, measured in microseconds
//   on the monotonic clock; timeouts with the same deadline run in the
//   order they were registered.  So zero-delay timeouts run first-in,
//   first-out.  Due timeouts run in rounds, after the socket callback
//   that registered them or when the loop finds them due; timeouts
//   registered during a round wait for the next one.  A few rounds run
//   without polling in between (a chain of zero-delay hand-overs between
//   layers finishes at once), then sockets and windows are served before a
//   longer chain goes on.
// - A callback may open a modal dialog: while it is open the loop keeps
//   serving the other timeouts and watches.  A socket callback that is
//   still running is not entered again for the same descriptor.
// - A cancelled or unregistered callback is never called afterwards, also
//   not when the cancellation happens during the current turn of the loop.
// - While the program's gate (ssh_event_loop_set_gate) says no, no callback
//   runs at all; what became due or ready meanwhile runs on a later turn.
#pragma once

#include <stdbool.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---------------------------------------------------------------------------
// Loop lifecycle

// Sets the loop up (done implicitly by the first registration as well).
void ssh_event_loop_initialize(void);
// Drops every pending timeout and every watch without calling them; file
// descriptors stay open.  The loop may be initialised again afterwards.
void ssh_event_loop_uninitialize(void);
// For the GUI: the toolkit's message loop serves the library from now on,
// so this returns at once.
void ssh_event_loop_start(void);
// ssh_event_loop_run then keeps running when nothing is left to watch (it
// ends only through ssh_event_loop_abort).  Cleared by uninitialize.
void ssh_event_loop_dont_check_termination(void);
// Runs the loop on this thread until ssh_event_loop_abort is called or,
// unless termination checks are off, no timeout and no watch is left.
// For tests and tools; may be nested inside a callback (the abort then ends
// the innermost run).
void ssh_event_loop_run(void);
// Makes the innermost ssh_event_loop_run return after the current callback.
// Without a run in progress it does nothing.
void ssh_event_loop_abort(void);

// The program's gate: asked on every turn of the context before any
// timeout, socket or process callback of the loop runs.  While it returns
// false nothing runs: due timeouts wait, ready descriptors and ended
// processes are reported on the first turn on which it returns true again,
// and the loop counts as having nothing ready (a non-blocking turn of the
// context returns at once).  A GUI closes it while its toolkit runs a nested
// loop that holds back input and paint, where a modal dialog opened by a
// callback could never be answered.  NULL (the default) never holds.
typedef bool (*SshEventLoopGate)(void);
void ssh_event_loop_set_gate(SshEventLoopGate may_run);

// ---------------------------------------------------------------------------
// Timeouts

typedef void (*SshTimeoutCallback)(void* context);
// Identifies one registration; never reused, so it may be kept after the
// timeout has run (cancelling it then does nothing).
typedef struct SshTimeoutRec* SshTimeout;

#define SSH_ALL_CALLBACKS ((SshTimeoutCallback)0)
#define SSH_ALL_CONTEXTS ((void*)1)

// Calls callback(context) once, seconds + microseconds from now (the
// microseconds may exceed one second; negative totals count as zero).
SshTimeout ssh_register_timeout(long seconds, long microseconds, SshTimeoutCallback callback,
                                void* context);
// Calls callback(context) once the zero-delay work due now has run: when a
// round of timeouts finds nothing more due, before the loop polls; in a
// turn that runs out of rounds, at the end of the next turn at the latest.
// So work handed on through several layers in one go (requests that each
// pass a chain of zero-delay hand-overs) can be gathered before it leaves,
// e.g. in one write to a socket.  Such timeouts run in the order they were
// registered, and are cancelled like any other.
SshTimeout ssh_register_timeout_after_due(SshTimeoutCallback callback, void* context);
// Cancels every pending timeout whose callback and context match;
// SSH_ALL_CALLBACKS matches any callback and SSH_ALL_CONTEXTS any context.
void ssh_cancel_timeouts(SshTimeoutCallback callback, void* context);
// Cancels one registration (nothing when it has run or was cancelled).
void ssh_cancel_timeout(SshTimeout timeout);

// ---------------------------------------------------------------------------
// Socket watches
//
// A registered descriptor is polled for the interest set by
// ssh_io_set_fd_request (none at first).  The callback gets the subset of
// the interest that is ready now; it is level-triggered, so it comes again
// on the next turn as long as the condition holds (read or write until
// EAGAIN, or drop the interest).  A hang-up or error on the descriptor is
// reported as SSH_IO_READ (and SSH_IO_WRITE when that is wanted), so the
// owner learns of it from read() or write().  Inside the callback the owner
// may change the interest, unregister the descriptor (also with closing
// it), and register other descriptors.  While the callback runs, the same
// descriptor is not polled, so a modal dialog opened from the callback does
// not make it run again.  The loop never reads, writes or closes the
// descriptor itself, except when unregistering without keep_open.

#define SSH_IO_READ 1u
#define SSH_IO_WRITE 2u

typedef void (*SshIoCallback)(unsigned int events, void* context);

// false when fd is negative or already registered.
bool ssh_io_register_fd(int fd, SshIoCallback callback, void* context);
// Sets the interest (a combination of SSH_IO_READ and SSH_IO_WRITE, or 0).
void ssh_io_set_fd_request(int fd, unsigned int events);
// Stops watching fd; closes it unless keep_open.  Unknown fds are ignored.
void ssh_io_unregister_fd(int fd, bool keep_open);

// ---------------------------------------------------------------------------
// Process watches
//
// The process must be a child of this program that nobody else waits for;
// the loop reaps it.  The callback runs once, after the process has ended,
// with its wait status (as waitpid gives it); the watch is gone by then.

typedef void (*SshProcessExitCallback)(pid_t pid, int wait_status, void* context);
typedef void (*SshEventCallback)(void* context);

// false when pid is not positive or already watched.
bool ssh_event_loop_register_process(pid_t pid, SshProcessExitCallback callback, void* context);
// The same without the exit status: callback(context) when the child ends.
bool ssh_event_loop_register_handle(pid_t pid, SshEventCallback callback, void* context);
// Stops watching (no callback follows); the child is then not reaped.
void ssh_event_loop_unregister_handle(pid_t pid);

#ifdef __cplusplus
}
#endif
