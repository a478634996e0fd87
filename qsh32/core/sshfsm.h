// Cooperative state machines: a machine holds threads, each thread runs one
// state function at a time, and every step is run from a zero-delay timeout
// of the event loop (never inside the call that made a thread runnable).
//
// A state function returns a step result:
//   SSH_FSM_CONTINUE        run the next state now
//   SSH_FSM_YIELD           run the next state after the other runnable
//                           threads, on a later turn of the event loop
//   SSH_FSM_FINISH          end the thread (its destructor runs)
//   SSH_FSM_SUSPENDED       sleep until ssh_fsm_continue
//   SSH_FSM_WAIT_CONDITION  sleep on the condition named by
//                           ssh_fsm_condition_wait until it is signalled
//   SSH_FSM_WAIT_THREAD     sleep until the thread named by
//                           ssh_fsm_wait_thread has ended
// The next state is set with ssh_fsm_set_next; when a state leaves it
// unchanged, the same state runs again.  A state always runs to its end
// before another state of the same machine runs.
//
// Asynchronous calls: a completion may run during the call that starts it.
// The state sets the callback flag before the call and suspends only when
// the flag is still set afterwards; the completion drops the flag and calls
// ssh_fsm_continue (SSH_FSM_ASYNC_CALL below does this).
//
// Messages thrown with ssh_fsm_throw reach the target's message handler
// later, from the machine's own turn, before any further state runs; a
// message to a thread that has ended is dropped.  A handler typically sets
// the next state and calls ssh_fsm_continue.
//
// ssh_fsm_destroy may be called from a state (or from anything a state or a
// destructor calls): the running state then finishes its thread whatever it
// returns (it should return SSH_FSM_FINISH), and after it has returned the
// other threads are killed, their destructors run, and the machine and its
// remaining conditions are freed.  The machine data is the caller's.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SshFSMRec* SshFSM;
typedef struct SshFSMThreadRec* SshFSMThread;
typedef struct SshFSMConditionRec* SshFSMCondition;

typedef enum {
  SSH_FSM_CONTINUE = 0,
  SSH_FSM_YIELD = 1,
  SSH_FSM_FINISH = 2,
  SSH_FSM_SUSPENDED = 3,
  SSH_FSM_WAIT_CONDITION = 4,
  SSH_FSM_WAIT_THREAD = 5
} SshFSMStepStatus;

typedef SshFSMStepStatus (*SshFSMStepCB)(SshFSM fsm, SshFSMThread thread, void* thread_context,
                                         void* fsm_context);
typedef void (*SshFSMMessageHandler)(SshFSMThread thread, uint32_t message);
// Runs when a thread ends, by finishing or by being killed.
typedef void (*SshFSMDestructor)(SshFSM fsm, void* thread_context);

// One row of a machine's debug-name table.  The texts are not copied: the
// table's strings must live as long as the machine (static tables do).
typedef struct {
  const char* state_id;
  const char* descr;
  SshFSMStepCB func;
} SshFSMStateDebugStruct;

// Declares a state function with the usual parameter names.
#define SSH_FSM_STEP(name)                                                            \
  SshFSMStepStatus name(SshFSM fsm __attribute__((unused)),                            \
                        SshFSMThread thread __attribute__((unused)),                   \
                        void* thread_context __attribute__((unused)),                  \
                        void* fsm_context __attribute__((unused)))
// Inside a state: the next state of the running thread.
#define SSH_FSM_SET_NEXT(next) ssh_fsm_set_next(thread, (next))
// Inside a state: makes an asynchronous call and returns the right result.
#define SSH_FSM_ASYNC_CALL(call)                   \
  do {                                             \
    ssh_fsm_set_callback_flag(thread);             \
    call;                                          \
    return ssh_fsm_get_callback_flag(thread)       \
               ? SSH_FSM_SUSPENDED                 \
               : SSH_FSM_CONTINUE;                 \
  } while (0)

// Machines.
SshFSM ssh_fsm_create(void* fsm_context);
void ssh_fsm_destroy(SshFSM fsm);
void ssh_fsm_register_debug_names(SshFSM fsm, const SshFSMStateDebugStruct* names, int count);
void* ssh_fsm_get_gdata_fsm(SshFSM fsm);
// Name and description registered for a state, or NULL.
const char* ssh_fsm_state_name(SshFSM fsm, SshFSMStepCB state);
const char* ssh_fsm_state_descr(SshFSM fsm, SshFSMStepCB state);

// Threads.  A new thread is runnable at once; its first state runs later.
SshFSMThread ssh_fsm_thread_create(SshFSM fsm, SshFSMStepCB first_state,
                                   SshFSMMessageHandler message_handler,
                                   SshFSMDestructor destructor, void* thread_context);
// Ends a thread: it is taken out of whatever it waits for, threads waiting
// for it become runnable, and its destructor runs.  Killing the thread whose
// state is running takes effect when that state returns.
void ssh_fsm_kill_thread(SshFSMThread thread);
void ssh_fsm_set_next(SshFSMThread thread, SshFSMStepCB next_state);
// Makes a sleeping thread runnable, whatever it sleeps on (suspended,
// waiting on a condition or for a thread).  On the thread whose state is
// running it makes a following SSH_FSM_SUSPENDED act as SSH_FSM_CONTINUE.
void ssh_fsm_continue(SshFSMThread thread);
void ssh_fsm_set_callback_flag(SshFSMThread thread);
void ssh_fsm_drop_callback_flag(SshFSMThread thread);
bool ssh_fsm_get_callback_flag(SshFSMThread thread);
// Inside a state: the thread then waits for child (returns
// SSH_FSM_WAIT_THREAD, which the state returns).
SshFSMStepStatus ssh_fsm_wait_thread(SshFSMThread thread, SshFSMThread child);
void ssh_fsm_throw(SshFSMThread from, SshFSMThread to, uint32_t message);

SshFSM ssh_fsm_get_fsm(SshFSMThread thread);
void* ssh_fsm_get_gdata(SshFSMThread thread);
void* ssh_fsm_get_tdata(SshFSMThread thread);
// The state that runs now, or that ran last (the first state before that).
SshFSMStepCB ssh_fsm_get_thread_current_state(SshFSMThread thread);
// The name is copied.
void ssh_fsm_set_thread_name(SshFSMThread thread, const char* name);
// The thread's name, or "unnamed".
const char* ssh_fsm_get_thread_name(SshFSMThread thread);

// Conditions.  A signal wakes the longest waiting thread, a broadcast every
// waiting thread; a signal with no waiter is not remembered.
SshFSMCondition ssh_fsm_condition_create(SshFSM fsm);
// Inside a state: the thread then waits on condition (returns
// SSH_FSM_WAIT_CONDITION, which the state returns).
SshFSMStepStatus ssh_fsm_condition_wait(SshFSMThread thread, SshFSMCondition condition);
void ssh_fsm_condition_signal(SshFSMCondition condition);
void ssh_fsm_condition_broadcast(SshFSMCondition condition);

#ifdef __cplusplus
}
#endif
