// The library's list container.
#include "qsh32/core/sshadt.h"

#include <algorithm>
#include <vector>

// Implements a doubly linked list of caller-supplied object pointers, in which a handle is the
// address of a node. Insertions go through Link and removals through Unlink, which together keep
// the ends, the neighbour links and the count in step. The destroy callback runs only where the
// container discards an object; detaching just returns the pointer. There is no locking, so
// callers that share a container must serialize access themselves.
struct SshADTContainerTypeRec {
  const char* name;
};

const SshADTContainerType ssh_adt_list_type = {"list"};

struct SshADTHandleRec {
  SshADTHandleRec* prev;
  SshADTHandleRec* next;
  void* object;
};

struct SshADTContainerRec {
  SshADTHandleRec* head = nullptr;
  SshADTHandleRec* tail = nullptr;
  size_t count = 0;
  SshADTCompareFunc compare;
  SshADTDestroyFunc destroy;
  void* context;
};

namespace {

using Node = SshADTHandleRec;

// Puts n in front of before, or at the end when before is null. n->prev has to be read first,
// because the last assignment overwrites before->prev or the tail it comes from.
void Link(SshADTContainer c, Node* n, Node* before) {
  n->next = before;
  n->prev = before ? before->prev : c->tail;
  (n->prev ? n->prev->next : c->head) = n;
  (before ? before->prev : c->tail) = n;
  c->count++;
}

// Frees the node, so every copy of its handle dangles afterwards; the object pointer is saved
// first for the caller.
void* Unlink(SshADTContainer c, Node* n) {
  (n->prev ? n->prev->next : c->head) = n->next;
  (n->next ? n->next->prev : c->tail) = n->prev;
  c->count--;
  void* object = n->object;
  delete n;
  return object;
}

void DestroyObject(SshADTContainer c, void* object) {
  if (c->destroy) c->destroy(object, c->context);
}

}  // namespace

extern "C" {

SshADTContainer ssh_adt_create_generic(const SshADTContainerType* type, SshADTCompareFunc compare,
                                       SshADTDestroyFunc destroy, void* context) {
  (void)type;  // lists only
  auto* c = new SshADTContainerRec;
  c->compare = compare;
  c->destroy = destroy;
  c->context = context;
  return c;
}

// Rereads the head on each pass, so objects that a destroy callback inserts are discarded too.
void ssh_adt_clear(SshADTContainer c) {
  // Each object leaves the list before its destroy callback sees it.
  while (c->head) DestroyObject(c, Unlink(c, c->head));
}

void ssh_adt_destroy(SshADTContainer c) {
  if (!c) return;
  ssh_adt_clear(c);
  delete c;
}

size_t ssh_adt_num_objects(SshADTContainer c) { return c->count; }

SshADTHandle ssh_adt_insert(SshADTContainer c, void* object) {
  return ssh_adt_insert_to(c, SSH_ADT_END, object);
}

SshADTHandle ssh_adt_insert_to(SshADTContainer c, SshADTAbsoluteLocation location, void* object) {
  Node* n = new Node{nullptr, nullptr, object};
  Link(c, n, location == SSH_ADT_BEGINNING ? c->head : nullptr);
  return n;
}

SshADTHandle ssh_adt_get_handle_to_location(SshADTContainer c, SshADTAbsoluteLocation location) {
  return location == SSH_ADT_BEGINNING ? c->head : c->tail;
}

// Linear search from the head; an object inserted twice yields its first position.
SshADTHandle ssh_adt_get_handle_to(SshADTContainer c, void* object) {
  for (Node* n = c->head; n; n = n->next)
    if (n->object == object) return n;
  return SSH_ADT_INVALID;
}

void* ssh_adt_get(SshADTContainer, SshADTHandle handle) {
  return handle ? handle->object : nullptr;
}

void* ssh_adt_detach(SshADTContainer c, SshADTHandle handle) {
  return handle ? Unlink(c, handle) : nullptr;
}

void* ssh_adt_detach_from(SshADTContainer c, SshADTAbsoluteLocation location) {
  return ssh_adt_detach(c, ssh_adt_get_handle_to_location(c, location));
}

void* ssh_adt_detach_object(SshADTContainer c, void* object) {
  return ssh_adt_detach(c, ssh_adt_get_handle_to(c, object));
}

void ssh_adt_delete(SshADTContainer c, SshADTHandle handle) {
  if (handle) DestroyObject(c, Unlink(c, handle));
}

void ssh_adt_list_sort(SshADTContainer c) {
  if (!c->compare || c->count < 2) return;
  std::vector<Node*> nodes;
  nodes.reserve(c->count);
  for (Node* n = c->head; n; n = n->next) nodes.push_back(n);
  std::stable_sort(nodes.begin(), nodes.end(), [c](const Node* a, const Node* b) {
    return c->compare(a->object, b->object, c->context) < 0;
  });
  // The nodes are relinked rather than copied, so handles survive the sort. The count restarts at
  // zero because Link increments it again for each node.
  c->head = c->tail = nullptr;
  c->count = 0;
  for (Node* n : nodes) Link(c, n, nullptr);
}

SshADTHandle ssh_adt_enumerate_start(SshADTContainer c) { return c->head; }

SshADTHandle ssh_adt_enumerate_next(SshADTContainer, SshADTHandle handle) {
  return handle ? handle->next : SSH_ADT_INVALID;
}

}  // extern "C"
