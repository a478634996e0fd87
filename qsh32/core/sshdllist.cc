// The plain list: a list container without callbacks plus a current
// position.
#include "qsh32/core/sshdllist.h"

#include "qsh32/core/sshadt.h"

// Adds a cursor to the generic list by keeping one of its handles next to the container. The
// cursor starts invalid, so callers rewind before reading or stepping, and adding an item does not
// move it. Items belong to the caller throughout.
struct SshDlListRec {
  SshADTContainer items;
  SshADTHandle current;
};

extern "C" {

SshDlList ssh_dllist_allocate(void) {
  return new SshDlListRec{ssh_adt_create_generic(SSH_ADT_LIST, nullptr, nullptr, nullptr),
                          SSH_ADT_INVALID};
}

void ssh_dllist_free(SshDlList list) {
  if (!list) return;
  ssh_adt_destroy(list->items);  // no destroy callback: the items stay
  delete list;
}

SshDlListStatus ssh_dllist_add_item(SshDlList list, void* item, SshDlListAddPosition position) {
  ssh_adt_insert_to(list->items, position == SSH_DLLIST_BEGIN ? SSH_ADT_BEGINNING : SSH_ADT_END,
                    item);
  return SSH_DLLIST_OK;
}

size_t ssh_dllist_length(SshDlList list) { return ssh_adt_num_objects(list->items); }

void ssh_dllist_rewind(SshDlList list) { list->current = ssh_adt_enumerate_start(list->items); }

bool ssh_dllist_is_current_valid(SshDlList list) { return list->current != SSH_ADT_INVALID; }

void* ssh_dllist_current(SshDlList list) { return ssh_adt_get(list->items, list->current); }

// Stepping off the last item counts as a step: after a rewind on three items, asking for 5 returns
// 3 and leaves the cursor invalid.
size_t ssh_dllist_fw(SshDlList list, size_t steps) {
  size_t made = 0;
  for (; made < steps && list->current != SSH_ADT_INVALID; made++)
    list->current = ssh_adt_enumerate_next(list->items, list->current);
  return made;
}

void* ssh_dllist_delete_current(SshDlList list) {
  if (list->current == SSH_ADT_INVALID) return nullptr;
  // The successor is fetched first because detaching frees the current node.
  SshADTHandle next = ssh_adt_enumerate_next(list->items, list->current);
  void* item = ssh_adt_detach(list->items, list->current);
  list->current = next;
  return item;
}

}  // extern "C"
