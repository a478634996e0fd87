// Operation handles kept by identifier, so that a stale handle is harmless.
#include "qsh32/core/sshoperation.h"

#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

struct Operation {
  SshOperationAbortCB abort_cb;
  void* context;
  std::vector<std::pair<SshOperationDestructorCB, void*>> destructors;
};

// The library runs on one thread (the event loop's), so no lock.
std::unordered_map<uintptr_t, Operation>& Operations() {
  static auto* ops = new std::unordered_map<uintptr_t, Operation>;
  return *ops;
}

uintptr_t next_id = 1;

Operation* Find(SshOperationHandle handle) {
  auto it = Operations().find(reinterpret_cast<uintptr_t>(handle));
  return it == Operations().end() ? nullptr : &it->second;
}

}  // namespace

extern "C" {

SshOperationHandle ssh_operation_register(SshOperationAbortCB abort_cb, void* context) {
  const uintptr_t id = next_id++;
  Operations().emplace(id, Operation{abort_cb, context, {}});
  return reinterpret_cast<SshOperationHandle>(id);
}

void ssh_operation_unregister(SshOperationHandle handle) {
  Operations().erase(reinterpret_cast<uintptr_t>(handle));
}

void ssh_operation_abort(SshOperationHandle handle) {
  auto it = Operations().find(reinterpret_cast<uintptr_t>(handle));
  if (it == Operations().end()) return;
  // Retired before anything runs, so that a second abort or an unregister
  // from inside the abort function does nothing.
  Operation op = std::move(it->second);
  Operations().erase(it);
  if (op.abort_cb) op.abort_cb(op.context);
  for (auto& d : op.destructors) d.first(d.second);
}

void ssh_operation_attach_destructor(SshOperationHandle handle, SshOperationDestructorCB destructor,
                                     void* context) {
  if (Operation* op = Find(handle)) op->destructors.emplace_back(destructor, context);
}

void* ssh_operation_get_context(SshOperationHandle handle) {
  Operation* op = Find(handle);
  return op ? op->context : nullptr;
}

}  // extern "C"
