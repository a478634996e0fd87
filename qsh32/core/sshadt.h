// Containers of the library.  Only the list type exists: a doubly linked
// list of object pointers that keeps insertion order, with an optional
// three-way compare callback (for ssh_adt_list_sort) and an optional destroy
// callback (run for every object that the container itself discards:
// ssh_adt_delete, ssh_adt_clear, ssh_adt_destroy).  Detaching hands an
// object back to the caller without destroying it.
//
// A handle names one position; it stays valid until that object leaves the
// list.  SSH_ADT_INVALID stands for "no position".
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SshADTContainerRec* SshADTContainer;
typedef struct SshADTHandleRec* SshADTHandle;
typedef struct SshADTContainerTypeRec SshADTContainerType;

#define SSH_ADT_INVALID ((SshADTHandle)0)

// The one container type.
extern const SshADTContainerType ssh_adt_list_type;
#define SSH_ADT_LIST (&ssh_adt_list_type)

typedef enum { SSH_ADT_BEGINNING = 0, SSH_ADT_END = 1 } SshADTAbsoluteLocation;

// Negative, zero or positive as a sorts before, with or after b.
typedef int (*SshADTCompareFunc)(const void* a, const void* b, void* context);
typedef void (*SshADTDestroyFunc)(void* object, void* context);

// compare and destroy may be NULL; context goes to both.
SshADTContainer ssh_adt_create_generic(const SshADTContainerType* type, SshADTCompareFunc compare,
                                       SshADTDestroyFunc destroy, void* context);
// Destroys every object left, then the container.
void ssh_adt_destroy(SshADTContainer container);
// Destroys every object; the container stays, empty.
void ssh_adt_clear(SshADTContainer container);
size_t ssh_adt_num_objects(SshADTContainer container);

// ssh_adt_insert appends at the end.
SshADTHandle ssh_adt_insert(SshADTContainer container, void* object);
SshADTHandle ssh_adt_insert_to(SshADTContainer container, SshADTAbsoluteLocation location,
                               void* object);
// The handle of the first or last object, or SSH_ADT_INVALID when empty.
SshADTHandle ssh_adt_get_handle_to_location(SshADTContainer container,
                                            SshADTAbsoluteLocation location);
// The handle of an object (compared by pointer), or SSH_ADT_INVALID.
SshADTHandle ssh_adt_get_handle_to(SshADTContainer container, void* object);
void* ssh_adt_get(SshADTContainer container, SshADTHandle handle);

// Take an object out of the list and give it back (NULL when there is none).
void* ssh_adt_detach(SshADTContainer container, SshADTHandle handle);
void* ssh_adt_detach_from(SshADTContainer container, SshADTAbsoluteLocation location);
void* ssh_adt_detach_object(SshADTContainer container, void* object);
// Takes an object out and destroys it.
void ssh_adt_delete(SshADTContainer container, SshADTHandle handle);

// Stable sort by the compare callback (nothing without one).
void ssh_adt_list_sort(SshADTContainer container);

// Enumeration from the beginning: start, then next until SSH_ADT_INVALID.
SshADTHandle ssh_adt_enumerate_start(SshADTContainer container);
SshADTHandle ssh_adt_enumerate_next(SshADTContainer container, SshADTHandle handle);

#ifdef __cplusplus
}
#endif
