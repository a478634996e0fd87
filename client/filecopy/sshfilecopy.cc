// The object layer of the file-copy engine: file records and lists, the
// two ends of a copy and the local connect, the one completion handler of
// the engine's SFTP requests with its status texts, and the path helpers.
#include "client/filecopy/sshfilecopy.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "qsh32/core/sshdebug.h"
#include "qsh32/core/ssheloop.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/net/sshstream.h"
#include "qsh32/sftp/sshfileserver.h"

// Holds the file tree, the connection and the reply path that a copy is built on. File records
// form a tree: a directory's list owns its entries, while the parent pointers only point back up
// for path building. A connect ends in its completion, called from the event loop, unless it is
// aborted first. For a request, a thread first calls the begin function, then sets its callbacks
// and sends. The reply enters through one of the done functions, which packs its arguments into a
// result for the status handler. That handler either runs the matching callback and resumes the
// thread, or hands an error and a text to the request's failure function.
#define SSH_DEBUG_MODULE "SshFileCopy"

namespace {

// Records are filled with this byte before their memory goes back, so
// that a stale pointer shows at once.
constexpr int kFreedFill = 0x46;

// The status texts are built in a buffer of this size (cut at one less).
constexpr size_t kStatusTextSize = 256;

// Orders files bytewise by the name they currently go by, so a file with a new name sorts under
// that one. Both names must not be NULL, since strcmp reads them directly.
int DefaultCompare(const void* a, const void* b, void*) {
  return strcmp(ssh_file_copy_file_get_name((SshFileCopyFile)a),
                ssh_file_copy_file_get_name((SshFileCopyFile)b));
}

// Makes a list the owner of its files: destroying the list frees each record and, through its own
// entry list, the whole subtree below it.
void DestroyListFile(void* object, void*) {
  ssh_file_copy_file_free(static_cast<SshFileCopyFile>(object));
}

// ---- Connect ---------------------------------------------------------------

struct ConnectRec {
  SshFileCopyConnection connection;
  SshFileCopyConnectCompleteCB completion;
  void* context;
  // Set only when ssh_file_client_wrap returns, so the ready callback must not run from inside
  // that call.
  SshFileClient client;
  SshOperationHandle op_handle;
  bool aborted;
};

void FreeConnect(ConnectRec* rec) {
  memset(rec, kFreedFill, sizeof(*rec));
  ssh_xfree(rec);
}

// An abort only marks the connect: the half-made client goes when it is
// ready (the client gives no way to stop its version exchange).
void ConnectAbort(void* context) {
  ConnectRec* rec = static_cast<ConnectRec*>(context);
  SSH_DEBUG(4, ("Connect aborted."));
  // The record cannot be freed here, because it is still the context of the pending ready
  // callback, which frees it once it sees this mark.
  rec->aborted = true;
  rec->op_handle = nullptr;
}

void ConnectClientReady(void* context) {
  ConnectRec* rec = static_cast<ConnectRec*>(context);
  // The completion is not called and the connection is not touched on this path, so the caller may
  // free the connection once it has aborted the connect.
  if (rec->aborted) {
    ssh_file_client_destroy(rec->client);
    FreeConnect(rec);
    return;
  }
  // From here the connection owns the client and destroys it when it is freed. It is stored before
  // the completion runs, so the completion can already use the connection.
  rec->connection->client = rec->client;
  // Unregistered before the completion, so that an abort can no longer reach a record that is
  // about to be freed.
  ssh_operation_unregister(rec->op_handle);
  SSH_DEBUG(4, ("Connection to %s%s%s, ready to serve requests.", "local", "", ""));
  rec->completion(rec->client, rec->context);
  FreeConnect(rec);
}

// A connection this system cannot make (a named host without a lent
// client) fails later from the event loop, as a connect would.
void ConnectRefused(void* context) {
  ConnectRec* rec = static_cast<ConnectRec*>(context);
  ssh_operation_unregister(rec->op_handle);
  SSH_DEBUG(2, ("Connections to named hosts are not made here."));
  // A NULL client tells the caller that the connect failed; connection->client stays NULL as well.
  rec->completion(nullptr, rec->context);
  FreeConnect(rec);
}

void ConnectRefusedAbort(void* context) {
  // The timeout is the only other holder of the record, so once it is cancelled the record can go
  // at once. Left in place, it would run on freed memory.
  ssh_cancel_timeouts(ConnectRefused, context);
  FreeConnect(static_cast<ConnectRec*>(context));
}

// ---- Status texts -----------------------------------------------------------

struct StatusWords {
  const char* words;
  bool has_suffix;  // the server's message may follow
  SshFileCopyError fatal;  // SSH_FC_OK: a per-file result for the callback
};

// The words for a status; statuses outside the table (and "no connection",
// which the engine never provokes) are served as an unspecified failure,
// so that a waiting state always gets its answer.
StatusWords WordsFor(SshFileClientError status) {
  // The three statuses with a fatal error also drop the server's message, and they end the request
  // instead of reaching a callback. Everything else, EOF included, is left for the callback to
  // judge.
  switch (status) {
    case SSH_FX_OK: return {"OK", true, SSH_FC_OK};
    case SSH_FX_EOF: return {"received EOF", true, SSH_FC_OK};
    case SSH_FX_NO_SUCH_FILE: return {"no such file", true, SSH_FC_OK};
    case SSH_FX_PERMISSION_DENIED: return {"permission denied", true, SSH_FC_OK};
    case SSH_FX_BAD_MESSAGE: return {"bad message", false, SSH_FC_ERROR_PROTOCOL_MISMATCH};
    case SSH_FX_CONNECTION_LOST: return {"connection lost", false, SSH_FC_ERROR_CONNECTION_LOST};
    case SSH_FX_OP_UNSUPPORTED: return {"operation unsupported", true, SSH_FC_OK};
    case SSH_FX_INVALID_HANDLE: return {"invalid handle (?)", true, SSH_FC_OK};
    case SSH_FX_NO_SUCH_PATH: return {"no such path", true, SSH_FC_OK};
    case SSH_FX_FILE_ALREADY_EXISTS: return {"file already exists", true, SSH_FC_OK};
    case SSH_FX_WRITE_PROTECT: return {"media write protected", true, SSH_FC_OK};
    case SSH_FX_NO_MEDIA: return {"no media", true, SSH_FC_OK};
    case SSH_FX_OUT_OF_MEMORY: return {"out of memory", false, SSH_FC_ERROR_PROTOCOL_MISMATCH};
    default: return {"unspecified failure", true, SSH_FC_OK};
  }
}

bool IsKnownStatus(SshFileClientError status) {
  // Relies on the numeric order of the status codes and has to agree with the cases of WordsFor. A
  // status given words there but left out here would reach its callback as SSH_FX_FAILURE.
  return (status >= SSH_FX_OK && status <= SSH_FX_NO_MEDIA && status != SSH_FX_NO_CONNECTION) ||
         status == SSH_FX_OUT_OF_MEMORY;
}

// Appends src to the text at *at, keeping the last byte of the buffer for
// the terminating NUL (longer texts are cut, as snprintf cuts them).
void AppendText(char* text, size_t* at, const char* src) {
  // A file record without a name gets here as NULL and shows up as this text instead of crashing
  // strlen.
  if (!src) src = "(null)";
  // *at never passes 255, so this cannot wrap around. With *at at 250 there is room for 5: of "bad
  // message" only "bad m" is copied, *at becomes 255 and the NUL lands in the last byte. Later
  // appends then add nothing.
  size_t room = kStatusTextSize - 1 - *at;
  size_t n = strlen(src);
  if (n > room) n = room;
  memcpy(text + *at, src, n);
  *at += n;
  text[*at] = '\0';
}

// "name (side): words", then the server's message when there is one; made
// for every reply, so it is joined by hand rather than formatted.
void BuildStatusText(char* text, SshFileCopyFile file, bool is_source, const StatusWords& w,
                     const char* error_msg) {
  // For a source file "a.txt", status "no such file" and server message "gone", the result is
  // "a.txt (src): no such file (server msg: 'gone')". Without a server message the text ends in a
  // space after the words.
  size_t at = 0;
  text[0] = '\0';
  // A request need not concern a file; its text then starts directly with the side.
  AppendText(text, &at, file ? ssh_file_copy_file_get_name(file) : "");
  AppendText(text, &at, is_source ? " (src): " : " (dst): ");
  AppendText(text, &at, w.words);
  if (!w.has_suffix) return;
  AppendText(text, &at, " ");
  if (!error_msg) return;
  AppendText(text, &at, "(server msg: '");
  AppendText(text, &at, error_msg);
  AppendText(text, &at, "')");
}

// Only the callback that fits the kind has to be set, and a missing one trips the assert. The
// pointers in r are passed on as they came, with no copy made here.
void RunCallback(SshFSMThread thread, SshFileCopyFile file, SshFileCopyRequestKind kind,
                 const SshFileCopyRequestCallbacks* cb, SshFileClientError status,
                 const SshFileCopyRequestResult* r, const char* text) {
  switch (kind) {
    case SSH_FC_REQUEST_STATUS:
      SSH_ASSERT(cb->status_cb != NULL);
      cb->status_cb(status, file, text, thread);
      break;
    case SSH_FC_REQUEST_HANDLE:
      SSH_ASSERT(cb->handle_cb != NULL);
      cb->handle_cb(status, file, r->handle, text, thread);
      break;
    case SSH_FC_REQUEST_DATA:
      SSH_ASSERT(cb->data_cb != NULL);
      cb->data_cb(status, file, r->data, r->data_len, text, thread);
      break;
    case SSH_FC_REQUEST_NAME:
      SSH_ASSERT(cb->name_cb != NULL);
      cb->name_cb(status, file, r->name, r->long_name, r->attributes, text, thread);
      break;
    case SSH_FC_REQUEST_ATTRIBUTES:
      SSH_ASSERT(cb->attributes_cb != NULL);
      cb->attributes_cb(status, file, r->attributes, text, thread);
      break;
  }
}

void ResumeThread(SshFSMThread thread) {
  // The thread must be waiting with its callback flag set when the reply arrives; a reply to a
  // thread that is not waiting trips this assert.
  SSH_ASSERT(ssh_fsm_get_callback_flag(thread));
  ssh_fsm_drop_callback_flag(thread);
  ssh_fsm_continue(thread);
}

// ---- Request completions ---------------------------------------------------

SshFileCopyRequest RequestOf(SshFSMThread thread) {
  // A thread that uses the request functions must carry its request record as its thread data. The
  // cast cannot check the type, only the NULL case is caught below.
  SshFileCopyRequest request = static_cast<SshFileCopyRequest>(ssh_fsm_get_tdata(thread));
  SSH_ASSERT(request != NULL);
  return request;
}

void RequestDone(void* context, SshFileCopyRequestKind kind, const SshFileCopyRequestResult& r) {
  SshFSMThread thread = static_cast<SshFSMThread>(context);
  SshFileCopyRequest request = RequestOf(thread);
  // The operation is over, so its handle is dropped before any callback runs. A callback that
  // abandons the request then finds nothing to abort.
  request->op_handle = nullptr;
  SshFileCopyError error = SSH_FC_OK;
  char* message = nullptr;
  if (ssh_file_copy_status_handler(thread, request->is_source, request->file, kind,
                                   request->prefix, &request->callbacks, &r, &error, &message))
    return;
  SSH_ASSERT(request->failed != NULL);
  // The thread has not been resumed here and its callback flag is still set, so the failure
  // function decides how it goes on. The message is a heap copy that passes to that function.
  request->failed(thread, error, message);
}

}  // namespace

extern "C" {

// The entry with the NULL name ends the table, so it can be searched without a count; new errors
// go before it.
const SshFileCopyErrorName ssh_file_copy_error_names[] = {
    {SSH_FC_OK, "SSH_FC_OK"},
    {SSH_FC_ERROR, "SSH_FC_ERROR"},
    {SSH_FC_ERROR_DEST_NOT_DIR, "SSH_FC_ERROR_DEST_NOT_DIR"},
    {SSH_FC_ERROR_ELOOP, "SSH_FC_ERROR_ELOOP"},
    {SSH_FC_ERROR_CONNECTION_FAILED, "SSH_FC_ERROR_CONNECTION_FAILED"},
    {SSH_FC_ERROR_CONNECTION_LOST, "SSH_FC_ERROR_CONNECTION_LOST"},
    {SSH_FC_ERROR_NO_SUCH_FILE, "SSH_FC_ERROR_NO_SUCH_FILE"},
    {SSH_FC_ERROR_PERMISSION_DENIED, "SSH_FC_ERROR_PERMISSION_DENIED"},
    {SSH_FC_ERROR_FAILURE, "SSH_FC_ERROR_FAILURE"},
    {SSH_FC_ERROR_PROTOCOL_MISMATCH, "SSH_FC_ERROR_PROTOCOL_MISMATCH"},
    {SSH_FC_ERROR_NO_MATCH, "SSH_FC_ERROR_NO_MATCH"},
    {-1, NULL},
};

// ---- Files ----------------------------------------------------------------

SshFileCopyFile ssh_file_copy_file_new(void) {
  SSH_DEBUG(8, ("Allocating SshFileCopyFile structure..."));
  // The zero fill matters: the setters, the free function and the adding of entries all take NULL
  // to mean that nothing is held yet.
  return static_cast<SshFileCopyFile>(ssh_xcalloc(1, sizeof(struct SshFileCopyFileRec)));
}

// Frees the file with everything it owns, including all entries below it. It does not take the
// file out of its parent's list, so a file that was added to a directory must be left for that
// list to free.
void ssh_file_copy_file_free(SshFileCopyFile file) {
  if (file == NULL) return;
  SSH_DEBUG(8, ("Destroying SshFileCopyFile structure..."));
  if (file->handle) {
    SSH_DEBUG(8, ("Closing file-handle..."));
    // No completion is given, so the result of this close is not reported to anyone.
    ssh_file_client_close(file->handle, NULL, NULL);
  }
  ssh_file_attributes_destroy(file->attributes);
  ssh_xfree(file->name);
  ssh_xfree(file->new_name);
  if (file->dir_entries) ssh_adt_destroy(file->dir_entries);
  memset(file, kFreedFill, sizeof(*file));
  ssh_xfree(file);
}

void ssh_file_copy_file_set_name(SshFileCopyFile file, char* name) {
  // The record takes over the heap string and frees the old one first, so the pointer it already
  // holds must not be passed in again. The new name follows the same rule.
  ssh_xfree(file->name);
  file->name = name;
}

void ssh_file_copy_file_set_new_name(SshFileCopyFile file, char* new_name) {
  ssh_xfree(file->new_name);
  file->new_name = new_name;
}

void ssh_file_copy_file_set_attrs(SshFileCopyFile file, SshFileAttributes attributes) {
  // Setting the same attributes again is allowed; without this test they would be destroyed and
  // then stored.
  if (file->attributes != attributes) ssh_file_attributes_destroy(file->attributes);
  file->attributes = attributes;
}

void ssh_file_copy_file_set_handle(SshFileCopyFile file, SshFileHandle handle) {
  // The old handle is not closed here, unlike the values of the other setters. Whoever closes a
  // handle must set NULL, or freeing the file closes it a second time.
  file->handle = handle;
}

const char* ssh_file_copy_file_get_name(SshFileCopyFile file) {
  // The new name wins wherever a name is used: in sorting, full paths, copies and status texts.
  // The result belongs to the record and may be NULL when neither name is set.
  return file->new_name ? file->new_name : file->name;
}

const char* ssh_file_copy_file_get_new_name(SshFileCopyFile file) { return file->new_name; }

SshFileAttributes ssh_file_copy_file_get_attrs(SshFileCopyFile file) { return file->attributes; }

SshFileHandle ssh_file_copy_file_get_handle(SshFileCopyFile file) { return file->handle; }

SshADTContainer ssh_file_copy_file_get_dir_entries(SshFileCopyFile file) {
  return file->dir_entries;
}

void ssh_file_copy_file_add_entry(SshFileCopyFile directory, SshFileCopyFile entry) {
  // The list is made with the first entry, so a NULL list means that nothing was ever added. With
  // no compare function given, entries sort by name.
  if (directory->dir_entries == NULL)
    directory->dir_entries = ssh_file_copy_file_list_new(NULL, NULL);
  // The parent is a plain back pointer, while the list takes ownership of the entry; an entry must
  // therefore sit in one directory only.
  entry->parent = directory;
  ssh_adt_insert(directory->dir_entries, entry);
}

SshFileCopyFile ssh_file_copy_file_dup(SshFileCopyFile file) {
  SshFileCopyFile copy = ssh_file_copy_file_new();
  // The copy gets the name in effect as its plain name: a file "a" with the new name "b" gives a
  // copy named "b" without a new name. Handle, parent and entries are not carried over.
  const char* name = ssh_file_copy_file_get_name(file);
  copy->name = name ? ssh_xstrdup(name) : NULL;
  if (file->attributes) copy->attributes = ssh_file_attributes_dup(file->attributes);
  return copy;
}

void ssh_file_copy_file_walk(SshFileCopyFile file, SshFileCopyFileVisitCB visit, void* context) {
  // The file is visited before its entries are looked at, so the visitor may still add entries and
  // they will be walked too. It must not free the file, which is read again right after. A
  // directory "d" holding "b" and "a" is visited as d, a, b.
  visit(file, context);
  if (file->dir_entries == NULL) return;
  ssh_adt_list_sort(file->dir_entries);
  // The current list position is needed after the recursion to find the next one, so a visitor
  // must not remove the entry it is given.
  for (SshADTHandle h = ssh_adt_enumerate_start(file->dir_entries); h != SSH_ADT_INVALID;
       h = ssh_adt_enumerate_next(file->dir_entries, h))
    ssh_file_copy_file_walk(static_cast<SshFileCopyFile>(ssh_adt_get(file->dir_entries, h)),
                            visit, context);
}

namespace {

// The full path step by step, with the debug texts that trace the steps.
char* FullPathTraced(SshFileCopyFile file) {
  char* path = ssh_xstrdup(ssh_file_copy_file_get_name(file));
  SSH_DEBUG(9, ("cur full path: %s", path));
  // Puts one ancestor in front per round. For "hosts" in "etc" in "/" the path grows from "hosts"
  // to "etc/hosts" to "/etc/hosts"; the root gets its own format because its name already is the
  // separator.
  for (SshFileCopyFile up = file->parent; up != NULL; up = up->parent) {
    const char* up_name = ssh_file_copy_file_get_name(up);
    char* joined = strcmp(up_name, "/") == 0 ? ssh_xdsprintf("/%s", path)
                                             : ssh_xdsprintf("%s/%s", up_name, path);
    ssh_xfree(path);
    path = joined;
    SSH_DEBUG(9, ("full_path now: %s (cur parent: %s)", path, up_name));
  }
  return path;
}

}  // namespace

char* ssh_file_copy_file_full_path(SshFileCopyFile file) {
  char* path;
  // Both branches must give the same text, so a change to the joining rules has to be made in
  // both. The caller frees the result.
  if (ssh_debug_enabled(SSH_DEBUG_MODULE, 9)) {
    path = FullPathTraced(file);
  } else {
    // The same text in one allocation: each ancestor's name and a "/"
    // (only the "/" for an ancestor named "/"), from the top down, then
    // the file's own name.
    size_t len = strlen(ssh_file_copy_file_get_name(file));
    // First pass, for the length only. For "hosts" in "etc" in "/" it is 5 + 4 + 1 = 10, the
    // length of "/etc/hosts".
    for (SshFileCopyFile up = file->parent; up != NULL; up = up->parent) {
      const char* up_name = ssh_file_copy_file_get_name(up);
      len += strcmp(up_name, "/") == 0 ? 1 : strlen(up_name) + 1;
    }
    path = static_cast<char*>(ssh_xmalloc(len + 1));
    // The parent links lead from the file upwards, so the buffer is filled from its end to its
    // start. In the example, end moves from 10 to 5 for "hosts", to 4 and 1 for "/" and "etc", and
    // to 0 for the root. The two passes must count alike, or end would miss the start of the
    // buffer.
    char* end = path + len;
    *end = '\0';
    const char* name = ssh_file_copy_file_get_name(file);
    size_t n = strlen(name);
    end -= n;
    memcpy(end, name, n);
    for (SshFileCopyFile up = file->parent; up != NULL; up = up->parent) {
      const char* up_name = ssh_file_copy_file_get_name(up);
      *--end = '/';
      // The separator just written already stands for the root.
      if (strcmp(up_name, "/") == 0) continue;
      n = strlen(up_name);
      end -= n;
      memcpy(end, up_name, n);
    }
  }
  SSH_DEBUG(8, ("full path: %s", path));
  return path;
}

SshADTContainer ssh_file_copy_file_list_new(SshADTCompareFunc compare, void* context) {
  return ssh_adt_create_generic(SSH_ADT_LIST, compare ? compare : DefaultCompare,
                                DestroyListFile, context);
}

// ---- Connections ----------------------------------------------------------

SshFileCopyConnection ssh_file_copy_connection_new(void) {
  SSH_DEBUG(8, ("Allocating SshFileCopyConnection structure..."));
  return static_cast<SshFileCopyConnection>(
      ssh_xcalloc(1, sizeof(struct SshFileCopyConnectionRec)));
}

// A connect still under way must be aborted first, since its ready callback would otherwise store
// the client in the freed record.
void ssh_file_copy_connection_free(SshFileCopyConnection connection) {
  if (connection == NULL) return;
  SSH_DEBUG(8, ("Destroying SshFileCopyConnection structure..."));
  if (connection->client) ssh_file_client_destroy(connection->client);
  ssh_xfree(connection->user);
  ssh_xfree(connection->host);
  ssh_xfree(connection->port);
  memset(connection, kFreedFill, sizeof(*connection));
  ssh_xfree(connection);
}

SshOperationHandle ssh_file_copy_connect(SshFileCopyConnection connection,
                                         SshFileCopyConnectCompleteCB completion, void* context) {
  // A connection takes one client only; a second connect would overwrite the first client and lose
  // it.
  SSH_ASSERT(connection != NULL && connection->client == NULL);
  ConnectRec* rec = static_cast<ConnectRec*>(ssh_xcalloc(1, sizeof(ConnectRec)));
  rec->connection = connection;
  rec->completion = completion;
  rec->context = context;
  // A missing host selects the local connection, which is also what a freshly made record gives.
  // User and port play no part in the choice.
  if (connection->host != NULL) {
    rec->op_handle = ssh_operation_register(ConnectRefusedAbort, rec);
    // The zero delay puts the refusal off until the event loop runs, so the caller has its
    // operation handle before the completion is called.
    ssh_register_timeout(0, 0, ConnectRefused, rec);
    return rec->op_handle;
  }
  rec->op_handle = ssh_operation_register(ConnectAbort, rec);
  SSH_DEBUG(4, ("Making local connection."));
  SshStream server_end = NULL;
  SshStream client_end = NULL;
  // The local side speaks the same file protocol as a remote one would: a file server in this
  // process serves one end of the pair and the client talks to it over the other.
  ssh_stream_pair_create(&server_end, &client_end);
  ssh_file_server_wrap(server_end);
  // The ready callback must come later from the event loop: it uses rec->client, which is assigned
  // only here, and it frees the record that the next line still reads.
  rec->client = ssh_file_client_wrap(client_end, ConnectClientReady, rec);
  return rec->op_handle;
}

// ---- Requests ----------------------------------------------------------------

int ssh_file_copy_status_handler(SshFSMThread thread, bool is_source, SshFileCopyFile file,
                                 SshFileCopyRequestKind kind, const char* prefix,
                                 const SshFileCopyRequestCallbacks* callbacks,
                                 const SshFileCopyRequestResult* result,
                                 SshFileCopyError* error_out, char** message_out) {
  SshFileClientError status = result->status;
  const char* msg = result->error_msg;
  if (status != SSH_FX_OK)
    SSH_DEBUG(5, ("%s: Received error %s%s%s%d%s.", prefix ? prefix : "", msg ? "'" : "",
                  msg ? msg : "", msg ? "' (" : "", (int)status, msg ? ")" : ""));
  StatusWords words = WordsFor(status);
  char text[kStatusTextSize];
  BuildStatusText(text, file, is_source, words, msg);
  // Returns 0 without running a callback or resuming the thread; the caller owns the message and
  // has to deal with the waiting thread.
  if (words.fatal != SSH_FC_OK) {
    *error_out = words.fatal;
    *message_out = ssh_xstrdup(text);
    return 0;
  }
  // Folded after the text was built, so that callbacks only ever see listed statuses. The words
  // for an unlisted one are already "unspecified failure".
  if (!IsKnownStatus(status)) status = SSH_FX_FAILURE;
  // The callback runs before the thread is resumed, so what it stores is in place when the thread
  // goes on. The text lives on this stack frame and must be copied if it is to be kept.
  RunCallback(thread, file, kind, callbacks, status, result, text);
  ResumeThread(thread);
  return 1;
}

void ssh_file_copy_request_begin(SshFSMThread thread, bool is_source, SshFileCopyFile file) {
  SshFileCopyRequest request = RequestOf(thread);
  request->is_source = is_source;
  request->file = file;
  // Records the state the thread is in at this call, so begin has to be called from the state that
  // the request belongs to.
  request->state = ssh_fsm_get_thread_current_state(thread);
  // Callbacks must be set after this call. Clearing them makes a forgotten one trip the assert in
  // RunCallback instead of running one left from the previous request. The prefix and the failure
  // function are kept.
  memset(&request->callbacks, 0, sizeof(request->callbacks));
}

void ssh_file_copy_request_status_done(SshFileClientError status, const char* error_msg,
                                       const char* lang, void* context) {
  // Fields that this kind of reply does not have stay zero; the kind passed on below picks the
  // callback, so it must match the one that was set for the request.
  SshFileCopyRequestResult r = {};
  r.status = status;
  r.error_msg = error_msg;
  r.lang = lang;
  RequestDone(context, SSH_FC_REQUEST_STATUS, r);
}

void ssh_file_copy_request_handle_done(SshFileClientError status, SshFileHandle handle,
                                       const char* error_msg, const char* lang, void* context) {
  SshFileCopyRequestResult r = {};
  r.status = status;
  r.handle = handle;
  r.error_msg = error_msg;
  r.lang = lang;
  RequestDone(context, SSH_FC_REQUEST_HANDLE, r);
}

void ssh_file_copy_request_data_done(SshFileClientError status, const unsigned char* data,
                                     size_t len, const char* error_msg, const char* lang,
                                     void* context) {
  // The end of a file also comes this way, as SSH_FX_EOF. It counts as a per-file result, so the
  // data callback runs and has to check the status before it uses the data.
  SshFileCopyRequestResult r = {};
  r.status = status;
  r.data = data;
  r.data_len = len;
  r.error_msg = error_msg;
  r.lang = lang;
  RequestDone(context, SSH_FC_REQUEST_DATA, r);
}

void ssh_file_copy_request_name_done(SshFileClientError status, const char* name,
                                     const char* long_name,
                                     const SshFileAttributesStruct* attributes,
                                     const char* error_msg, const char* lang, void* context) {
  SshFileCopyRequestResult r = {};
  r.status = status;
  r.name = name;
  r.long_name = long_name;
  r.attributes = attributes;
  r.error_msg = error_msg;
  r.lang = lang;
  RequestDone(context, SSH_FC_REQUEST_NAME, r);
}

void ssh_file_copy_request_attributes_done(SshFileClientError status,
                                           const SshFileAttributesStruct* attributes,
                                           const char* error_msg, const char* lang,
                                           void* context) {
  SshFileCopyRequestResult r = {};
  r.status = status;
  r.attributes = attributes;
  r.error_msg = error_msg;
  r.lang = lang;
  RequestDone(context, SSH_FC_REQUEST_ATTRIBUTES, r);
}

void ssh_file_copy_request_abandon(SshFileCopyRequest request) {
  if (request->op_handle == NULL) return;
  SshOperationHandle handle = request->op_handle;
  // Cleared before the abort, so that whatever the abort runs finds no pending operation, and a
  // second abandon does nothing. The thread is not resumed here.
  request->op_handle = NULL;
  ssh_operation_abort(handle);
}

// ---- Errors and texts -------------------------------------------------------

SshFileCopyError ssh_file_copy_status_to_error(SshFileClientError status) {
  // Coarser than the handler's own table: a lost connection or an EOF, for instance, becomes
  // SSH_FC_ERROR_FAILURE here.
  switch (status) {
    case SSH_FX_OK: return SSH_FC_OK;
    case SSH_FX_NO_SUCH_FILE: return SSH_FC_ERROR_NO_SUCH_FILE;
    case SSH_FX_PERMISSION_DENIED: return SSH_FC_ERROR_PERMISSION_DENIED;
    default: return SSH_FC_ERROR_FAILURE;
  }
}

char* ssh_file_copy_format(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  // The result is allocated to fit, so unlike the status texts it is not cut; the caller frees it.
  char* text = ssh_xdvsprintf(format, ap);
  va_end(ap);
  return text;
}

// ---- Paths -----------------------------------------------------------------

char* ssh_file_copy_unescape(const char* path) {
  size_t len = strlen(path);
  char* out = static_cast<char*>(ssh_xmalloc(len + 1));
  size_t o = 0;
  for (size_t i = 0; i < len; i++) {
    // Skips the backslash and takes the next character as it is, so a doubled backslash gives a
    // single one and a\*b gives a*b. A lone backslash at the very end has nothing to escape and is
    // kept. The output never outgrows the input, so len + 1 bytes are enough.
    if (path[i] == '\\' && i + 1 < len) i++;
    out[o++] = path[i];
  }
  out[o] = '\0';
  return out;
}

// No "/": no directory, the whole path last.  A leading "/" with more
// after it: "/" and the rest.  Exactly "/": no directory, "/" last.  A
// trailing "/": no directory, the text before it last.  Otherwise the text
// before and after the last "/".
void ssh_file_copy_split_path(const char* path, char** directory, char** last) {
  const char* slash = strrchr(path, '/');
  char* dir = NULL;
  char* rest = NULL;
  // The exact "/" has to be caught here, before the leading-slash case, which would split it into
  // "/" and an empty last part.
  if (slash == NULL || strcmp(path, "/") == 0) {
    rest = ssh_xstrdup(path);
  } else if (slash == path) {
    dir = ssh_xstrdup("/");
    rest = ssh_xstrdup(path + 1);
  } else if (slash[1] == '\0') {
    // Only one trailing slash is dropped and the rest is not split further: "a/b/" gives no
    // directory and "a/b" as the last part, while "a/b" gives "a" and "b". Both uses of
    // ssh_xmemdup rely on it to add the terminating NUL.
    rest = static_cast<char*>(ssh_xmemdup(path, (size_t)(slash - path)));
  } else {
    dir = static_cast<char*>(ssh_xmemdup(path, (size_t)(slash - path)));
    rest = ssh_xstrdup(slash + 1);
  }
  // Either output pointer may be NULL when that part is not wanted, and the part is then freed
  // here. What is handed out belongs to the caller, who must expect a NULL directory.
  if (directory) *directory = dir; else ssh_xfree(dir);
  if (last) *last = rest; else ssh_xfree(rest);
}

}  // extern "C"
