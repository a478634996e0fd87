// A plain doubly linked list of item pointers with a current position, for
// simple collections (dropped paths, lists of records to work through).
// The list never frees its items.
//
//   for (ssh_dllist_rewind(l); ssh_dllist_is_current_valid(l); ssh_dllist_fw(l, 1))
//     use(ssh_dllist_current(l));
#pragma once

#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SshDlListRec* SshDlList;

typedef enum { SSH_DLLIST_OK = 0, SSH_DLLIST_ERROR = 1 } SshDlListStatus;
typedef enum { SSH_DLLIST_BEGIN = 0, SSH_DLLIST_END = 1 } SshDlListAddPosition;

SshDlList ssh_dllist_allocate(void);
// Frees the list, not the items.
void ssh_dllist_free(SshDlList list);
// Adds at the head (0) or the end (1); the current position stays.
SshDlListStatus ssh_dllist_add_item(SshDlList list, void* item, SshDlListAddPosition position);
size_t ssh_dllist_length(SshDlList list);

// Current position: rewind makes the first item current (none when empty).
void ssh_dllist_rewind(SshDlList list);
bool ssh_dllist_is_current_valid(SshDlList list);
// The current item, or NULL when the position is not valid.
void* ssh_dllist_current(SshDlList list);
// Moves the position forward by steps items and gives the number of steps
// made; stepping past the last item leaves no valid position (that counts
// as a step) and further steps are not made.
size_t ssh_dllist_fw(SshDlList list, size_t steps);
// Takes the current item out of the list and gives it back; the item after
// it becomes current.
void* ssh_dllist_delete_current(SshDlList list);

#ifdef __cplusplus
}
#endif
