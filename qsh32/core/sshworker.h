// Work off the event loop's thread: a blocking call (a name lookup, a
// directory search) runs on a worker thread of its own and its end is
// handed to the event loop.
//
//   auto job = std::make_shared<Lookup>();
//   SshOperationHandle h = ssh_worker_start(
//       [job] { job->Run(); },                          // on the worker
//       [job, cb, ctx] { cb(job->answer, ctx); },       // on the loop, later
//       [job] { job->cancelled = true; });              // on the loop, when aborted
//
// Rules a caller may rely on:
// - done runs on the event loop's thread, from a later turn of the loop,
//   never inside ssh_worker_start, exactly once unless the handle is
//   aborted first; the handle is retired before done runs.
// - Aborting the handle drops done without calling it and calls cancel (if
//   any) at once on the loop's thread, so that the work may end early; the
//   work itself still runs to its end on its thread, holding what it
//   captured, and its result is dropped.
// - With threaded false, or when no thread can be made, the work runs
//   inside ssh_worker_start instead; done still comes later.
#pragma once

#include <functional>

#include "qsh32/core/sshoperation.h"

SshOperationHandle ssh_worker_start(std::function<void()> work, std::function<void()> done,
                                    std::function<void()> cancel = nullptr, bool threaded = true);
