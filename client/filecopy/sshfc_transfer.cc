// The transfer machine: the run-level states (connect both ends, learn the
// newline conventions, check the destination, walk the list and the trees)
// and the per-file work of one node (paths, stats, the overwrite question,
// truncation, opens, permissions, whole-file digests, the core, times and
// final size, closes, removal of the source).  The bytes themselves are
// moved by the core (sshfc_trcore.cc).
#include <stdarg.h>
#include <string.h>

#include <deque>
#include <string>

#include "client/filecopy/sshfc_transfer.h"
#include "client/filecopy/sshfc_transferi.h"
#include "platform/pathutil.h"
#include "qsh32/core/sshdebug.h"
#include "qsh32/core/ssheloop.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/core/sshreentry.h"
#include "qsh32/sftp/sshfilexfer.h"
#include "qsh32/util/sshwire.h"

#define SSH_DEBUG_MODULE "SshFCTransfer"

// The line of reports behind requests that nobody waits for (see "Requests
// nobody waits for" below).  Each such request takes a place in the line
// when it is sent; a report made while an earlier place is still open waits
// behind it.
struct SshFcTrailRec {
  struct Place {
    bool open;  // a request's reply that is still out
    bool has_report;
    SshFileCopyError code;
    std::string message;
  };
  std::deque<Place> line;
  uint64_t first = 0;        // number of line.front(); places are numbered in order
  Place* filling = nullptr;  // the place whose reply is being served
  int live = 0;              // requests whose thread has not ended
  SshFSMCondition drained = nullptr;  // signalled when live reaches 0
};

namespace {

// What a stat asks for: every value and a trusted file type.
constexpr unsigned int kStatFlags = SSH_FILEXFER_ATTR_SIZE | SSH_FILEXFER_ATTR_UIDGID |
                                    SSH_FILEXFER_ATTR_PERMISSIONS |
                                    SSH_FILEXFER_ATTR_ACCESSTIME |
                                    SSH_FILEXFER_ATTR_MODIFYTIME | SSH_FILEXFER_ATTR_OWNERGROUP;
// Open flags: reading, and writing with creation but without truncation.
constexpr unsigned int kOpenRead = 0;
constexpr unsigned int kOpenWrite = SSH_FXF_WRITE | SSH_FXF_CREATE;
constexpr uint64_t kFourGiB = 1ull << 32;
constexpr int kRestatsPerFile = 2;

using Ctx = SshFileCopyTransferContext;
using Td = SshFileCopyTransferThread;

Ctx ctx_of(SshFSMThread thread) { return static_cast<Ctx>(ssh_fsm_get_gdata(thread)); }
Td td_of(SshFSMThread thread) { return static_cast<Td>(ssh_fsm_get_tdata(thread)); }

// ---- Attributes -------------------------------------------------------------

unsigned int file_type(const SshFileAttributesStruct* a) {
  if (!a) return SSH_FILEXFER_TYPE_UNKNOWN;
  if (a->flags & SSH_FILEXFER_ATTR_OWNERGROUP) return a->type;
  if (a->flags & SSH_FILEXFER_ATTR_PERMISSIONS)
    return ssh_file_attributes_type_from_mode(a->permissions);
  return SSH_FILEXFER_TYPE_UNKNOWN;
}

bool has_size(const SshFileAttributesStruct* a) {
  return a && (a->flags & SSH_FILEXFER_ATTR_SIZE);
}

bool is_dir(const SshFileAttributesStruct* a) {
  return file_type(a) == SSH_FILEXFER_TYPE_DIRECTORY;
}

bool is_regular(const SshFileAttributesStruct* a) {
  return file_type(a) == SSH_FILEXFER_TYPE_REGULAR;
}

// ---- Reports and the end of a run ------------------------------------------

// While the run is inside the caller's code (the count alone: the run is
// freed by its cleanup state, never on the way out of a callback).
using InCallback = SshReentry<SshFileCopyTransferContextStruct, nullptr,
                              &SshFileCopyTransferContextStruct::callback_depth>;

// After the run's end or its abort, no callback of the caller runs any
// more (a question is then never answered: the thread waits for its
// finish message).
void silence(Ctx tc) { tc->silenced = true; }

// True once the run has ended or is being aborted: threads that still get
// a turn make no further request and wait for their finish message.
bool ending(Ctx tc) { return tc->aborting || tc->silenced; }

using Trail = SshFcTrailRec;

void deliver(Ctx tc, SshFileCopyError code, const char* message) {
  InCallback in(tc);
  tc->caller_error_cb(code, message, tc->caller_context);
}

// The run's own callbacks, in front of the caller's (context: the run).
// A report waits in line while an earlier request's reply is out.
void error_relay(SshFileCopyError code, const char* message, void* context) {
  Ctx tc = static_cast<Ctx>(context);
  if (tc->silenced) return;
  Trail* t = tc->trail;
  if (t->filling) {
    *t->filling = {false, true, code, message};
    return;
  }
  if (!t->line.empty()) {
    t->line.push_back({false, true, code, message});
    return;
  }
  deliver(tc, code, message);
}

// Hands on the reports at the front of the line up to the first place
// still open, or (`all`, the run is ending) every report in it.
void release_reports(Ctx tc, bool all) {
  Trail* t = tc->trail;
  while (!t->line.empty() && !tc->silenced) {
    if (t->line.front().open && !all) break;
    Trail::Place place = std::move(t->line.front());
    t->line.pop_front();
    t->first++;
    if (place.has_report) deliver(tc, place.code, place.message.c_str());
  }
}

void progress_relay(SshFileCopyConnection source, SshFileCopyFile source_file,
                    SshFileCopyConnection destination, SshFileCopyFile dest_file,
                    uint64_t read_bytes, uint64_t written_bytes, uint64_t skipped_bytes,
                    uint64_t elapsed_seconds, int finished, void* context) {
  Ctx tc = static_cast<Ctx>(context);
  if (tc->silenced) return;
  InCallback in(tc);
  tc->caller_attrs->progress_cb(source, source_file, destination, dest_file, read_bytes,
                                written_bytes, skipped_bytes, elapsed_seconds, finished,
                                tc->caller_attrs->context);
}

void newline_relay(int side, SshFileCopyNewlineAnswerCB answer, void* answer_context,
                   void* context) {
  Ctx tc = static_cast<Ctx>(context);
  if (tc->silenced) return;
  InCallback in(tc);
  tc->caller_attrs->newline_query_cb(side, answer, answer_context, tc->caller_attrs->context);
}

void report(Ctx tc, SshFileCopyError code, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void report(Ctx tc, SshFileCopyError code, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  char* message = ssh_xdvsprintf(format, ap);
  va_end(ap);
  SSH_DEBUG(3, ("error %d: %s", static_cast<int>(code), message));
  tc->error_cb(code, message, tc->context);
  ssh_xfree(message);
}

void report_status(Ctx tc, const char* prefix, SshFileClientError status, const char* text) {
  report(tc, ssh_file_copy_status_to_error(status), "%s%s", prefix, text);
}

// Calls ready_cb once (code and message) and sends "main_thread" to its
// cleanup.
void end_run(Ctx tc, SshFileCopyError code, const char* message) {
  if (ending(tc)) return;
  release_reports(tc, true);
  if (ending(tc)) return;
  ssh_fsm_set_next(tc->main_thread, fct_cleanup);
  ssh_fsm_continue(tc->main_thread);
  silence(tc);
  InCallback in(tc);
  tc->caller_ready_cb(code, message, tc->caller_context);
}

// A fatal status on any request of the run.
void request_failed(SshFSMThread thread, SshFileCopyError error, char* message) {
  ssh_fsm_drop_callback_flag(thread);
  end_run(ctx_of(thread), error, message);
  ssh_xfree(message);
}

// ---- Threads ---------------------------------------------------------------

Td new_tdata(SshFileCopyFile cur_loc, const char* basedir, SshFSMThread parent) {
  Td td = static_cast<Td>(ssh_xcalloc(1, sizeof(*td)));
  td->request.prefix = "fct";
  td->request.failed = request_failed;
  td->cur_loc = cur_loc;
  td->basedir = basedir ? ssh_xstrdup(basedir) : nullptr;
  td->parent = parent;
  return td;
}

// Abandons the thread's pending request; the thread then stays where it
// is until something else moves it.  (A completion running now has
// already cleared the handle and resumes the thread itself.)
void abandon(SshFSMThread thread) {
  SshFileCopyRequest request = &td_of(thread)->request;
  if (!request->op_handle) return;
  ssh_file_copy_request_abandon(request);
  ssh_fsm_drop_callback_flag(thread);
}

// Starts a child of `thread` and makes `thread` wait for it.
SshFSMStepStatus start_child(SshFSMThread thread, SshFSMStepCB first, Td child_td,
                             const char* name) {
  Ctx tc = ctx_of(thread);
  SshFSMThread child = ssh_fsm_thread_create(tc->fsm, first, fct_thread_message_handler,
                                             fct_thread_destructor, child_td);
  if (name) ssh_fsm_set_thread_name(child, name);
  td_of(thread)->child = child;
  return ssh_fsm_wait_thread(thread, child);
}

// The first entry of a node's list, which is sorted by its ordering first.
SshADTHandle entries_start(SshFileCopyFile node) {
  SshADTContainer entries = node ? ssh_file_copy_file_get_dir_entries(node) : nullptr;
  if (!entries) return SSH_ADT_INVALID;
  ssh_adt_list_sort(entries);
  return ssh_adt_enumerate_start(entries);
}

SshFileClient src_client(Ctx tc) { return tc->source->client; }
SshFileClient dest_client(Ctx tc) { return tc->destination->client; }
const char* dest_name(Td td) { return ssh_file_copy_file_get_name(td->dest_file); }

// ---- Connections and newlines ------------------------------------------------

void connect_done(SshFileClient client, void* context) {
  SshFSMThread thread = static_cast<SshFSMThread>(context);
  Td td = td_of(thread);
  td->request.op_handle = nullptr;
  if (!client) ssh_fsm_set_next(thread, fct_conn_failed);
  SSH_ASSERT(ssh_fsm_get_callback_flag(thread));
  ssh_fsm_drop_callback_flag(thread);
  ssh_fsm_continue(thread);
}

SshFSMStepStatus check_conn(SshFSMThread thread, bool is_source, SshFSMStepCB next) {
  Ctx tc = ctx_of(thread);
  Td td = td_of(thread);
  SshFileCopyConnection conn = is_source ? tc->source : tc->destination;
  const char* side = is_source ? "source" : "destination";
  td->request.is_source = is_source;
  ssh_fsm_set_next(thread, next);
  if (conn->client) {
    SSH_DEBUG(4, ("%s connection OK.", is_source ? "Source" : "Destination"));
    return SSH_FSM_CONTINUE;
  }
  SSH_DEBUG(4, ("Establishing %s connection.", side));
  SSH_FSM_ASYNC_CALL(td->request.op_handle = ssh_file_copy_connect(conn, connect_done, thread));
}

// The newline a server announced, or `fallback` (none: NULL).
char* server_newline(SshFileClient client, bool is_source, const char* fallback) {
  const char* side = is_source ? "Source" : "Destination";
  const char* lside = is_source ? "source" : "destination";
  const unsigned char* data = nullptr;
  size_t len = 0;
  if (!ssh_file_client_get_extension_data(client, SSH_FILEXFER_NEWLINE_EXTENSION, &data, &len)) {
    SSH_DEBUG(3, ("%s sftp-server didn't give newline convention.", side));
    return fallback ? ssh_xstrdup(fallback) : nullptr;
  }
  if (len > 0 && data[0] != 0) {
    const char* text = reinterpret_cast<const char*>(data);
    return static_cast<char*>(ssh_xmemdup(text, strnlen(text, len)));
  }
  SSH_DEBUG(3, ("%s newline appears to be encoded twice.", side));
  sshwire::Reader reader(data, len);
  std::string text;
  if (!reader.String(&text)) {
    SSH_DEBUG(3, ("Malformed newline received from %s, overriding.", lside));
    return fallback ? ssh_xstrdup(fallback) : nullptr;
  }
  return ssh_xstrdup(text.c_str());
}

// ---- Paths -------------------------------------------------------------------

// The destination-relative part of the source path `src` of `node`.
const char* relative_part(Ctx tc, const char* src, const char* basedir, SshFileCopyFile node) {
  if (tc->attrs->recurse && basedir) {
    size_t n = strlen(basedir);
    if (strcmp(basedir, "/") == 0 && src[0] == '/') return src + 1;
    if (strncmp(src, basedir, n) == 0 && src[n] == '/') return src + n + 1;
  }
  return ssh_file_copy_file_get_name(node);
}

// A relative part that is empty or climbs out ("..") would leave the
// destination folder.
bool leaves_destination(const char* rel) {
  if (!*rel) return true;
  for (const char* p = rel; p;) {
    const char* slash = strchr(p, '/');
    size_t n = slash ? static_cast<size_t>(slash - p) : strlen(p);
    if (n == 2 && p[0] == '.' && p[1] == '.') return true;
    p = slash ? slash + 1 : nullptr;
  }
  return false;
}

// The destination path of the source `src` of `node` (owned), or NULL when
// its name would leave the destination folder.
char* dest_path(Ctx tc, const char* src, const char* basedir, SshFileCopyFile node) {
  const char* loc = ssh_file_copy_file_get_name(tc->dest_loc);
  if (!tc->attrs->dest_must_be_dir && !is_dir(ssh_file_copy_file_get_attrs(tc->dest_loc)))
    return ssh_xstrdup(loc);
  const char* rel = relative_part(tc, src, basedir, node);
  if (leaves_destination(rel)) return nullptr;
  bool bare = loc[0] == '\0' || strcmp(loc, "/") == 0;
  return ssh_file_copy_format("%s%s%s", loc, bare ? "" : "/", rel);
}

// A name safe for Windows file systems, or NULL when the name is one.
char* windows_safe(const char* name) {
  char* safe = ssh_xstrdup(name);
  bool changed = false;
  for (size_t i = 0; safe[i]; i++) {
    if (strchr("\"*<>?|", safe[i]) || (safe[i] == ':' && i > 2)) {
      safe[i] = '_';
      changed = true;
    }
  }
  if (changed) return safe;
  ssh_xfree(safe);
  return nullptr;
}

// ---- Completions of the per-file requests -------------------------------------

void stat_src_done(SshFileClientError status, SshFileCopyFile file,
                   const SshFileAttributesStruct* attributes, const char* text,
                   SshFSMThread thread) {
  Td td = td_of(thread);
  if (status == SSH_FX_OK) {
    ssh_file_copy_file_set_attrs(file, ssh_file_attributes_dup(attributes));
    td->src_statted = true;
    return;
  }
  report_status(ctx_of(thread), "stat: ", status, text);
  ssh_fsm_set_next(thread, fct_finish_thread);
}

void store_dest_attrs(SshFileClientError status, SshFileCopyFile file,
                      const SshFileAttributesStruct* attributes) {
  ssh_file_copy_file_set_attrs(file, status == SSH_FX_OK ? ssh_file_attributes_dup(attributes)
                                                        : nullptr);
}

void stat_dest_done(SshFileClientError status, SshFileCopyFile file,
                    const SshFileAttributesStruct* attributes, const char* text,
                    SshFSMThread thread) {
  store_dest_attrs(status, file, attributes);
  if (status != SSH_FX_OK && status != SSH_FX_NO_SUCH_FILE)
    report_status(ctx_of(thread), "stat: ", status, text);
}

void restat_dest_done(SshFileClientError status, SshFileCopyFile file,
                      const SshFileAttributesStruct* attributes, const char* text,
                      SshFSMThread thread) {
  store_dest_attrs(status, file, attributes);
  if (status == SSH_FX_OK) return;
  report_status(ctx_of(thread), "stat_after: ", status, text);
  ssh_fsm_set_next(thread, fct_finish_thread);
}

void truncate_done(SshFileClientError status, SshFileCopyFile, const char*,
                   SshFSMThread thread) {
  if (status == SSH_FX_OK) return;
  SSH_DEBUG(3, ("SETSIZE failed, we have to remove destination."));
  ssh_fsm_set_next(thread, fct_remove_dest);
}

// The prefixes of per-file reports.
constexpr char kOpen[] = "open: ";
constexpr char kMkdir[] = "mkdir: ";
constexpr char kChmodDestDir[] = "chmod_dest_dir: ";
constexpr char kRmSrc[] = "rm_src: ";
constexpr char kRmSrcDir[] = "rm_src_dir: ";

// Failures that are reported and the work goes on.
template <const char* kPrefix>
void report_done(SshFileClientError status, SshFileCopyFile, const char* text,
                 SshFSMThread thread) {
  if (status != SSH_FX_OK) report_status(ctx_of(thread), kPrefix, status, text);
}

// Failures that end the handler.
template <const char* kPrefix>
void fatal_done(SshFileClientError status, SshFileCopyFile file, const char* text,
                SshFSMThread thread) {
  if (status == SSH_FX_OK) return;
  report_done<kPrefix>(status, file, text, thread);
  ssh_fsm_set_next(thread, fct_finish_thread);
}

void open_done(SshFileClientError status, SshFileCopyFile file, SshFileHandle handle,
               const char* text, SshFSMThread thread) {
  if (status == SSH_FX_OK) {
    file->handle = handle;
    return;
  }
  fatal_done<kOpen>(status, file, text, thread);
}

// Permissions, times and size: status 4 from a version-0 server is not
// worth a report.
void setattr_done(SshFileClientError status, SshFileCopyFile, const char* text,
                  SshFSMThread thread) {
  if (status == SSH_FX_OK) return;
  if (status == SSH_FX_FAILURE && ssh_file_client_get_version(dest_client(ctx_of(thread))) == 0)
    return;
  report_status(ctx_of(thread), "chmod_dest: ", status, text);
}

void mkdir_done(SshFileClientError status, SshFileCopyFile file, const char* text,
                SshFSMThread thread) {
  if (status == SSH_FX_OK) {
    SSH_DEBUG(4, ("Successfully created directory %s.", ssh_file_copy_file_get_name(file)));
    return;
  }
  if (status == SSH_FX_FAILURE && ssh_file_copy_file_get_attrs(file)) return;
  fatal_done<kMkdir>(status, file, text, thread);
}

void hash_done(SshFileClientError status, SshFileCopyFile, const unsigned char* data,
               size_t len, const char* text, SshFSMThread thread) {
  Td td = td_of(thread);
  bool src = td->request.is_source;
  bool* unusable = src ? &td->src_hash_unusable : &td->dest_hash_unusable;
  if (status != SSH_FX_OK) {
    SSH_DEBUG(3, ("received error %d, error msg %s when hashing", static_cast<int>(status),
                  text && *text ? text : "(empty)"));
    if (status == SSH_FX_OP_UNSUPPORTED) *unusable = true;
    return;
  }
  if (len == 0) {
    SSH_DEBUG(3, ("Received a zero length hash from %s fileserver. Ignoring.",
                  src ? "source" : "dest"));
    *unusable = true;
    return;
  }
  unsigned char** hash = src ? &td->src_hash : &td->dest_hash;
  size_t* hash_len = src ? &td->src_hash_len : &td->dest_hash_len;
  ssh_xfree(*hash);
  *hash = static_cast<unsigned char*>(ssh_xmemdup(data, len));
  *hash_len = len;
}

void close_done(SshFileClientError, SshFileCopyFile, const char*, SshFSMThread) {}

// Prepares the request record of the thread for one request.
Td begin(SshFSMThread thread, bool is_source, SshFileCopyFile file, SshFSMStepCB next) {
  ssh_file_copy_request_begin(thread, is_source, file);
  ssh_fsm_set_next(thread, next);
  return td_of(thread);
}

// The opening of a state that makes one request about the file: the
// request record prepared, the state after the reply set.  Null once the
// run is ending: the state then suspends and waits for its finish message.
Td begin_request(SshFSMThread thread, bool is_source, SshFileCopyFile file, SshFSMStepCB next) {
  Td td = begin(thread, is_source, file, next);
  return ending(ctx_of(thread)) ? nullptr : td;
}

// ---- Requests nobody waits for ----------------------------------------------
//
// A request whose reply decides nothing but whether a failure is reported
// (the permissions, times and size of a file, a directory's attributes,
// the removal of a source, the close of a destination) is sent for a small
// thread of its own, and the file's work goes on at once: the next request
// of the file, and after the close the next file's first request, go out
// while the reply is on its way.  The requests still go out in the file's
// order; only the wait is gone.  The reply takes the place in the line of
// reports that the request took when it was sent, so reports keep the order
// of the files, and the run ends only once every such reply is in.

struct Trailer {
  struct SshFileCopyRequestRec request;  // must stay first (sshfilecopy.h)
  SshFileCopyFile file;                  // owned copy, for the status text
  SshFileCopyStatusCB then;              // what the reply means for the file
  uint64_t place;
};

Trailer* trailer_of(SshFSMThread thread) {
  return static_cast<Trailer*>(ssh_fsm_get_tdata(thread));
}

Trail::Place* place_of(Trail* t, uint64_t number) {
  if (number < t->first || number - t->first >= t->line.size()) return nullptr;
  return &t->line[static_cast<size_t>(number - t->first)];
}

void trailer_done(SshFileClientError status, SshFileCopyFile file, const char* text,
                  SshFSMThread thread) {
  Ctx tc = ctx_of(thread);
  Trail* t = tc->trail;
  Trail::Place* place = place_of(t, trailer_of(thread)->place);
  t->filling = place;
  trailer_of(thread)->then(status, file, text, thread);
  t->filling = nullptr;
  if (!place) return;
  place->open = false;
  release_reports(tc, false);
}

// Ends once the reply is in (a fatal status leaves it waiting: the run ends).
SSH_FSM_STEP(fct_trailer_wait) {
  if (ssh_fsm_get_callback_flag(thread)) return SSH_FSM_SUSPENDED;
  Trail* t = ctx_of(thread)->trail;
  if (--t->live == 0 && t->drained) ssh_fsm_condition_broadcast(t->drained);
  return SSH_FSM_FINISH;
}

// Runs also after the run's record is gone (the machine's end): it touches
// only its own data.
void trailer_destructor(SshFSM, void* thread_context) {
  Trailer* tr = static_cast<Trailer*>(thread_context);
  ssh_file_copy_request_abandon(&tr->request);
  ssh_file_copy_file_free(tr->file);
  ssh_xfree(tr);
}

// The thread for one request about `file`, its place in line taken; the
// caller makes the request with ssh_file_copy_request_status_done and this
// thread as context, and hands the result to trailer_sent.
SshFSMThread trailer_new(SshFSMThread thread, bool is_source, SshFileCopyFile file,
                         SshFileCopyStatusCB then) {
  Ctx tc = ctx_of(thread);
  Trail* t = tc->trail;
  Trailer* tr = static_cast<Trailer*>(ssh_xcalloc(1, sizeof(*tr)));
  tr->request.prefix = "fct";
  tr->request.failed = request_failed;
  tr->file = ssh_file_copy_file_dup(file);
  tr->then = then;
  tr->place = t->first + t->line.size();
  t->line.push_back({true, false, SSH_FC_OK, {}});
  t->live++;
  SshFSMThread trailer = ssh_fsm_thread_create(tc->fsm, fct_trailer_wait, nullptr,
                                               trailer_destructor, tr);
  ssh_file_copy_request_begin(trailer, is_source, tr->file);
  tr->request.callbacks.status_cb = trailer_done;
  ssh_fsm_set_callback_flag(trailer);
  return trailer;
}

// Keeps the pending call, unless its reply came during the call.
void trailer_sent(SshFSMThread trailer, SshOperationHandle handle) {
  if (ssh_fsm_get_callback_flag(trailer)) trailer_of(trailer)->request.op_handle = handle;
}

// ---- A new destination's stat, sent behind its open -----------------------
//
// When the destination has no attributes before its open (it did not
// exist), the open creates it and the re-stat of fct_chmod_dest follows
// for certain once the open succeeds.  That stat goes out right behind the
// open, without waiting for the open's reply; fct_restat_dest then takes
// its reply instead of making the request.  A failed open ends the file's
// work: the stat's reply is dropped unseen (fct_thread_destructor).

bool stat_failed(SshFileClientError status) {
  return status != SSH_FX_OK && status != SSH_FX_NO_SUCH_FILE;
}

// The stat the thread's state would have made, made now.
void stat_again(SshFSMThread thread) {
  Td td = td_of(thread);
  td->request.op_handle =
      ssh_file_client_stat(dest_client(ctx_of(thread)), dest_name(td), kStatFlags,
                           ssh_file_copy_request_attributes_done, thread);
}

void early_stat_done(SshFileClientError status, const SshFileAttributesStruct* attributes,
                     const char* error_msg, const char* lang, void* context) {
  SshFileCopyEarlyStat* e = static_cast<SshFileCopyEarlyStat*>(context);
  e->op = nullptr;
  if (e->waiting) {
    e->waiting = false;
    if (e->again_on_failure && stat_failed(status))
      stat_again(e->thread);
    else
      ssh_file_copy_request_attributes_done(status, attributes, error_msg, lang, e->thread);
    return;
  }
  e->arrived = true;
  e->status = status;
  e->attributes = ssh_file_attributes_dup(attributes);
  e->error_msg = error_msg ? ssh_xstrdup(error_msg) : nullptr;
  e->lang = lang ? ssh_xstrdup(lang) : nullptr;
}

void early_stat_send(Ctx tc, const char* path, SshFileCopyEarlyStat* e) {
  SshOperationHandle op =
      ssh_file_client_stat(dest_client(tc), path, kStatFlags, early_stat_done, e);
  if (!e->arrived) e->op = op;
}

// Forgets the stat sent behind the open: a pending reply is dropped, a
// kept one freed.
void early_stat_drop(SshFileCopyEarlyStat* e) {
  if (e->op) ssh_operation_abort(e->op);
  ssh_file_attributes_destroy(e->attributes);
  ssh_xfree(e->error_msg);
  ssh_xfree(e->lang);
  *e = SshFileCopyEarlyStat{};
}

// Gives the thread's request the reply of the stat sent ahead: the kept
// one now, as if it came now, or the pending one when it comes (abandon()
// drops it).  False when none was sent, or when the kept one failed and is
// not taken.
bool early_stat_take(SshFSMThread thread, SshFileCopyEarlyStat* e) {
  if (e->arrived && e->again_on_failure && stat_failed(e->status)) {
    early_stat_drop(e);
    return false;
  }
  if (e->arrived) {
    SshFileCopyEarlyStat kept = *e;
    *e = SshFileCopyEarlyStat{};
    ssh_fsm_set_callback_flag(thread);
    ssh_file_copy_request_attributes_done(kept.status, kept.attributes, kept.error_msg, kept.lang,
                                          thread);
    early_stat_drop(&kept);
    return true;
  }
  if (!e->op) return false;
  ssh_fsm_set_callback_flag(thread);
  td_of(thread)->request.op_handle = e->op;
  e->op = nullptr;
  e->waiting = true;
  e->thread = thread;
  return true;
}

// While a file's bytes are written, the destination stat of the next file
// of its folder goes out, so that its reply is there when that file's work
// begins: for a regular file whose attributes are known, whose destination
// is another path than this file's, and whose name stays as it is.  The
// server has every earlier request of the run before the stat, so the
// reply is the one the stat would get later; the file's work takes it in
// fct_stat_dest, where the stat would go out, so questions and reports
// keep their order.  A reply nobody takes is dropped unseen, and a failed
// one is not taken: the stat is made again in its turn, so that a failure
// (a lost connection above all) is met by the file and in the order it was
// met before the stat went ahead.

void stat_ahead_drop(Ctx tc) {
  early_stat_drop(&tc->stat_ahead);
  ssh_xfree(tc->stat_ahead_path);
  tc->stat_ahead_path = nullptr;
}

void stat_ahead_send(SshFSMThread thread) {
  Ctx tc = ctx_of(thread);
  Td td = td_of(thread);
  stat_ahead_drop(tc);
  SshFSMThread walker = td->parent;
  if (tc->attrs->windows_safe_names || !walker ||
      ssh_fsm_get_thread_current_state(walker) != fct_walk_tree)
    return;
  Td w = td_of(walker);
  if (w->position == SSH_ADT_INVALID) return;
  SshFileCopyFile next = static_cast<SshFileCopyFile>(
      ssh_adt_get(ssh_file_copy_file_get_dir_entries(w->cur_loc), w->position));
  SshFileAttributes a = ssh_file_copy_file_get_attrs(next);
  if (!a || file_type(a) != SSH_FILEXFER_TYPE_REGULAR) return;
  char* src = ssh_file_copy_file_full_path(next);
  char* path = dest_path(tc, src, w->basedir, next);
  ssh_xfree(src);
  if (!path || strcmp(path, dest_name(td)) == 0) {
    ssh_xfree(path);
    return;
  }
  tc->stat_ahead_path = path;
  tc->stat_ahead.again_on_failure = true;
  early_stat_send(tc, path, &tc->stat_ahead);
}

// The overwrite question's answer.
void overwrite_answer(int result, void* answer_context, const char* new_name) {
  SshFSMThread thread = static_cast<SshFSMThread>(answer_context);
  Td td = td_of(thread);
  SSH_DEBUG(4, ("Got result for overwrite: %d", result));
  if (result == 1) {
    ssh_fsm_set_next(thread, fct_open_src);
  } else if (result == 2 && new_name) {
    ssh_file_copy_file_set_new_name(td->dest_file, ssh_xstrdup(new_name));
    ssh_file_copy_file_set_attrs(td->dest_file, nullptr);
    ssh_fsm_set_next(thread, fct_stat_dest);
  } else {
    SSH_DEBUG(4, ("This file should not be overwritten. Skipping."));
    ssh_fsm_set_next(thread, fct_finish_thread);
  }
  SSH_ASSERT(ssh_fsm_get_callback_flag(thread));
  ssh_fsm_drop_callback_flag(thread);
  ssh_fsm_continue(thread);
}

// ---- The run's operation ---------------------------------------------------

void done_timeout(void* context) {
  Ctx tc = static_cast<Ctx>(context);
  end_run(tc, SSH_FC_OK, "");
}

// Lets go of what the thread holds of the caller's file list: closes the
// source it opened and forgets the node, so that its end may come after
// the caller has freed the list.
void release_source(Td td) {
  if (!td->cur_loc) return;
  // A source opened by a file handler (it has a destination) is closed
  // with it, not left open in the caller's list.
  if (td->cur_loc->handle && td->dest_file) {
    ssh_file_client_close(td->cur_loc->handle, nullptr, nullptr);
    td->cur_loc->handle = nullptr;
  }
  if (!td->owns_cur_loc) td->cur_loc = nullptr;
}

// Ends the thread chain below "main_thread" now: its pending requests are
// abandoned, its handles closed and a running core stops.  A thread whose
// state is running (a question open in a modal dialog) ends only when that
// state returns, which may be after the caller has freed the file list:
// the chain lets go of the list's nodes first.
void end_chain(void* context) {
  Ctx tc = static_cast<Ctx>(context);
  SshFSMThread child = td_of(tc->main_thread)->child;
  for (SshFSMThread t = child; t; t = td_of(t)->child) {
    release_source(td_of(t));
    // The core runs on a copy of its file handler's record.
    if (ssh_fsm_get_thread_current_state(t) == fct_core_start) break;
  }
  if (child) ssh_fsm_kill_thread(child);
}

void abort_run(void* context) {
  Ctx tc = static_cast<Ctx>(context);
  SSH_DEBUG(3, ("Abort requested."));
  tc->aborting = true;
  silence(tc);
  ssh_cancel_timeouts(done_timeout, tc);
  ssh_fc_core_cancel_progress(tc);
  abandon(tc->main_thread);
  if (InCallback::Idle(tc)) {
    end_chain(tc);
  } else {
    // Inside the caller's code the thread that called it may still be in
    // a completion: the chain ends once that has returned.  Meanwhile no
    // reply may move it on.
    for (SshFSMThread t = td_of(tc->main_thread)->child;
         t && ssh_fsm_get_thread_current_state(t) != fct_core_start; t = td_of(t)->child)
      abandon(t);
    ssh_register_timeout(0, 0, end_chain, tc);
  }
  ssh_fsm_set_next(tc->main_thread, fct_abort);
  ssh_fsm_continue(tc->main_thread);
}

int count_nodes(SshFileCopyFile file) {
  int n = 1;
  SshADTContainer entries = ssh_file_copy_file_get_dir_entries(file);
  if (!entries) return n;
  for (SshADTHandle h = ssh_adt_enumerate_start(entries); h != SSH_ADT_INVALID;
       h = ssh_adt_enumerate_next(entries, h))
    n += count_nodes(static_cast<SshFileCopyFile>(ssh_adt_get(entries, h)));
  return n;
}

int count_files(SshADTContainer list) {
  int n = 0;
  for (SshADTHandle h = ssh_adt_enumerate_start(list); h != SSH_ADT_INVALID;
       h = ssh_adt_enumerate_next(list, h)) {
    SshFileCopyFile item = static_cast<SshFileCopyFile>(ssh_adt_get(list, h));
    n += count_nodes(item) - (ssh_file_copy_file_get_dir_entries(item) ? 1 : 0);
  }
  return n;
}

// Writes the defaults into the attributes and checks the text options.
void apply_defaults(SshFileCopyTransferAttrs a, int files) {
  if (files > 1) a->dest_must_be_dir = true;
  if (a->max_buffers == 0) a->max_buffers = 10;
  if (a->max_buf_size == 0) a->max_buf_size = 32768;
  if (a->max_buf_size > SSH_FILEXFER_MAX_DATA) a->max_buf_size = SSH_FILEXFER_MAX_DATA;
  if (a->max_concurrent_hashes == 0) a->max_concurrent_hashes = 10 * a->max_buffers;
  if (a->transfer_mode & (SSH_FC_TRANSFER_MODE_ALL_TEXT | SSH_FC_TRANSFER_MODE_BY_EXTENSION)) {
    // A missing extension list matches nothing; asking needs someone to ask.
    if ((a->transfer_mode & SSH_FC_TRANSFER_MODE_BY_EXTENSION) && !a->ascii_extensions)
      a->ascii_extensions = "";
    if ((a->transfer_mode & SSH_FC_TRANSFER_MODE_NL_CONV_ASK) && !a->newline_query_cb) {
      SSH_DEBUG(2, ("Newline questions selected without a callback; not asking."));
      a->transfer_mode &= ~SSH_FC_TRANSFER_MODE_NL_CONV_ASK;
    }
    if (!(a->transfer_mode & SSH_FC_TRANSFER_MODE_NL_CONV_ASK)) {
      if (!a->src_newline)
        SSH_DEBUG(3, ("ASCII mangling selected, source newline not set, determining at "
                      "runtime."));
      if (!a->dest_newline)
        SSH_DEBUG(3, ("ASCII mangling selected, dest newline not set, determining at "
                      "runtime."));
    }
  }
  SSH_DEBUG(3, ("checksum is %s.", a->checksum ? "ENABLED" : "DISABLED"));
  SSH_DEBUG(3, ("incremental checksums are %s.", a->incremental_checksum ? "ENABLED" : "DISABLED"));
}

// The defaults the run wrote go back into the caller's record.
void copy_defaults(SshFileCopyTransferAttrs to, const SshFileCopyTransferAttrsStruct* from) {
  to->dest_must_be_dir = from->dest_must_be_dir;
  to->max_buffers = from->max_buffers;
  to->max_buf_size = from->max_buf_size;
  to->max_concurrent_hashes = from->max_concurrent_hashes;
  to->transfer_mode = from->transfer_mode;
  to->ascii_extensions = from->ascii_extensions;
}

// Only states with a description are registered.
const SshFSMStateDebugStruct kStateNames[] = {
    {"fct_check_src_conn", "Check source connection", fct_check_src_conn},
    {"fct_check_dest_conn", "Check destination connection", fct_check_dest_conn},
    {"fct_conn_failed", "Connection has failed", fct_conn_failed},
    {"fct_stat_dest_loc", "Stat destination location.", fct_stat_dest_loc},
    {"fct_walk_file_list", "Get next file in file list", fct_walk_file_list},
    {"fct_done", "Transfer done", fct_done},
    {"fct_abort", "Abort file transfer exchange", fct_abort},
    {"fct_cleanup", "Do cleanup", fct_cleanup},
    {"fct_prepare_base_dir", "Prepare base directory", fct_prepare_base_dir},
    {"fct_walk_tree", "Get next file in directory entry list", fct_walk_tree},
    {"fct_finish_thread", "Finish this thread", fct_finish_thread},

    {"fct_start_file_ops", "Start operations on file", fct_start_file_ops},
    {"fct_stat_src", "Stat source file", fct_stat_src},
    {"fct_stat_dest", "Stat destination file", fct_stat_dest},
    {"fct_open_dest", "Open destination file", fct_open_dest},
    {"fct_open_src", "Open source file", fct_open_src},
    {"fct_chmod_dest", "Change permissions of dest file", fct_chmod_dest},
    {"fct_core_start", "Start the actual transfer", fct_core_start},
    {"fct_set_attrs", "Truncate and change access and modification times", fct_set_attrs},
    {"fct_close_src", "Close source file", fct_close_src},
    {"fct_rm_src", "Remove source file", fct_rm_src},
    {"fct_close_dest", "Close destination file", fct_close_dest},
    {"fct_closedone", "File closed, can exit now", fct_closedone},
    {"fct_mkdir", "Make a new directory", fct_mkdir},
    {"fct_dir_descent", "Go down on directory hierarchy", fct_dir_descent},
    {"fct_chmod_dest_dir", "Change permissions and fileattributes of destination directory",
     fct_chmod_dest_dir},
    {"fct_rm_src_dir", "Remove source directory", fct_rm_src_dir},

    SSH_FC_CORE_STATE_ROWS
};
static_assert(sizeof(kStateNames) / sizeof(kStateNames[0]) == 46, "46 registered states");

}  // namespace

extern "C" {

// ---- Threads: message handler and destructor ----------------------------------

void fct_thread_message_handler(SshFSMThread thread, uint32_t message) {
  if (message != SSH_FCT_THREAD_FINISH) return;
  // A reply that came now must not move the thread on.
  abandon(thread);
  ssh_fsm_set_next(thread, fct_finish_children);
  ssh_fsm_continue(thread);
}

void fct_thread_destructor(SshFSM, void* thread_context) {
  Td td = static_cast<Td>(thread_context);
  ssh_file_copy_request_abandon(&td->request);
  if (td->parent) td_of(td->parent)->child = nullptr;
  if (td->child) {
    td_of(td->child)->parent = nullptr;
    ssh_fsm_kill_thread(td->child);
  }
  early_stat_drop(&td->early_stat);
  release_source(td);
  ssh_file_copy_file_free(td->dest_file);
  if (td->owns_cur_loc) ssh_file_copy_file_free(td->cur_loc);
  ssh_xfree(td->src_hash);
  ssh_xfree(td->dest_hash);
  ssh_xfree(td->basedir);
  ssh_xfree(td->src_path);
  ssh_xfree(td);
}

// ---- Run-level states ----------------------------------------------------------

SSH_FSM_STEP(fct_check_src_conn) { return check_conn(thread, true, fct_check_dest_conn); }

SSH_FSM_STEP(fct_check_dest_conn) { return check_conn(thread, false, fct_get_newlines); }

SSH_FSM_STEP(fct_conn_failed) {
  Ctx tc = ctx_of(thread);
  end_run(tc, SSH_FC_ERROR_CONNECTION_FAILED,
          td_of(thread)->request.is_source ? "Connecting to source failed."
                                           : "Connecting to destination failed.");
  SSH_FSM_SET_NEXT(fct_cleanup);
  return SSH_FSM_CONTINUE;
}

SSH_FSM_STEP(fct_get_newlines) {
  Ctx tc = ctx_of(thread);
  SshFileCopyTransferAttrs a = tc->attrs;
  tc->src_newline = server_newline(src_client(tc), true, a->src_newline);
  if (tc->src_newline && !*tc->src_newline) {
    SSH_DEBUG(3, ("Source newline appears to be encoded twice."));
    SSH_DEBUG(3, ("Malformed newline received from source, overriding."));
    ssh_xfree(tc->src_newline);
    tc->src_newline = a->src_newline ? ssh_xstrdup(a->src_newline) : nullptr;
  }
  tc->dest_newline = server_newline(dest_client(tc), false, a->dest_newline);
  const char* s = tc->src_newline ? tc->src_newline : "";
  const char* d = tc->dest_newline ? tc->dest_newline : "";
  SSH_DEBUG_HEXDUMP(6, ("source newline:"), s, strlen(s));
  SSH_DEBUG_HEXDUMP(6, ("destination newline:"), d, strlen(d));
  SSH_FSM_SET_NEXT(fct_stat_dest_loc);
  return SSH_FSM_CONTINUE;
}

SSH_FSM_STEP(fct_stat_dest_loc) {
  Ctx tc = ctx_of(thread);
  Td td = begin(thread, false, tc->dest_loc, fct_walk_file_list);
  td->request.callbacks.attributes_cb = stat_dest_done;
  SSH_FSM_ASYNC_CALL(td->request.op_handle = ssh_file_client_stat(
                         dest_client(tc), ssh_file_copy_file_get_name(tc->dest_loc), kStatFlags,
                         ssh_file_copy_request_attributes_done, thread));
}

SSH_FSM_STEP(fct_walk_file_list) {
  Ctx tc = ctx_of(thread);
  Td td = td_of(thread);
  const char* loc = ssh_file_copy_file_get_name(tc->dest_loc);
  if (tc->attrs->dest_must_be_dir && !is_dir(ssh_file_copy_file_get_attrs(tc->dest_loc)) &&
      strcmp(loc, "./.") != 0) {
    char* message = ssh_file_copy_format("destination (%s) is not a directory.", loc);
    end_run(tc, SSH_FC_ERROR_DEST_NOT_DIR, message);
    ssh_xfree(message);
    SSH_FSM_SET_NEXT(fct_cleanup);
    return SSH_FSM_CONTINUE;
  }
  SSH_DEBUG(5, ("Setting next source file item..."));
  if (td->position == SSH_ADT_INVALID) {
    SSH_DEBUG(4, ("No more source files in this list."));
    SSH_FSM_SET_NEXT(fct_done);
    return SSH_FSM_CONTINUE;
  }
  SshFileCopyFile item = static_cast<SshFileCopyFile>(ssh_adt_get(tc->file_list, td->position));
  td->position = ssh_adt_enumerate_next(tc->file_list, td->position);
  return start_child(thread, fct_prepare_base_dir, new_tdata(item, nullptr, thread),
                     "fct_item_handler");
}

SSH_FSM_STEP(fct_done) {
  Ctx tc = ctx_of(thread);
  Trail* t = tc->trail;
  if (t->live > 0) {
    if (!t->drained) t->drained = ssh_fsm_condition_create(tc->fsm);
    return ssh_fsm_condition_wait(thread, t->drained);
  }
  // ready_cb comes from the event loop; the run's record stays until it has.
  ssh_register_timeout(0, 0, done_timeout, tc);
  SSH_FSM_SET_NEXT(fct_cleanup);
  return SSH_FSM_SUSPENDED;
}

SSH_FSM_STEP(fct_abort) {
  Ctx tc = ctx_of(thread);
  SSH_DEBUG(3, ("Aborting transfer..."));
  ssh_fc_core_cancel_progress(tc);
  tc->operation = nullptr;
  SSH_FSM_SET_NEXT(fct_cleanup);
  return SSH_FSM_CONTINUE;
}

SSH_FSM_STEP(fct_cleanup) {
  Ctx tc = ctx_of(thread);
  Td td = td_of(thread);
  if (td->child) {
    // The child's destructor clears td->child; this state then runs again.
    ssh_fsm_throw(thread, td->child, SSH_FCT_THREAD_FINISH);
    return ssh_fsm_wait_thread(thread, td->child);
  }
  ssh_cancel_timeouts(done_timeout, tc);
  ssh_cancel_timeouts(end_chain, tc);
  ssh_fc_core_cancel_progress(tc);
  if (!tc->aborting) ssh_operation_unregister(tc->operation);
  ssh_fc_core_free_run_state(tc);
  stat_ahead_drop(tc);
  if (tc->progress_clock) ssh_time_measure_free(tc->progress_clock);
  ssh_xfree(tc->src_newline);
  ssh_xfree(tc->dest_newline);
  ssh_file_copy_file_free(tc->dest_loc);
  delete tc->trail;
  ssh_fsm_destroy(tc->fsm);
  memset(tc, 0x46, sizeof(*tc));
  ssh_xfree(tc);
  return SSH_FSM_FINISH;
}

SSH_FSM_STEP(fct_prepare_base_dir) {
  Ctx tc = ctx_of(thread);
  Td td = td_of(thread);
  if (ending(tc)) return SSH_FSM_SUSPENDED;
  td->basedir = ssh_xstrdup(ssh_file_copy_file_get_name(td->cur_loc));
  if (!ssh_file_copy_file_get_dir_entries(td->cur_loc)) {
    // A single file or an unexpanded directory: wrap it in its folder.
    SshFileCopyFile wrapper = ssh_file_copy_file_dup(td->cur_loc);
    td->cur_loc = wrapper;
    td->owns_cur_loc = true;
    const std::string location = td->basedir;
    SshFileCopyFile node = ssh_file_copy_file_new();
    ssh_file_copy_file_set_name(node, ssh_xstrdup(BaseName(location).c_str()));
    ssh_file_copy_file_add_entry(wrapper, node);
    ssh_xfree(td->basedir);
    td->basedir = ssh_xstrdup(DirName(location).c_str());
    ssh_file_copy_file_set_name(wrapper, ssh_xstrdup(td->basedir));
  }
  SSH_DEBUG(5, ("basedir = %s", td->basedir));
  Td walker = new_tdata(td->cur_loc, td->basedir, thread);
  walker->position = entries_start(td->cur_loc);
  SSH_FSM_SET_NEXT(fct_finish_thread);
  return start_child(thread, fct_walk_tree, walker, "fct_tree_walker");
}

SSH_FSM_STEP(fct_walk_tree) {
  Ctx tc = ctx_of(thread);
  Td td = td_of(thread);
  if (ending(tc)) return SSH_FSM_SUSPENDED;
  if (td->position == SSH_ADT_INVALID) return SSH_FSM_FINISH;
  SshADTContainer entries = ssh_file_copy_file_get_dir_entries(td->cur_loc);
  SshFileCopyFile entry = static_cast<SshFileCopyFile>(ssh_adt_get(entries, td->position));
  td->position = ssh_adt_enumerate_next(entries, td->position);
  Td handler = new_tdata(entry, td->basedir, thread);
  handler->position = entries_start(entry);
  return start_child(thread, fct_make_paths, handler, "fct_file_handler");
}

SSH_FSM_STEP(fct_finish_thread) { return SSH_FSM_FINISH; }

SSH_FSM_STEP(fct_finish_children) {
  Td td = td_of(thread);
  if (!td->child) return SSH_FSM_FINISH;
  ssh_fsm_throw(thread, td->child, SSH_FCT_THREAD_FINISH);
  SSH_FSM_SET_NEXT(fct_finish_thread);
  return ssh_fsm_wait_thread(thread, td->child);
}

// ---- Per-file work ---------------------------------------------------------------

SSH_FSM_STEP(fct_make_paths) {
  Ctx tc = ctx_of(thread);
  Td td = td_of(thread);
  if (ending(tc)) return SSH_FSM_SUSPENDED;
  tc->restat_allowance = kRestatsPerFile;
  td->src_path = ssh_file_copy_file_full_path(td->cur_loc);
  td->dest_file = ssh_file_copy_file_new();
  char* dest = dest_path(tc, td->src_path, td->basedir, td->cur_loc);
  if (!dest) {
    report(tc, SSH_FC_ERROR, "File ``%s'': destination name leaves the destination folder.",
           td->src_path);
    return SSH_FSM_FINISH;
  }
  ssh_file_copy_file_set_name(td->dest_file, dest);
  SSH_DEBUG(5, ("destination file: %s", dest));
  SSH_DEBUG(5, ("source file: %s", td->src_path));
  SSH_FSM_SET_NEXT(fct_start_file_ops);
  return SSH_FSM_CONTINUE;
}

SSH_FSM_STEP(fct_start_file_ops) {
  Ctx tc = ctx_of(thread);
  Td td = td_of(thread);
  if (ending(tc)) return SSH_FSM_SUSPENDED;
  SshFileAttributes a = ssh_file_copy_file_get_attrs(td->cur_loc);
  unsigned int type = file_type(a);
  if ((!a || type == SSH_FILEXFER_TYPE_SYMLINK) && !td->src_statted) {
    SSH_FSM_SET_NEXT(fct_stat_src);
    return SSH_FSM_CONTINUE;
  }
  if (td->src_statted && !(a->flags & SSH_FILEXFER_ATTR_PERMISSIONS))
    SSH_DEBUG(4, ("Source file has no permissions."));
  if (td->src_statted && !(a->flags & SSH_FILEXFER_ATTR_ACCESSTIME))
    SSH_DEBUG(4, ("Source file has no access time."));
  if (type == SSH_FILEXFER_TYPE_REGULAR) {
    td->after_stat_state = fct_query_overwrite;
    SSH_FSM_SET_NEXT(fct_stat_dest);
  } else if (type == SSH_FILEXFER_TYPE_DIRECTORY && tc->attrs->recurse) {
    td->after_stat_state = fct_mkdir;
    SSH_FSM_SET_NEXT(fct_stat_dest);
  } else if (type == SSH_FILEXFER_TYPE_DIRECTORY && ssh_file_copy_file_get_dir_entries(td->cur_loc)) {
    SSH_FSM_SET_NEXT(fct_dir_descent);
  } else if (type == SSH_FILEXFER_TYPE_DIRECTORY) {
    report(tc, SSH_FC_ERROR,
           "File ``%s'' is a directory, and directory creation (recursion) has not been "
           "enabled. ",
           td->src_path);
    return SSH_FSM_FINISH;
  } else {
    report(tc, SSH_FC_ERROR, "File ``%s'' not a regular file, directory or symlink.",
           td->src_path);
    return SSH_FSM_FINISH;
  }
  return SSH_FSM_CONTINUE;
}

SSH_FSM_STEP(fct_stat_src) {
  Td td = begin_request(thread, true, td_of(thread)->cur_loc, fct_start_file_ops);
  if (!td) return SSH_FSM_SUSPENDED;
  Ctx tc = ctx_of(thread);
  td->request.callbacks.attributes_cb = stat_src_done;
  SSH_FSM_ASYNC_CALL(td->request.op_handle =
                         ssh_file_client_stat(src_client(tc), td->src_path, kStatFlags,
                                              ssh_file_copy_request_attributes_done, thread));
}

SSH_FSM_STEP(fct_stat_dest) {
  Ctx tc = ctx_of(thread);
  Td td = td_of(thread);
  if (ending(tc)) return SSH_FSM_SUSPENDED;
  if (tc->attrs->windows_safe_names) {
    char* safe = windows_safe(dest_name(td));
    if (safe) {
      char* old = ssh_xstrdup(dest_name(td));
      ssh_file_copy_file_set_new_name(td->dest_file, safe);
      SshFileCopyTransferAttrs a = tc->caller_attrs;
      if (a && a->name_changed_cb && !tc->silenced) {
        InCallback in(tc);
        a->name_changed_cb(td->cur_loc, old, safe, a->context);
      }
      ssh_xfree(old);
    }
  }
  begin(thread, false, td->dest_file, td->after_stat_state);
  td->request.callbacks.attributes_cb = stat_dest_done;
  const bool sent_ahead = tc->stat_ahead_path && strcmp(tc->stat_ahead_path, dest_name(td)) == 0;
  ssh_xfree(tc->stat_ahead_path);
  tc->stat_ahead_path = nullptr;
  if (sent_ahead && early_stat_take(thread, &tc->stat_ahead))
    return ssh_fsm_get_callback_flag(thread) ? SSH_FSM_SUSPENDED : SSH_FSM_CONTINUE;
  early_stat_drop(&tc->stat_ahead);
  SSH_FSM_ASYNC_CALL(td->request.op_handle =
                         ssh_file_client_stat(dest_client(tc), dest_name(td), kStatFlags,
                                              ssh_file_copy_request_attributes_done, thread));
}

SSH_FSM_STEP(fct_query_overwrite) {
  Ctx tc = ctx_of(thread);
  Td td = td_of(thread);
  if (ending(tc)) return SSH_FSM_SUSPENDED;
  td->dest_existed = is_regular(ssh_file_copy_file_get_attrs(td->dest_file));
  SSH_FSM_SET_NEXT(fct_open_src);
  SshFileCopyTransferAttrs a = tc->caller_attrs;
  if (!td->dest_existed || !a || !a->overwrite_cb) return SSH_FSM_CONTINUE;
  SSH_DEBUG(4, ("Querying overwrite (dest file: '%s')...", dest_name(td)));
  InCallback in(tc);
  SSH_FSM_ASYNC_CALL(
      a->overwrite_cb(td->cur_loc, td->dest_file, overwrite_answer, thread, a->context));
}

SSH_FSM_STEP(fct_check_sizes) {
  Ctx tc = ctx_of(thread);
  Td td = td_of(thread);
  if (ending(tc)) return SSH_FSM_SUSPENDED;
  const SshFileAttributesStruct* s = ssh_file_copy_file_get_attrs(td->cur_loc);
  const SshFileAttributesStruct* d = ssh_file_copy_file_get_attrs(td->dest_file);
  SSH_FSM_SET_NEXT(fct_open_dest);
  if (!is_regular(d)) return SSH_FSM_CONTINUE;
  if (!has_size(d) && has_size(s))
    SSH_FSM_SET_NEXT(fct_remove_dest);
  else if (has_size(s) && has_size(d) && s->size < d->size)
    SSH_FSM_SET_NEXT(fct_truncate_dest);
  return SSH_FSM_CONTINUE;
}

SSH_FSM_STEP(fct_truncate_dest) {
  Td td = begin_request(thread, false, td_of(thread)->dest_file, fct_open_dest);
  if (!td) return SSH_FSM_SUSPENDED;
  Ctx tc = ctx_of(thread);
  SSH_DEBUG(4, ("Truncating destination file before transfer."));
  SshFileAttributesStruct a{};
  a.flags = SSH_FILEXFER_ATTR_SIZE;
  a.type = file_type(ssh_file_copy_file_get_attrs(td->dest_file));
  a.size = ssh_file_copy_file_get_attrs(td->cur_loc)->size;
  td->request.callbacks.status_cb = truncate_done;
  SSH_FSM_ASYNC_CALL(td->request.op_handle =
                         ssh_file_client_setstat(dest_client(tc), dest_name(td), &a,
                                                 ssh_file_copy_request_status_done, thread));
}

SSH_FSM_STEP(fct_remove_dest) {
  Td td = begin_request(thread, false, td_of(thread)->dest_file, fct_open_dest);
  if (!td) return SSH_FSM_SUSPENDED;
  Ctx tc = ctx_of(thread);
  td->request.callbacks.status_cb = report_done<kOpen>;
  SSH_FSM_ASYNC_CALL(td->request.op_handle =
                         ssh_file_client_remove(dest_client(tc), dest_name(td),
                                                ssh_file_copy_request_status_done, thread));
}

SSH_FSM_STEP(fct_open_dest) {
  Td td = begin_request(thread, false, td_of(thread)->dest_file, fct_chmod_dest);
  if (!td) return SSH_FSM_SUSPENDED;
  Ctx tc = ctx_of(thread);
  SSH_DEBUG(4, ("Opening dest file %s...", dest_name(td)));
  td->request.callbacks.handle_cb = open_done;
  bool creates = !ssh_file_copy_file_get_attrs(td->dest_file) && tc->restat_allowance > 0;
  ssh_fsm_set_callback_flag(thread);
  td->request.op_handle = ssh_file_client_open(dest_client(tc), dest_name(td), kOpenWrite,
                                               nullptr, ssh_file_copy_request_handle_done, thread);
  if (!ssh_fsm_get_callback_flag(thread)) return SSH_FSM_CONTINUE;
  if (creates) early_stat_send(tc, dest_name(td), &td->early_stat);
  return SSH_FSM_SUSPENDED;
}

SSH_FSM_STEP(fct_open_src) {
  Td td = begin_request(thread, true, td_of(thread)->cur_loc, fct_check_sizes);
  if (!td) return SSH_FSM_SUSPENDED;
  Ctx tc = ctx_of(thread);
  SSH_DEBUG(4, ("Opening source file %s...", td->src_path));
  td->request.callbacks.handle_cb = open_done;
  SSH_FSM_ASYNC_CALL(td->request.op_handle = ssh_file_client_open(
                         src_client(tc), td->src_path, kOpenRead, nullptr,
                         ssh_file_copy_request_handle_done, thread));
}

SSH_FSM_STEP(fct_chmod_dest) {
  Ctx tc = ctx_of(thread);
  Td td = td_of(thread);
  if (ending(tc)) return SSH_FSM_SUSPENDED;
  SshFileAttributes d = ssh_file_copy_file_get_attrs(td->dest_file);
  SSH_DEBUG(6, ("dest_attrs == %x", d ? d->flags : 0u));
  if (!d && tc->restat_allowance > 0) {
    tc->restat_allowance--;
    SSH_FSM_SET_NEXT(fct_restat_dest);
    return SSH_FSM_CONTINUE;
  }
  if (!d) {
    SSH_DEBUG(2, ("Failed to stat destination file although we have an open handle for it.  "
                  "Going to just write there."));
    d = ssh_file_attributes_allocate();
    d->type = 0;
    ssh_file_copy_file_set_attrs(td->dest_file, d);
  }
  const SshFileAttributesStruct* s = ssh_file_copy_file_get_attrs(td->cur_loc);
  bool huge = (has_size(s) && s->size >= kFourGiB) || (has_size(d) && d->size >= kFourGiB);
  begin(thread, false, td->dest_file, huge ? fct_core_start : fct_whole_hash_decide);
  if (!is_regular(d)) {
    SSH_DEBUG(4, ("Destination file is not a regular file, not changing attributes."));
    return SSH_FSM_CONTINUE;
  }
  SshFileAttributesStruct a{};
  a.type = d->type;
  if (!(td->dest_existed && tc->attrs->preserve_permissions)) {
    a.flags |= SSH_FILEXFER_ATTR_PERMISSIONS;
    a.permissions = tc->attrs->file_mode;
  }
  SshFSMThread trailer = trailer_new(thread, false, td->dest_file, setattr_done);
  trailer_sent(trailer, ssh_file_client_fsetstat(td->dest_file->handle, &a,
                                                 ssh_file_copy_request_status_done, trailer));
  return SSH_FSM_CONTINUE;
}

SSH_FSM_STEP(fct_restat_dest) {
  Td td = begin_request(thread, false, td_of(thread)->dest_file, fct_chmod_dest);
  if (!td) return SSH_FSM_SUSPENDED;
  Ctx tc = ctx_of(thread);
  td->request.callbacks.attributes_cb = restat_dest_done;
  if (early_stat_take(thread, &td->early_stat))
    return ssh_fsm_get_callback_flag(thread) ? SSH_FSM_SUSPENDED : SSH_FSM_CONTINUE;
  SSH_FSM_ASYNC_CALL(td->request.op_handle =
                         ssh_file_client_stat(dest_client(tc), dest_name(td), kStatFlags,
                                              ssh_file_copy_request_attributes_done, thread));
}

SSH_FSM_STEP(fct_whole_hash_decide) {
  Ctx tc = ctx_of(thread);
  Td td = td_of(thread);
  const SshFileAttributesStruct* s = ssh_file_copy_file_get_attrs(td->cur_loc);
  const SshFileAttributesStruct* d = ssh_file_copy_file_get_attrs(td->dest_file);
  SSH_FSM_SET_NEXT(fct_core_start);
  if (tc->attrs->checksum && has_size(s) && has_size(d) && s->size == d->size && s->size > 0 &&
      is_regular(s) && is_regular(d)) {
    SSH_DEBUG(4, ("source and dest files have identitical size, hashing to check whether the "
                  "files are identical"));
    SSH_FSM_SET_NEXT(fct_whole_hash_src);
  }
  return SSH_FSM_CONTINUE;
}

// Asks the server of one side for the whole file's digest, then goes on
// at next.
static SshFSMStepStatus whole_hash(SshFSMThread thread, bool is_source, SshFSMStepCB next) {
  SshFileCopyFile file = is_source ? td_of(thread)->cur_loc : td_of(thread)->dest_file;
  Td td = begin_request(thread, is_source, file, next);
  if (!td) return SSH_FSM_SUSPENDED;
  td->request.callbacks.data_cb = hash_done;
  uint32_t len = static_cast<uint32_t>(ssh_file_copy_file_get_attrs(file)->size);
  SSH_FSM_ASYNC_CALL(td->request.op_handle =
                         ssh_file_client_hash(file->handle, 0, len, "sha1",
                                              ssh_file_copy_request_data_done, thread));
}

SSH_FSM_STEP(fct_whole_hash_src) { return whole_hash(thread, true, fct_whole_hash_dest); }

SSH_FSM_STEP(fct_whole_hash_dest) { return whole_hash(thread, false, fct_core_start); }

SSH_FSM_STEP(fct_core_start) {
  Ctx tc = ctx_of(thread);
  if (ending(tc)) return SSH_FSM_SUSPENDED;
  stat_ahead_send(thread);
  SshFSMThread core = ssh_fc_core_create(thread);
  td_of(thread)->child = core;
  SSH_FSM_SET_NEXT(fct_set_attrs);
  return ssh_fsm_wait_thread(thread, core);
}

SSH_FSM_STEP(fct_set_attrs) {
  Td td = begin_request(thread, false, td_of(thread)->dest_file, fct_close_src);
  if (!td) return SSH_FSM_SUSPENDED;
  Ctx tc = ctx_of(thread);
  const SshFileAttributesStruct* s = ssh_file_copy_file_get_attrs(td->cur_loc);
  const SshFileAttributesStruct* d = ssh_file_copy_file_get_attrs(td->dest_file);
  if (!is_regular(d)) {
    SSH_DEBUG(4, ("Destination file is not a regular file, not changing attributes."));
    return SSH_FSM_CONTINUE;
  }
  SshFileAttributesStruct a{};
  a.type = d->type;
  if (tc->attrs->preserve_time && s && (s->flags & SSH_FILEXFER_ATTR_MODIFYTIME)) {
    SSH_DEBUG(5, ("Setting modification time."));
    a.flags |= SSH_FILEXFER_ATTR_MODIFYTIME;
    a.mtime = s->mtime;
  }
  if (tc->attrs->preserve_time && s && (s->flags & SSH_FILEXFER_ATTR_ACCESSTIME)) {
    SSH_DEBUG(5, ("Setting access time."));
    a.flags |= SSH_FILEXFER_ATTR_ACCESSTIME;
    a.atime = s->atime;
  }
  // After a read or write error the size recorded is not what the
  // destination holds: leave what was written instead of cutting it off.
  if (has_size(d) && !td->skip_remove) {
    SSH_DEBUG(5, ("Truncating."));
    a.flags |= SSH_FILEXFER_ATTR_SIZE;
    a.size = d->size;
  }
  if (a.flags == 0) {
    SSH_DEBUG(5, ("Nothing to be done, moving to next state."));
    return SSH_FSM_CONTINUE;
  }
  SshFSMThread trailer = trailer_new(thread, false, td->dest_file, setattr_done);
  trailer_sent(trailer, ssh_file_client_fsetstat(td->dest_file->handle, &a,
                                                 ssh_file_copy_request_status_done, trailer));
  return SSH_FSM_CONTINUE;
}

SSH_FSM_STEP(fct_close_src) {
  Td td = td_of(thread);
  if (td->cur_loc->handle) ssh_file_client_close(td->cur_loc->handle, nullptr, nullptr);
  td->cur_loc->handle = nullptr;
  SSH_FSM_SET_NEXT(fct_rm_src);
  return SSH_FSM_CONTINUE;
}

SSH_FSM_STEP(fct_rm_src) {
  Td td = begin_request(thread, true, td_of(thread)->cur_loc, fct_close_dest);
  if (!td) return SSH_FSM_SUSPENDED;
  Ctx tc = ctx_of(thread);
  if (!tc->attrs->remove_source || td->skip_remove) return SSH_FSM_CONTINUE;
  SshFSMThread trailer = trailer_new(thread, true, td->cur_loc, report_done<kRmSrc>);
  trailer_sent(trailer, ssh_file_client_remove(src_client(tc), td->src_path,
                                               ssh_file_copy_request_status_done, trailer));
  return SSH_FSM_CONTINUE;
}

SSH_FSM_STEP(fct_close_dest) {
  Td td = begin_request(thread, false, td_of(thread)->dest_file, fct_closedone);
  if (!td) return SSH_FSM_SUSPENDED;
  SSH_DEBUG(4, ("Closing dest file %s...", dest_name(td)));
  SshFileHandle handle = td->dest_file->handle;
  if (!handle) return SSH_FSM_CONTINUE;
  td->dest_file->handle = nullptr;
  SshFSMThread trailer = trailer_new(thread, false, td->dest_file, close_done);
  trailer_sent(trailer, ssh_file_client_close(handle, ssh_file_copy_request_status_done, trailer));
  return SSH_FSM_CONTINUE;
}

SSH_FSM_STEP(fct_closedone) { return SSH_FSM_FINISH; }

SSH_FSM_STEP(fct_mkdir) {
  Td td = begin_request(thread, false, td_of(thread)->dest_file, fct_dir_descent);
  if (!td) return SSH_FSM_SUSPENDED;
  Ctx tc = ctx_of(thread);
  td->dest_existed = is_dir(ssh_file_copy_file_get_attrs(td->dest_file));
  td->request.callbacks.status_cb = mkdir_done;
  SSH_FSM_ASYNC_CALL(td->request.op_handle =
                         ssh_file_client_mkdir(dest_client(tc), dest_name(td), nullptr,
                                               ssh_file_copy_request_status_done, thread));
}

SSH_FSM_STEP(fct_dir_descent) {
  Ctx tc = ctx_of(thread);
  Td td = td_of(thread);
  if (ending(tc)) return SSH_FSM_SUSPENDED;
  Td walker = new_tdata(td->cur_loc, td->basedir, thread);
  walker->position = td->position;
  SSH_FSM_SET_NEXT(tc->attrs->recurse ? fct_chmod_dest_dir : fct_finish_thread);
  return start_child(thread, fct_walk_tree, walker, nullptr);
}

SSH_FSM_STEP(fct_chmod_dest_dir) {
  Td td = begin_request(thread, false, td_of(thread)->dest_file, fct_rm_src_dir);
  if (!td) return SSH_FSM_SUSPENDED;
  Ctx tc = ctx_of(thread);
  const SshFileAttributesStruct* s = ssh_file_copy_file_get_attrs(td->cur_loc);
  SshFileAttributesStruct a{};
  if (s) a = *s;
  a.owner = a.group = nullptr;  // names are never sent
  a.flags &= ~(SSH_FILEXFER_ATTR_SIZE | SSH_FILEXFER_ATTR_UIDGID |
               SSH_FILEXFER_ATTR_PERMISSIONS);
  if (!(td->dest_existed && tc->attrs->preserve_permissions)) {
    a.flags |= SSH_FILEXFER_ATTR_PERMISSIONS;
    a.permissions = tc->attrs->dir_mode;
  }
  SshFSMThread trailer = trailer_new(thread, false, td->dest_file, report_done<kChmodDestDir>);
  trailer_sent(trailer, ssh_file_client_setstat(dest_client(tc), dest_name(td), &a,
                                                ssh_file_copy_request_status_done, trailer));
  return SSH_FSM_CONTINUE;
}

SSH_FSM_STEP(fct_rm_src_dir) {
  Td td = begin_request(thread, true, td_of(thread)->cur_loc, fct_finish_thread);
  if (!td) return SSH_FSM_SUSPENDED;
  Ctx tc = ctx_of(thread);
  if (!tc->attrs->remove_source) return SSH_FSM_FINISH;
  SshFSMThread trailer = trailer_new(thread, true, td->cur_loc, report_done<kRmSrcDir>);
  trailer_sent(trailer, ssh_file_client_rmdir(src_client(tc), td->src_path,
                                              ssh_file_copy_request_status_done, trailer));
  return SSH_FSM_FINISH;
}

// ---- Entry point -------------------------------------------------------------------

SshOperationHandle ssh_file_copy_transfer(SshFileCopyConnection source,
                                          SshADTContainer file_list,
                                          SshFileCopyConnection destination,
                                          const char* dest_path, SshFileCopyTransferAttrs attrs,
                                          SshFileCopyErrorCB ready_cb,
                                          SshFileCopyErrorCB error_cb, void* context) {
  SSH_ASSERT(source && file_list && destination && dest_path && ready_cb && error_cb);
  int files = count_files(file_list);
  SSH_DEBUG(3, ("File list has %d files.", files));
  if (files <= 0) {
    ready_cb(SSH_FC_OK, "No files to transfer.", context);
    return nullptr;
  }
  Ctx tc = static_cast<Ctx>(ssh_xcalloc(1, sizeof(*tc)));
  if (attrs) tc->own_attrs = *attrs;
  apply_defaults(&tc->own_attrs, files);
  if (attrs) copy_defaults(attrs, &tc->own_attrs);
  tc->caller_attrs = attrs;
  tc->attrs = &tc->own_attrs;
  tc->attrs->progress_cb = attrs && attrs->progress_cb ? progress_relay : nullptr;
  tc->attrs->newline_query_cb = attrs && attrs->newline_query_cb ? newline_relay : nullptr;
  tc->attrs->overwrite_cb = nullptr;  // asked through caller_attrs
  tc->attrs->name_changed_cb = nullptr;
  tc->attrs->context = tc;
  tc->source = source;
  tc->file_list = file_list;
  tc->destination = destination;
  tc->dest_loc = ssh_file_copy_file_new();
  ssh_file_copy_file_set_name(tc->dest_loc, ssh_xstrdup(dest_path));
  tc->trail = new SshFcTrailRec();
  tc->caller_ready_cb = ready_cb;
  tc->caller_error_cb = error_cb;
  tc->caller_context = context;
  tc->ready_cb = error_relay;  // not called: end_run reaches the caller's
  tc->error_cb = error_relay;
  tc->context = tc;
  tc->fsm = ssh_fsm_create(tc);
  ssh_fsm_register_debug_names(tc->fsm, kStateNames,
                               static_cast<int>(sizeof(kStateNames) / sizeof(kStateNames[0])));
  ssh_adt_list_sort(file_list);
  Td td = new_tdata(nullptr, nullptr, nullptr);
  td->position = ssh_adt_enumerate_start(file_list);
  tc->main_thread = ssh_fsm_thread_create(tc->fsm, fct_check_src_conn, fct_thread_message_handler,
                                          fct_thread_destructor, td);
  ssh_fsm_set_thread_name(tc->main_thread, "main_thread");
  tc->progress_clock = ssh_time_measure_allocate();
  tc->operation = ssh_operation_register(abort_run, tc);
  return tc->operation;
}

}  // extern "C"
