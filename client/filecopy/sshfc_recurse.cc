// Recursion: one machine whose threads walk a list of entries depth first,
// one thread active at a time.  A thread examines one entry (learning its
// attributes, following links), asks the filter, takes a copy into the
// result and hands a directory to one child thread, which reads it and
// starts a thread per entry.  The real paths of the directories being
// walked are kept along the chain of waiting threads, so that a link back
// up the tree is refused instead of walked until the paths overflow.

#include "client/filecopy/sshfc_recurse.h"

#include <string.h>

#include "qsh32/core/sshdebug.h"
#include "qsh32/core/sshmalloc.h"

#define SSH_DEBUG_MODULE "SshFCRecurse"

namespace {

// Links followed for one entry before it is given up as a loop.
constexpr int kMaxLinkFollows = 64;

constexpr char kLoopText[] =
    "fcr_process: %s: Max symlink count for depth exceeded (we have very probably "
    "encountered a symlink loop. See man-page for velcopy2).";

struct FcrContext {
  SshFSM fsm;
  SshFileCopyErrorCB error_cb;
  SshFileCopyListReadyCB ready_cb;
  void* context;
  SshFSMThread main_thread;
  SshADTContainer file_list;  // the caller's
  SshFileCopyRecurseFilterCB filter;
  SshFileCopyRecurseOrderingStruct ordering;
  SshADTContainer result_list;  // owned until handed to ready_cb
  SshFileCopyConnection source;
  int indent;  // of the debug texts, by directory depth
  bool ended;  // ready_cb has been called
};

struct FcrThread {
  SshFileCopyRequestRec request;  // must stay first (sshfilecopy.h)
  SshFileCopyFile parent_node;    // in the new tree, or NULL at top level
  SshFileCopyFile cur_loc;
  bool owns_entry;
  SshADTContainer list_to_add;
  SshADTContainer walk_list;  // the list a walking thread goes through
  SshADTHandle position;
  char* path;                 // of the pending request
  FcrThread* pending;         // prepared by a directory read
  int links_followed;
  bool following;
  bool stat_done;
  int answer;                 // the filter's, -1 until asked
  // The server's real path: of cur_loc once known (an entry about to be
  // descended into), and of the directory a directory thread walks.
  char* real_path;
  // The thread that walks the directory holding cur_loc (NULL at top
  // level); along these links lie the directories being walked.
  FcrThread* enclosing;
};

SSH_FSM_STEP(fcr_check_conn);
SSH_FSM_STEP(fcr_walk_file_list);
SSH_FSM_STEP(fcr_process_location);
SSH_FSM_STEP(fcr_parse_raw);
SSH_FSM_STEP(fcr_walk_tree);
SSH_FSM_STEP(fcr_opendir);
SSH_FSM_STEP(fcr_readdir);
SSH_FSM_STEP(fcr_lstat);
SSH_FSM_STEP(fcr_stat);
SSH_FSM_STEP(fcr_finish_thread);
SSH_FSM_STEP(fcr_recurse_done);
SSH_FSM_STEP(fcr_cleanup);
SSH_FSM_STEP(fcr_realpath);

const SshFSMStateDebugStruct kStates[] = {
    {"fcr_check_conn", "Check connection", fcr_check_conn},
    {"fcr_walk_file_list", "Traverse given file list", fcr_walk_file_list},
    {"fcr_process_location", "Process file", fcr_process_location},
    {"fcr_parse_raw", "Parse \"raw\" file", fcr_parse_raw},
    {"fcr_walk_tree", "Go through items in file list", fcr_walk_tree},
    {"fcr_opendir", "Open a directory", fcr_opendir},
    {"fcr_readdir", "Take next directory element", fcr_readdir},
    {"fcr_lstat", "lstat file", fcr_lstat},
    {"fcr_stat", "lstat file", fcr_stat},
    {"fcr_finish_thread", "Finish this thread", fcr_finish_thread},
    {"fcr_recurse_done", "We're done recursing", fcr_recurse_done},
    {"fcr_cleanup", "Clean up", fcr_cleanup},
    {"fcr_realpath", "Find the real path of a directory", fcr_realpath},
};

// ---- Records -----------------------------------------------------------------

void fcr_request_failed(SshFSMThread thread, SshFileCopyError error, char* message);

FcrThread* fcr_thread_new(SshFileCopyFile cur_loc, SshADTContainer list_to_add,
                          SshFileCopyFile parent_node, FcrThread* enclosing) {
  FcrThread* td = static_cast<FcrThread*>(ssh_xcalloc(1, sizeof *td));
  td->request.prefix = "fcr";
  td->request.failed = fcr_request_failed;
  td->request.is_source = true;
  td->cur_loc = cur_loc;
  td->list_to_add = list_to_add;
  td->parent_node = parent_node;
  td->enclosing = enclosing;
  td->answer = -1;
  return td;
}

// Frees an entry the recursion made itself; its dir_entries, when it has
// any, are the walked entry's.
void fcr_free_own_entry(SshFileCopyFile entry) {
  entry->dir_entries = NULL;
  ssh_file_copy_file_free(entry);
}

void fcr_thread_free(FcrThread* td) {
  ssh_file_copy_request_abandon(&td->request);
  if (td->owns_entry) fcr_free_own_entry(td->cur_loc);
  if (td->pending) fcr_thread_free(td->pending);
  ssh_xfree(td->path);
  ssh_xfree(td->real_path);
  ssh_xfree(td);
}

void fcr_thread_destructor(SshFSM, void* thread_context) {
  fcr_thread_free(static_cast<FcrThread*>(thread_context));
}

SshFSMThread fcr_spawn(SshFSM fsm, SshFSMStepCB first, FcrThread* td) {
  return ssh_fsm_thread_create(fsm, first, NULL, fcr_thread_destructor, td);
}

void fcr_context_free(FcrContext* ctx) {
  if (ctx->result_list) ssh_adt_destroy(ctx->result_list);
  ssh_xfree(ctx);
}

// Makes the thread's entry its own before anything of it changes, so that
// the caller's entries stay untouched.  The copy shares the walked entry's
// dir_entries and hangs under the thread's parent node.
void fcr_own_entry(FcrThread* td) {
  if (td->owns_entry) return;
  SshFileCopyFile walked = td->cur_loc;
  SshFileCopyFile copy = ssh_file_copy_file_dup(walked);
  copy->dir_entries = walked->dir_entries;
  copy->parent = walked->parent;
  td->cur_loc = copy;
  td->owns_entry = true;
}

// The file type, from the trusted type or else the mode's type bits.
unsigned int fcr_type(const SshFileAttributesStruct* a) {
  if (a->flags & SSH_FILEXFER_ATTR_OWNERGROUP) return a->type;
  if (a->flags & SSH_FILEXFER_ATTR_PERMISSIONS)
    return ssh_file_attributes_type_from_mode(a->permissions);
  return SSH_FILEXFER_TYPE_UNKNOWN;
}

void fcr_error(FcrContext* ctx, SshFileClientError status, const char* prefix,
               const char* text) {
  char* message = ssh_file_copy_format("%s%s", prefix, text);
  ctx->error_cb(ssh_file_copy_status_to_error(status), message, ctx->context);
  ssh_xfree(message);
}

void fcr_loop_error(FcrContext* ctx, SshFileCopyFile entry) {
  char* message = ssh_file_copy_format(kLoopText, ssh_file_copy_file_get_name(entry));
  ctx->error_cb(SSH_FC_ERROR_ELOOP, message, ctx->context);
  ssh_xfree(message);
}

// Records the request and the path it is about (kept in the thread data).
const char* fcr_begin(SshFSMThread thread, FcrThread* td, SshFileCopyFile file) {
  ssh_file_copy_request_begin(thread, true, file);
  ssh_xfree(td->path);
  td->path = ssh_file_copy_file_full_path(file);
  return td->path;
}

// A fatal status (lost connection, bad message, no memory): the walk ends
// with that code and text, and the main thread leaves whatever it waited
// for to clean up.
void fcr_request_failed(SshFSMThread thread, SshFileCopyError error, char* message) {
  FcrContext* ctx = static_cast<FcrContext*>(ssh_fsm_get_gdata(thread));
  if (!ctx->ended) {
    ctx->ended = true;
    ctx->ready_cb(error, message, NULL, ctx->context);
  }
  ssh_xfree(message);
  ssh_fsm_set_next(ctx->main_thread, fcr_cleanup);
  ssh_fsm_continue(ctx->main_thread);
}

// ---- The main thread -------------------------------------------------------------

void fcr_connect_done(SshFileClient client, void* context) {
  SshFSMThread thread = static_cast<SshFSMThread>(context);
  FcrThread* td = static_cast<FcrThread*>(ssh_fsm_get_tdata(thread));
  FcrContext* ctx = static_cast<FcrContext*>(ssh_fsm_get_gdata(thread));
  td->request.op_handle = NULL;
  if (client == NULL) {
    ctx->ended = true;
    ctx->ready_cb(SSH_FC_ERROR_CONNECTION_FAILED, "Connecting to source failed", NULL,
                  ctx->context);
    ssh_fsm_set_next(thread, fcr_cleanup);
  }
  SSH_ASSERT(ssh_fsm_get_callback_flag(thread));
  ssh_fsm_drop_callback_flag(thread);
  ssh_fsm_continue(thread);
}

SSH_FSM_STEP(fcr_check_conn) {
  FcrThread* td = static_cast<FcrThread*>(thread_context);
  FcrContext* ctx = static_cast<FcrContext*>(fsm_context);
  SSH_FSM_SET_NEXT(fcr_walk_file_list);
  if (ctx->source->client) {
    SSH_DEBUG(4, ("Source connection OK."));
    return SSH_FSM_CONTINUE;
  }
  SSH_DEBUG(4, ("Establishing source connection."));
  SSH_FSM_ASYNC_CALL(td->request.op_handle =
                         ssh_file_copy_connect(ctx->source, fcr_connect_done, thread));
}

// Starts a thread for the next entry of the thread's walk list and waits
// for it; false at the end of the list.
bool fcr_walk_next(SshFSM fsm, SshFSMThread thread, FcrThread* td, SshFileCopyFile parent_node,
                   FcrThread* enclosing, SshFSMStepStatus* result) {
  if (td->position == SSH_ADT_INVALID) {
    SSH_DEBUG(5, ("No more files in this list."));
    return false;
  }
  SshFileCopyFile entry = static_cast<SshFileCopyFile>(ssh_adt_get(td->walk_list, td->position));
  td->position = ssh_adt_enumerate_next(td->walk_list, td->position);
  FcrThread* child = fcr_thread_new(entry, td->list_to_add, parent_node, enclosing);
  *result = ssh_fsm_wait_thread(thread, fcr_spawn(fsm, fcr_process_location, child));
  return true;
}

SSH_FSM_STEP(fcr_walk_file_list) {
  FcrThread* td = static_cast<FcrThread*>(thread_context);
  SshFSMStepStatus result = SSH_FSM_CONTINUE;
  if (!fcr_walk_next(fsm, thread, td, NULL, NULL, &result)) SSH_FSM_SET_NEXT(fcr_recurse_done);
  return result;
}

SSH_FSM_STEP(fcr_recurse_done) {
  FcrContext* ctx = static_cast<FcrContext*>(fsm_context);
  SshADTContainer result = ctx->result_list;
  ctx->result_list = NULL;
  ctx->ended = true;
  ctx->ready_cb(SSH_FC_OK, "Recursion complete.", result, ctx->context);
  ssh_fsm_destroy(fsm);
  fcr_context_free(ctx);
  return SSH_FSM_FINISH;
}

SSH_FSM_STEP(fcr_cleanup) {
  ssh_fsm_destroy(fsm);
  fcr_context_free(static_cast<FcrContext*>(fsm_context));
  return SSH_FSM_FINISH;
}

SSH_FSM_STEP(fcr_finish_thread) { return SSH_FSM_FINISH; }

// ---- One entry -----------------------------------------------------------------

// Whether a directory with this real path is already being walked.
bool fcr_on_chain(const FcrThread* enclosing, const char* real_path) {
  for (const FcrThread* d = enclosing; d; d = d->enclosing)
    if (d->real_path && strcmp(d->real_path, real_path) == 0) return true;
  return false;
}

// The real path of the entry to descend into: its parent's and its name
// for a plain child, else (top level, or reached through a link) NULL: the
// server is asked.
char* fcr_known_real_path(const FcrThread* td) {
  const FcrThread* up = td->enclosing;
  if (up == NULL || up->real_path == NULL || td->links_followed > 0) return NULL;
  const char* name = ssh_file_copy_file_get_name(td->cur_loc);
  size_t len = strlen(up->real_path);
  bool slash = len > 0 && up->real_path[len - 1] == '/';
  return ssh_file_copy_format("%s%s%s", up->real_path, slash ? "" : "/", name);
}

// Steps 1-4 of examining an entry: its attributes, the link count and the
// links.  Gives false with the next state set when a request or the end of
// the thread comes first.
bool fcr_resolve_entry(SshFSMThread thread, FcrThread* td, FcrContext* ctx,
                       SshFSMStepStatus* result) {
  SshFileCopyFile entry = td->cur_loc;
  const char* name = ssh_file_copy_file_get_name(entry);
  *result = SSH_FSM_CONTINUE;
  if (entry->attributes == NULL) {
    SSH_DEBUG(5, ("File ``%s'' is raw, it needs to be parsed.", name));
    SSH_FSM_SET_NEXT(fcr_parse_raw);
    return false;
  }
  if (td->following) {
    td->following = false;
    if (++td->links_followed > kMaxLinkFollows) {
      fcr_loop_error(ctx, entry);
      *result = SSH_FSM_FINISH;
      return false;
    }
  }
  bool no_follow = ctx->ordering.link_flag != 0;
  if (!(entry->attributes->flags & SSH_FILEXFER_ATTR_OWNERGROUP) && !td->stat_done) {
    td->stat_done = true;
    SSH_FSM_SET_NEXT(no_follow ? fcr_lstat : fcr_stat);
    return false;
  }
  if (!no_follow && fcr_type(entry->attributes) == SSH_FILEXFER_TYPE_SYMLINK) {
    td->following = true;
    fcr_own_entry(td);
    td->cur_loc->parent = td->parent_node;
    SSH_FSM_SET_NEXT(fcr_stat);
    return false;
  }
  return true;
}

// Hands a directory copy to one child thread and waits for it.
SshFSMStepStatus fcr_descend(SshFSM fsm, SshFSMThread thread, FcrThread* td, FcrContext* ctx,
                             SshFileCopyFile copy) {
  SshFileCopyFile entry = td->cur_loc;
  copy->dir_entries =
      ssh_file_copy_file_list_new(ctx->ordering.compare, ctx->ordering.compare_context);
  FcrThread* child = fcr_thread_new(copy, copy->dir_entries, td->parent_node, td->enclosing);
  child->real_path = td->real_path;
  td->real_path = NULL;
  SshFSMStepCB first = fcr_opendir;
  if (entry->dir_entries) {
    child->walk_list = entry->dir_entries;
    child->position = ssh_adt_enumerate_start(entry->dir_entries);
    first = fcr_walk_tree;
  }
  SSH_FSM_SET_NEXT(fcr_finish_thread);
  return ssh_fsm_wait_thread(thread, fcr_spawn(fsm, first, child));
}

SSH_FSM_STEP(fcr_process_location) {
  FcrThread* td = static_cast<FcrThread*>(thread_context);
  FcrContext* ctx = static_cast<FcrContext*>(fsm_context);
  SSH_DEBUG(5, ("Processing file ``%s''...", ssh_file_copy_file_get_name(td->cur_loc)));
  SshFSMStepStatus result;
  if (!fcr_resolve_entry(thread, td, ctx, &result)) return result;

  SshFileCopyFile entry = td->cur_loc;
  if (td->answer < 0) {
    char* full_path = ssh_file_copy_file_full_path(entry);
    td->answer = ctx->filter ? ctx->filter(full_path, entry->attributes, ctx->context)
                             : SSH_FC_RECURSE_TAKE | SSH_FC_RECURSE_DESCEND;
    ssh_xfree(full_path);
  }
  if (td->answer == 0) {
    SSH_DEBUG(5, ("RecurseFileFunc returned 0 (zero), ignoring `%s'.",
                  ssh_file_copy_file_get_name(entry)));
    return SSH_FSM_FINISH;
  }
  bool take = (td->answer & SSH_FC_RECURSE_TAKE) != 0;
  bool descend = take && (td->answer & SSH_FC_RECURSE_DESCEND) &&
                 (entry->dir_entries || fcr_type(entry->attributes) == SSH_FILEXFER_TYPE_DIRECTORY);
  if (descend) {
    if (td->real_path == NULL) td->real_path = fcr_known_real_path(td);
    if (td->real_path == NULL) {
      SSH_FSM_SET_NEXT(fcr_realpath);
      return SSH_FSM_CONTINUE;
    }
    if (fcr_on_chain(td->enclosing, td->real_path)) {
      SSH_DEBUG(3, ("``%s'' is ``%s'', which is being walked already.",
                    ssh_file_copy_file_get_name(entry), td->real_path));
      fcr_loop_error(ctx, entry);
      return SSH_FSM_FINISH;
    }
  }
  if (!take) return SSH_FSM_FINISH;
  SshFileCopyFile copy = ssh_file_copy_file_dup(entry);
  copy->parent = td->parent_node;
  ssh_adt_insert(td->list_to_add, copy);
  if (!descend) return SSH_FSM_FINISH;
  return fcr_descend(fsm, thread, td, ctx, copy);
}

// ---- Requests about one entry ------------------------------------------------

// The entry's attributes become the received ones; a failure drops it.
void fcr_take_attrs(SshFileClientError status, const SshFileAttributesStruct* attributes,
                    const char* prefix, const char* text, SshFSMThread thread) {
  FcrThread* td = static_cast<FcrThread*>(ssh_fsm_get_tdata(thread));
  if (status != SSH_FX_OK) {
    fcr_error(static_cast<FcrContext*>(ssh_fsm_get_gdata(thread)), status, prefix, text);
    ssh_fsm_set_next(thread, fcr_finish_thread);
    return;
  }
  fcr_own_entry(td);
  ssh_file_copy_file_set_attrs(td->cur_loc, ssh_file_attributes_dup(attributes));
}

void fcr_parse_raw_done(SshFileClientError status, SshFileCopyFile,
                        const SshFileAttributesStruct* attributes, const char* text,
                        SshFSMThread thread) {
  fcr_take_attrs(status, attributes, "fcr_parse_raw: ", text, thread);
}

void fcr_stat_done(SshFileClientError status, SshFileCopyFile,
                   const SshFileAttributesStruct* attributes, const char* text,
                   SshFSMThread thread) {
  fcr_take_attrs(status, attributes, "fcr_stat: ", text, thread);
}

// A stat (following links) or an lstat of the thread's entry; the entry is
// then examined again.
SshFSMStepStatus fcr_attrs_request(SshFSMThread thread, FcrThread* td, FcrContext* ctx,
                                   bool follow, SshFileCopyAttributesCB done) {
  const char* path = fcr_begin(thread, td, td->cur_loc);
  td->request.callbacks.attributes_cb = done;
  ssh_fsm_set_next(thread, fcr_process_location);
  SshOperationHandle (*call)(SshFileClient, const char*, unsigned int, SshFileAttributeCB,
                             void*) = follow ? ssh_file_client_stat : ssh_file_client_lstat;
  SSH_FSM_ASYNC_CALL(td->request.op_handle =
                         call(ctx->source->client, path, SSH_FILEXFER_ATTR_OWNERGROUP,
                              ssh_file_copy_request_attributes_done, thread));
}

// Names are literal: a raw entry's path is asked for as it is.
SSH_FSM_STEP(fcr_parse_raw) {
  return fcr_attrs_request(thread, static_cast<FcrThread*>(thread_context),
                           static_cast<FcrContext*>(fsm_context), false, fcr_parse_raw_done);
}

SSH_FSM_STEP(fcr_stat) {
  SSH_DEBUG(5, ("Statting file ``%s''.", ssh_file_copy_file_get_name(
                                             static_cast<FcrThread*>(thread_context)->cur_loc)));
  return fcr_attrs_request(thread, static_cast<FcrThread*>(thread_context),
                           static_cast<FcrContext*>(fsm_context), true, fcr_stat_done);
}

// The no-follow walk's way of learning a missing file type.
SSH_FSM_STEP(fcr_lstat) {
  return fcr_attrs_request(thread, static_cast<FcrThread*>(thread_context),
                           static_cast<FcrContext*>(fsm_context), false, fcr_stat_done);
}

void fcr_realpath_done(SshFileClientError status, SshFileCopyFile, const char* name,
                       const char*, const SshFileAttributesStruct*, const char* text,
                       SshFSMThread thread) {
  FcrThread* td = static_cast<FcrThread*>(ssh_fsm_get_tdata(thread));
  if (status != SSH_FX_OK || name == NULL) {
    fcr_error(static_cast<FcrContext*>(ssh_fsm_get_gdata(thread)), status, "fcr_realpath: ",
              text);
    ssh_fsm_set_next(thread, fcr_finish_thread);
    return;
  }
  td->real_path = ssh_xstrdup(name);
}

SSH_FSM_STEP(fcr_realpath) {
  FcrThread* td = static_cast<FcrThread*>(thread_context);
  FcrContext* ctx = static_cast<FcrContext*>(fsm_context);
  const char* path = fcr_begin(thread, td, td->cur_loc);
  td->request.callbacks.name_cb = fcr_realpath_done;
  SSH_FSM_SET_NEXT(fcr_process_location);
  SSH_FSM_ASYNC_CALL(td->request.op_handle = ssh_file_client_realpath(
                         ctx->source->client, path, ssh_file_copy_request_name_done, thread));
}

// ---- Directories ---------------------------------------------------------------

SSH_FSM_STEP(fcr_walk_tree) {
  FcrThread* td = static_cast<FcrThread*>(thread_context);
  SshFSMStepStatus result = SSH_FSM_CONTINUE;
  if (!fcr_walk_next(fsm, thread, td, td->cur_loc, td, &result)) return SSH_FSM_FINISH;
  return result;
}

// Closes the directory of a finished read: the copy keeps no handle.
void fcr_end_read(FcrContext* ctx, SshFileCopyFile directory) {
  if (directory->handle) ssh_file_client_close(directory->handle, NULL, NULL);
  directory->handle = NULL;
  ctx->indent -= 2;
}

void fcr_opendir_done(SshFileClientError status, SshFileCopyFile directory, SshFileHandle handle,
                      const char* text, SshFSMThread thread) {
  FcrContext* ctx = static_cast<FcrContext*>(ssh_fsm_get_gdata(thread));
  if (status != SSH_FX_OK) {
    fcr_error(ctx, status, "fcr_opendir: ", text);
    fcr_end_read(ctx, directory);
    ssh_fsm_set_next(thread, fcr_finish_thread);
    return;
  }
  directory->handle = handle;
}

SSH_FSM_STEP(fcr_opendir) {
  FcrThread* td = static_cast<FcrThread*>(thread_context);
  FcrContext* ctx = static_cast<FcrContext*>(fsm_context);
  ctx->indent += 2;
  const char* path = fcr_begin(thread, td, td->cur_loc);
  SSH_DEBUG(5, ("%*sOpening directory ``%s''...", ctx->indent, "", path));
  td->request.callbacks.handle_cb = fcr_opendir_done;
  SSH_FSM_SET_NEXT(fcr_readdir);
  SSH_FSM_ASYNC_CALL(td->request.op_handle = ssh_file_client_opendir(
                         ctx->source->client, path, ssh_file_copy_request_handle_done, thread));
}

void fcr_readdir_done(SshFileClientError status, SshFileCopyFile directory, const char* name,
                      const char*, const SshFileAttributesStruct* attributes, const char* text,
                      SshFSMThread thread) {
  FcrThread* td = static_cast<FcrThread*>(ssh_fsm_get_tdata(thread));
  FcrContext* ctx = static_cast<FcrContext*>(ssh_fsm_get_gdata(thread));
  if (status == SSH_FX_OK) {
    if (name == NULL || strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return;
    SshFileCopyFile entry = ssh_file_copy_file_new();
    ssh_file_copy_file_set_name(entry, ssh_xstrdup(name));
    ssh_file_copy_file_set_attrs(entry, ssh_file_attributes_dup(attributes));
    entry->parent = directory;
    td->pending = fcr_thread_new(entry, directory->dir_entries, directory, td);
    td->pending->owns_entry = true;
    return;
  }
  if (status != SSH_FX_EOF) fcr_error(ctx, status, "fcr_readdir: ", text);
  fcr_end_read(ctx, directory);
  ssh_fsm_set_next(thread, fcr_finish_thread);
}

SSH_FSM_STEP(fcr_readdir) {
  FcrThread* td = static_cast<FcrThread*>(thread_context);
  if (td->pending) {
    FcrThread* pending = td->pending;
    td->pending = NULL;
    return ssh_fsm_wait_thread(thread, fcr_spawn(fsm, fcr_process_location, pending));
  }
  SshFileCopyFile directory = td->cur_loc;
  ssh_file_copy_request_begin(thread, true, directory);
  td->request.callbacks.name_cb = fcr_readdir_done;
  SSH_FSM_ASYNC_CALL(td->request.op_handle = ssh_file_client_readdir(
                         directory->handle, ssh_file_copy_request_name_done, thread));
}

// ---- The one-path form ---------------------------------------------------------

struct FcrPathWrap {
  SshADTContainer list;
  SshFileCopyRecurseFilterCB filter;
  SshFileCopyListReadyCB ready_cb;
  SshFileCopyErrorCB error_cb;
  void* context;
};

int fcr_path_filter(const char* full_path, const SshFileAttributesStruct* attributes,
                    void* context) {
  FcrPathWrap* w = static_cast<FcrPathWrap*>(context);
  return w->filter(full_path, attributes, w->context);
}

void fcr_path_error(SshFileCopyError error, const char* message, void* context) {
  FcrPathWrap* w = static_cast<FcrPathWrap*>(context);
  w->error_cb(error, message, w->context);
}

void fcr_path_ready(SshFileCopyError error, const char* message, SshADTContainer result,
                    void* context) {
  FcrPathWrap* w = static_cast<FcrPathWrap*>(context);
  w->ready_cb(error, message, result, w->context);
  ssh_adt_destroy(w->list);
  ssh_xfree(w);
}

}  // namespace

void ssh_file_copy_recurse(SshFileCopyConnection source, SshADTContainer file_list,
                           SshFileCopyRecurseOrdering ordering,
                           SshFileCopyRecurseFilterCB filter, SshFileCopyListReadyCB ready_cb,
                           SshFileCopyErrorCB error_cb, void* context) {
  SSH_ASSERT(source && file_list && ready_cb && error_cb);
  FcrContext* ctx = static_cast<FcrContext*>(ssh_xcalloc(1, sizeof *ctx));
  ctx->error_cb = error_cb;
  ctx->ready_cb = ready_cb;
  ctx->context = context;
  ctx->file_list = file_list;
  ctx->filter = filter;
  if (ordering) ctx->ordering = *ordering;
  ctx->result_list =
      ssh_file_copy_file_list_new(ctx->ordering.compare, ctx->ordering.compare_context);
  ctx->source = source;
  ctx->fsm = ssh_fsm_create(ctx);
  ssh_fsm_register_debug_names(ctx->fsm, kStates, sizeof kStates / sizeof kStates[0]);

  FcrThread* td = fcr_thread_new(NULL, ctx->result_list, NULL, NULL);
  td->walk_list = file_list;
  td->position = ssh_adt_enumerate_start(file_list);
  ctx->main_thread = fcr_spawn(ctx->fsm, fcr_check_conn, td);
  ssh_fsm_set_thread_name(ctx->main_thread, "main_thread");
}

void ssh_file_copy_recurse_path(SshFileCopyConnection source, const char* path,
                                SshFileCopyRecurseOrdering ordering,
                                SshFileCopyRecurseFilterCB filter, SshFileCopyListReadyCB ready_cb,
                                SshFileCopyErrorCB error_cb, void* context) {
  SSH_ASSERT(path && ready_cb && error_cb);
  FcrPathWrap* w = static_cast<FcrPathWrap*>(ssh_xcalloc(1, sizeof *w));
  w->list = ssh_file_copy_file_list_new(NULL, NULL);
  w->filter = filter;
  w->ready_cb = ready_cb;
  w->error_cb = error_cb;
  w->context = context;
  SshFileCopyFile entry = ssh_file_copy_file_new();
  ssh_file_copy_file_set_name(entry, ssh_xstrdup(path));
  ssh_adt_insert(w->list, entry);
  ssh_file_copy_recurse(source, w->list, ordering, filter ? fcr_path_filter : NULL,
                        fcr_path_ready, fcr_path_error, w);
}
