// Operation handles: an asynchronous call gives its caller a handle through
// which the call can be abandoned.  The call's owner registers the handle
// with an abort function and retires it (unregister) when the call completes
// normally.  Aborting runs the abort function once, synchronously; the
// owner's abort function must make sure that no completion follows.
//
// Handles are identifiers that are never reused: aborting or unregistering
// a handle that was already aborted or retired does nothing.  A NULL handle
// stands for a call that completed during the call itself; every function
// accepts it and does nothing.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SshOperationHandleRec* SshOperationHandle;

typedef void (*SshOperationAbortCB)(void* context);
typedef void (*SshOperationDestructorCB)(void* context);

SshOperationHandle ssh_operation_register(SshOperationAbortCB abort_cb, void* context);
// The call completed normally: the handle is retired and its attached
// destructors are dropped without running.
void ssh_operation_unregister(SshOperationHandle handle);
// Abandons the call: runs the abort function, then the attached destructors
// in the order they were attached, and retires the handle.  Runs at most
// once per handle, also when called again from inside the abort function.
void ssh_operation_abort(SshOperationHandle handle);
// Adds a destructor that runs only when the call is abandoned (for records
// that the normal completion frees itself).
void ssh_operation_attach_destructor(SshOperationHandle handle, SshOperationDestructorCB destructor,
                                     void* context);
// The context given at registration, or NULL for a retired handle.
void* ssh_operation_get_context(SshOperationHandle handle);

#ifdef __cplusplus
}
#endif
