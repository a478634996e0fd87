// The transfer core: moves one regular file's bytes from an open source
// handle to an open destination handle.  A reader cuts the file into
// requests and reads them with a bounded set of reused buffers, a writer
// writes what arrives as fast as the destination's stream takes it, a
// mangler converts newlines in text transfers, and a hasher with its
// checker drops the blocks whose SHA-1 digests (computed by both servers)
// already agree.  A one-second timer reports progress.
//
// The run's record (transfer_context) must outlive every thread of the
// core: the run ends the thread chain with SSH_FCT_THREAD_FINISH and calls
// ssh_fc_core_free_run_state before it destroys the machine.

#include <string.h>

#include "client/filecopy/sshfc_transferi.h"
#include "client/settings/sshappcommon.h"
#include "platform/pathutil.h"
#include "qsh32/core/sshdebug.h"
#include "qsh32/core/ssheloop.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/util/sshbuffer.h"
#include "qsh32/util/sshregex.h"

#define SSH_DEBUG_MODULE "SshFCTransferCore"

namespace {

// One block of the file; in exactly one queue at a time.
struct CoreRequest {
  SshOperationHandle op_handle;    // read, write or source hash
  uint64_t offset;                 // before src_offset / dest_offset
  uint32_t len;
  SshOperationHandle op_handle_2;  // destination hash
  unsigned char* src_hash;
  size_t src_hash_len;
  unsigned char* dest_hash;
  size_t dest_hash_len;
  SshBuffer buffer;
  SshFSMThread thread;  // continued when a reply comes
  bool rest;            // the rest of a block that a short read left
};

struct HasherData;

struct ReaderData {
  SshFileCopyFile src_file;
  SshFileCopyFile dest_file;
  SshADTContainer req_queue;
  SshADTContainer in_progress_queue;
  bool src_hash_unusable;
  bool dest_hash_unusable;
  uint64_t bytes_read;
  uint64_t bytes_skipped;
  SshFSMThread parent;  // fctr_core_main
  SshFSMThread hasher;  // while block hashing runs
  // The blocks not made into requests yet, [unmade_low, unmade_high): cut
  // at multiples of max_buf_size from offset 0, as if the whole file had
  // been cut at once.  A block is made only when the reader (or the hasher)
  // takes it, so the records in existence are bounded by the buffers and
  // hashes in flight, whatever size the source declares.
  uint64_t unmade_low;
  uint64_t unmade_high;
  bool unmade_from_top;  // after block hashing the highest block comes first
  bool unmade_unhashed;  // block hashing takes no more of them
};

struct WriterData {
  SshFileCopyFile src_file;
  SshFileCopyFile dest_file;
  SshADTContainer req_queue;
  SshADTContainer in_progress_queue;
  uint64_t bytes_written;
  uint64_t bytes_skipped;
  SshFSMThread parent;
  // The reader's count once it has ended: a converted file reports source
  // bytes as read to the end.
  bool reader_ended;
  uint64_t bytes_read;
};

struct ManglerData {
  SshADTContainer req_queue;
  uint64_t read_offset;   // source bytes consumed from the window
  uint64_t write_offset;  // converted bytes handed to the writer
  uint64_t file_len;
  SshBuffer window;
};

// The hasher's record; the checker runs on a copy that names the hasher's.
struct HasherData {
  CoreRequest* current;
  SshFileCopyFile src_file;
  SshFileCopyFile dest_file;
  SshADTContainer req_queue;          // the reader's
  SshADTContainer in_progress_queue;  // the reader's
  SshFSMThread checker;
  uint32_t hashes_in_progress;
  ReaderData* reader;    // whose queues these are
  HasherData* hasher;    // in the checker's copy: the hasher's record
};

struct HashWrap {
  SshFastMemoryAllocator allocator;
  CoreRequest* request;
  bool is_source;
};

struct NewlineQuery;

// fctr_core_main's data: a copy of the file handler's (the pointers in it
// belong to the handler), then the core's own.
struct CoreMainData {
  SshFileCopyTransferThreadStruct copy;  // must stay first
  NewlineQuery* query;                   // open newline question
};

// The answer context of a newline question.  A core that ends while the
// question is open leaves the record behind; the answer then frees it.
struct NewlineQuery {
  SshFSMThread thread;  // NULL once the core has gone
  int side;
};

// ---- Requests and queues ---------------------------------------------------

CoreRequest* request_new(uint64_t offset, uint32_t len) {
  CoreRequest* r = static_cast<CoreRequest*>(ssh_xcalloc(1, sizeof(CoreRequest)));
  r->offset = offset;
  r->len = len;
  return r;
}

// Abandons both pending calls, then frees the buffer and digests.
void request_destroy(void* object, void*) {
  CoreRequest* r = static_cast<CoreRequest*>(object);
  SshOperationHandle h = r->op_handle, h2 = r->op_handle_2;
  r->op_handle = r->op_handle_2 = nullptr;
  ssh_operation_abort(h);
  ssh_operation_abort(h2);
  if (r->buffer) ssh_buffer_free(r->buffer);
  ssh_xfree(r->src_hash);
  ssh_xfree(r->dest_hash);
  ssh_xfree(r);
}

int request_compare(const void* a, const void* b, void*) {
  uint64_t x = static_cast<const CoreRequest*>(a)->offset;
  uint64_t y = static_cast<const CoreRequest*>(b)->offset;
  return x < y ? -1 : x > y ? 1 : 0;
}

SshADTContainer queue_new() {
  return ssh_adt_create_generic(SSH_ADT_LIST, request_compare, request_destroy, nullptr);
}

void queue_destroy(SshADTContainer* queue) {
  if (*queue) ssh_adt_destroy(*queue);
  *queue = nullptr;
}

bool queue_empty(SshADTContainer queue) { return !queue || ssh_adt_num_objects(queue) == 0; }

// The request with the lowest offset, detached (NULL when empty).
CoreRequest* queue_detach_lowest(SshADTContainer queue) {
  CoreRequest* lowest = nullptr;
  for (SshADTHandle h = ssh_adt_enumerate_start(queue); h != SSH_ADT_INVALID;
       h = ssh_adt_enumerate_next(queue, h)) {
    CoreRequest* r = static_cast<CoreRequest*>(ssh_adt_get(queue, h));
    if (!lowest || r->offset < lowest->offset) lowest = r;
  }
  if (lowest) ssh_adt_detach_object(queue, lowest);
  return lowest;
}

void buffer_destroy(void* object, void*) { ssh_buffer_free(static_cast<SshBuffer>(object)); }

// Hands a request's buffer back to the run's free buffers.
void buffer_recycle(SshFileCopyTransferContext tc, CoreRequest* r) {
  if (!r->buffer) return;
  ssh_buffer_clear(r->buffer);
  ssh_adt_insert_to(tc->buf_queue, SSH_ADT_BEGINNING, r->buffer);
  r->buffer = nullptr;
}

// ---- Unmade blocks --------------------------------------------------------

bool unmade_left(const ReaderData* rd) { return rd->unmade_low < rd->unmade_high; }

// Whether block hashing may still take an unmade block.
bool hashable_left(const ReaderData* rd) { return unmade_left(rd) && !rd->unmade_unhashed; }

// The offset and length of the unmade block that comes next: the lowest,
// or after block hashing the highest unless `lowest` is asked for.
uint64_t unmade_next(const ReaderData* rd, uint32_t block, bool lowest, uint32_t* len) {
  uint64_t offset = rd->unmade_low;
  if (rd->unmade_from_top && !lowest)
    offset += (rd->unmade_high - rd->unmade_low - 1) / block * block;
  uint64_t left = rd->unmade_high - offset;
  *len = left < block ? static_cast<uint32_t>(left) : block;
  return offset;
}

// Makes the unmade block that comes next into a request.
CoreRequest* unmade_take(ReaderData* rd, uint32_t block, bool lowest) {
  uint32_t len;
  uint64_t offset = unmade_next(rd, block, lowest, &len);
  if (offset == rd->unmade_low)
    rd->unmade_low += len;
  else
    rd->unmade_high = offset;
  return request_new(offset, len);
}

// The request the reader reads next: the oldest rest of a short read, so
// that rests never pile up; else the unmade block that comes next; else
// the back of the request queue, where block hashing left its blocks.
CoreRequest* take_next_request(ReaderData* rd, uint32_t block) {
  CoreRequest* rest = nullptr;
  for (SshADTHandle h = ssh_adt_enumerate_start(rd->req_queue); h != SSH_ADT_INVALID;
       h = ssh_adt_enumerate_next(rd->req_queue, h)) {
    CoreRequest* r = static_cast<CoreRequest*>(ssh_adt_get(rd->req_queue, h));
    if (r->rest) rest = r;
  }
  if (rest) {
    ssh_adt_detach_object(rd->req_queue, rest);
    return rest;
  }
  if (unmade_left(rd)) return unmade_take(rd, block, false);
  return static_cast<CoreRequest*>(ssh_adt_detach_from(rd->req_queue, SSH_ADT_END));
}

// The request with the lowest offset still to read.
CoreRequest* take_lowest_request(ReaderData* rd, uint32_t block) {
  CoreRequest* lowest = queue_detach_lowest(rd->req_queue);
  if (!unmade_left(rd) || (lowest && lowest->offset < rd->unmade_low)) return lowest;
  if (lowest) ssh_adt_insert_to(rd->req_queue, SSH_ADT_END, lowest);
  return unmade_take(rd, block, true);
}

// ---- Small helpers ---------------------------------------------------------

uint64_t file_size(SshFileCopyFile file) {
  SshFileAttributes a = ssh_file_copy_file_get_attrs(file);
  return a && (a->flags & SSH_FILEXFER_ATTR_SIZE) ? a->size : 0;
}

bool file_has_size(SshFileCopyFile file) {
  SshFileAttributes a = ssh_file_copy_file_get_attrs(file);
  return a && (a->flags & SSH_FILEXFER_ATTR_SIZE);
}

SshFileCopyTransferContext run_of(SshFSMThread thread) {
  return static_cast<SshFileCopyTransferContext>(ssh_fsm_get_gdata(thread));
}

void kill_and_clear(SshFSMThread* thread) {
  SshFSMThread t = *thread;
  *thread = nullptr;
  if (t) ssh_fsm_kill_thread(t);
}

void debug_attrs(const char* what, SshFileCopyFile file) {
  if (!ssh_debug_enabled(SSH_DEBUG_MODULE, 9)) return;
  char text[512] = "";
  SshFileAttributes a = ssh_file_copy_file_get_attrs(file);
  if (a) ssh_file_attributes_render(text, sizeof text, a);
  SSH_DEBUG(9, ("%s attrs: %s", what, text));
}

// The words of a failed read or write, and its copy error code.
struct StatusWords {
  SshFileClientError status;
  SshFileCopyError code;
  const char* read_words;
  const char* write_words;
};

const StatusWords kStatusWords[] = {
    {SSH_FX_EOF, SSH_FC_ERROR, "got EOF reading file", "got EOF writing file"},
    {SSH_FX_NO_SUCH_FILE, SSH_FC_ERROR_NO_SUCH_FILE, "no such file", "no such file"},
    {SSH_FX_PERMISSION_DENIED, SSH_FC_ERROR_PERMISSION_DENIED, "permission denied",
     "permission denied"},
    {SSH_FX_FAILURE, SSH_FC_ERROR_FAILURE, "undefined error", "undefined error"},
    {SSH_FX_BAD_MESSAGE, SSH_FC_ERROR_PROTOCOL_MISMATCH, "protocol error", "protocol error"},
    {SSH_FX_CONNECTION_LOST, SSH_FC_ERROR_CONNECTION_LOST, "connection lost", "connection lost"},
    {SSH_FX_OP_UNSUPPORTED, SSH_FC_ERROR, "unsupported operation", "unsupported operation"},
    {SSH_FX_INVALID_HANDLE, SSH_FC_ERROR_FAILURE, "invalid handle (?)", "invalid handle (?)"},
    {SSH_FX_NO_SUCH_PATH, SSH_FC_ERROR_FAILURE, "no such path", "no such path"},
    {SSH_FX_FILE_ALREADY_EXISTS, SSH_FC_ERROR_FAILURE, "file already exists",
     "file already exists"},
    {SSH_FX_WRITE_PROTECT, SSH_FC_ERROR_FAILURE, "media write protected",
     "media write protected"},
    {SSH_FX_NO_MEDIA, SSH_FC_ERROR_FAILURE, "no media", "no media"},
    {SSH_FX_OUT_OF_MEMORY, SSH_FC_ERROR_FAILURE, "out of memory", "out of memory"},
};

// The report of a failed read (is_read) or write of the file: its code
// and a new text.  Statuses the table lacks (no connection among them) are
// undefined errors.
SshFileCopyError io_error_text(bool is_read, SshFileCopyFile file, SshFileClientError status,
                               const char* error_msg, char** text) {
  const StatusWords* words = &kStatusWords[3];
  for (const StatusWords& w : kStatusWords)
    if (w.status == status) words = &w;
  *text = ssh_file_copy_format(
      "%s (%s): %s %s%s%s", ssh_file_copy_file_get_name(file), is_read ? "src" : "dst",
      is_read ? words->read_words : words->write_words, error_msg ? "(server msg: '" : "",
      error_msg ? error_msg : "", error_msg ? "')" : "");
  SSH_DEBUG(3, ("%s", *text));
  return words->code;
}

// Delivers a report (and frees its text) as the last thing a reply or
// state does: the caller's callback may abort the run and end the core.
void deliver_error(SshFileCopyTransferContext tc, SshFileCopyError code, char* text) {
  tc->error_cb(code, text, tc->context);
  ssh_xfree(text);
}

// ---- Progress --------------------------------------------------------------

void progress_report(SshFileCopyTransferContext tc, int finished) {
  SshFileCopyTransferAttrs attrs = tc->attrs;
  if (!attrs->progress_cb || !tc->writer) return;
  WriterData* w = static_cast<WriterData*>(ssh_fsm_get_tdata(tc->writer));
  uint64_t read = w->reader_ended ? w->bytes_read : w->bytes_written;
  if (tc->reader) read = static_cast<ReaderData*>(ssh_fsm_get_tdata(tc->reader))->bytes_read;
  attrs->progress_cb(tc->source, w->src_file, tc->destination, w->dest_file, read,
                     w->bytes_written, w->bytes_skipped,
                     ssh_time_measure_get_value(tc->progress_clock), finished, attrs->context);
}

void progress_timeout(void* context) {
  SshFileCopyTransferContext tc = static_cast<SshFileCopyTransferContext>(context);
  progress_report(tc, 0);
  ssh_register_timeout(1, 0, progress_timeout, tc);
}

// ---- Thread ends -------------------------------------------------------------

void reader_destructor(SshFSM fsm, void* thread_context) {
  SshFileCopyTransferContext tc = static_cast<SshFileCopyTransferContext>(
      ssh_fsm_get_gdata_fsm(fsm));
  ReaderData* r = static_cast<ReaderData*>(thread_context);
  // The hasher works on this reader's queues: it goes first.
  kill_and_clear(&r->hasher);
  queue_destroy(&r->in_progress_queue);
  queue_destroy(&r->req_queue);
  if (tc->reader && ssh_fsm_get_tdata(tc->reader) == r) tc->reader = nullptr;
  ssh_xfree(r);
}

// The client the writer writes through; NULL once it was destroyed.
SshFileClient writer_client(const WriterData* w) {
  return ssh_file_client_of_handle(ssh_file_copy_file_get_handle(w->dest_file));
}

// The destination's output queue has drained: a writer waiting for it
// writes the next block now, straight from the block's buffer.
void writer_output_drained(void* context) {
  SshFileCopyTransferContext tc = static_cast<SshFileCopyTransferContext>(context);
  if (tc->writer) ssh_fsm_condition_signal(tc->writer_cond);
}

void writer_destructor(SshFSM fsm, void* thread_context) {
  SshFileCopyTransferContext tc = static_cast<SshFileCopyTransferContext>(
      ssh_fsm_get_gdata_fsm(fsm));
  WriterData* w = static_cast<WriterData*>(thread_context);
  if (SshFileClient c = writer_client(w))
    ssh_file_client_set_output_callback(c, 0, nullptr, tc);
  queue_destroy(&w->in_progress_queue);
  queue_destroy(&w->req_queue);
  if (tc->writer && ssh_fsm_get_tdata(tc->writer) == w) tc->writer = nullptr;
  ssh_xfree(w);
}

void mangler_destructor(SshFSM fsm, void* thread_context) {
  SshFileCopyTransferContext tc = static_cast<SshFileCopyTransferContext>(
      ssh_fsm_get_gdata_fsm(fsm));
  ManglerData* m = static_cast<ManglerData*>(thread_context);
  queue_destroy(&m->req_queue);
  ssh_buffer_free(m->window);
  if (tc->mangler && ssh_fsm_get_tdata(tc->mangler) == m) tc->mangler = nullptr;
  ssh_xfree(m);
}

// Abandons the hash calls of every request being hashed; their wraps go
// with the calls' attached destructors.
void hasher_abandon_calls(HasherData* h) {
  for (SshADTHandle a = ssh_adt_enumerate_start(h->in_progress_queue); a != SSH_ADT_INVALID;
       a = ssh_adt_enumerate_next(h->in_progress_queue, a)) {
    CoreRequest* r = static_cast<CoreRequest*>(ssh_adt_get(h->in_progress_queue, a));
    SshOperationHandle h1 = r->op_handle, h2 = r->op_handle_2;
    r->op_handle = r->op_handle_2 = nullptr;
    ssh_operation_abort(h1);
    ssh_operation_abort(h2);
  }
  h->hashes_in_progress = 0;
}

void hasher_destructor(SshFSM fsm, void* thread_context) {
  SshFileCopyTransferContext tc = static_cast<SshFileCopyTransferContext>(
      ssh_fsm_get_gdata_fsm(fsm));
  HasherData* h = static_cast<HasherData*>(thread_context);
  kill_and_clear(&h->checker);
  hasher_abandon_calls(h);
  if (tc->hasher && ssh_fsm_get_tdata(tc->hasher) == h) tc->hasher = nullptr;
  if (h->reader) h->reader->hasher = nullptr;
  ssh_xfree(h);
}

void checker_destructor(SshFSM, void* thread_context) {
  HasherData* c = static_cast<HasherData*>(thread_context);
  if (c->hasher) c->hasher->checker = nullptr;
  ssh_xfree(c);
}

// Ends the file's other threads and the progress timer (fctc_finish, and
// a core main that is killed without it).
void core_stop_threads(SshFileCopyTransferContext tc) {
  kill_and_clear(&tc->reader);
  kill_and_clear(&tc->writer);
  ssh_fc_core_cancel_progress(tc);
  kill_and_clear(&tc->mangler);
}

void core_main_destructor(SshFSM fsm, void* thread_context) {
  CoreMainData* m = static_cast<CoreMainData*>(thread_context);
  SshFileCopyTransferContext tc =
      static_cast<SshFileCopyTransferContext>(ssh_fsm_get_gdata_fsm(fsm));
  if (m->query) m->query->thread = nullptr;
  if (tc->core_main && ssh_fsm_get_tdata(tc->core_main) == m) tc->core_main = nullptr;
  core_stop_threads(tc);
  if (m->copy.parent) {
    SshFileCopyTransferThread h =
        static_cast<SshFileCopyTransferThread>(ssh_fsm_get_tdata(m->copy.parent));
    h->child = nullptr;
  }
  ssh_xfree(m);
}

void core_main_message_handler(SshFSMThread thread, uint32_t message) {
  if (message != SSH_FCT_THREAD_FINISH) return;
  ssh_fsm_set_next(thread, fctc_finish);
  ssh_fsm_continue(thread);
}

void hasher_message_handler(SshFSMThread thread, uint32_t message) {
  if (message != SSH_FCT_THREAD_FINISH)
    ssh_fatal("trcore_hasher_message_handler: invalid message.");
  ssh_fsm_set_next(thread, fctc_hash_cleanup);
  ssh_fsm_continue(thread);
}

void checker_message_handler(SshFSMThread thread, uint32_t message) {
  if (message != SSH_FCT_THREAD_FINISH)
    ssh_fatal("trcore_checker_message_handler: invalid message.");
  ssh_fsm_set_next(thread, fctc_hash_check_finish);
  ssh_fsm_continue(thread);
}

// ---- Text decision and newlines ----------------------------------------------

// Whether the name ends in one of the comma-separated extensions.
bool name_has_ascii_extension(const char* path, const char* extensions) {
  const char* name = path + BaseNameOffset(path);
  SshRegexContext context = ssh_app_get_global_regex_context();
  for (const char* list = extensions; list && *list;) {
    char* item = ssh_app_list_first_item(list);
    size_t len = strlen(item);
    list += len;
    if (*list == ',') list++;
    char* pattern = ssh_file_copy_format("*.%s", item);
    SshRegexMatcher re = ssh_regex_create(context, pattern, SSH_REGEX_SYNTAX_ZSH_FILEGLOB);
    bool match = false;
    if (!re) {
      SSH_DEBUG(2, ("Regex library couldn't parse ASCII extension '%s'", item));
    } else {
      match = ssh_regex_match_cstr(re, name);
      if (!match) SSH_DEBUG(7, ("'%s' didn't match with '%s'.", name, pattern));
      ssh_regex_free(re);
    }
    ssh_xfree(pattern);
    ssh_xfree(item);
    if (match) return true;
  }
  return false;
}

bool newlines_equal(SshFileCopyTransferContext tc) {
  return tc->src_newline && tc->dest_newline && strcmp(tc->src_newline, tc->dest_newline) == 0;
}

// True when the whole-file digests show the files equal.
bool whole_hashes_equal(SshFileCopyTransferThread d) {
  return d->src_hash && d->dest_hash && d->src_hash_len > 0 &&
         d->src_hash_len == d->dest_hash_len &&
         memcmp(d->src_hash, d->dest_hash, d->src_hash_len) == 0;
}

void newline_answer(const char* newline, void* answer_context) {
  NewlineQuery* q = static_cast<NewlineQuery*>(answer_context);
  SshFSMThread thread = q->thread;
  if (!thread) {
    // The core has gone meanwhile.
    ssh_xfree(q);
    return;
  }
  SshFileCopyTransferContext tc = run_of(thread);
  CoreMainData* m = static_cast<CoreMainData*>(ssh_fsm_get_tdata(thread));
  char** slot = q->side == 0 ? &tc->src_newline : &tc->dest_newline;
  ssh_xfree(*slot);
  *slot = ssh_xstrdup(newline ? newline : "");
  m->query = nullptr;
  ssh_xfree(q);
  SSH_ASSERT(ssh_fsm_get_callback_flag(thread));
  ssh_fsm_drop_callback_flag(thread);
  ssh_fsm_continue(thread);
}

// Asks for one side's newline (0 source, 1 destination) and suspends.
SshFSMStepStatus ask_newline(SshFSMThread thread, int side) {
  SshFileCopyTransferContext tc = run_of(thread);
  CoreMainData* m = static_cast<CoreMainData*>(ssh_fsm_get_tdata(thread));
  SSH_DEBUG(4, ("Querying newline convention from user."));
  NewlineQuery* q = static_cast<NewlineQuery*>(ssh_xcalloc(1, sizeof(NewlineQuery)));
  q->thread = thread;
  q->side = side;
  m->query = q;
  SSH_ASSERT(!ssh_fsm_get_callback_flag(thread));
  SSH_FSM_ASYNC_CALL(tc->attrs->newline_query_cb(side, newline_answer, q, tc->attrs->context));
}

// ---- Conversion --------------------------------------------------------------

// Converts what the window holds and hands the output to the writer.
void mangle_window(SshFileCopyTransferContext tc, ManglerData* m) {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(tc->src_newline);
  size_t s_len = strlen(tc->src_newline);
  size_t d_len = strlen(tc->dest_newline);
  SshBuffer out = ssh_xbuffer_allocate();
  const unsigned char* p = ssh_buffer_ptr(m->window);
  size_t len = ssh_buffer_len(m->window);
  size_t i = 0;
  while (len - i >= s_len) {
    if (memcmp(p + i, s, s_len) == 0) {
      ssh_buffer_append(out, reinterpret_cast<const unsigned char*>(tc->dest_newline), d_len);
      i += s_len;
    } else {
      ssh_buffer_append(out, p + i, 1);
      i++;
    }
  }
  ssh_buffer_consume(m->window, i);
  m->read_offset += i;
  size_t rest = ssh_buffer_len(m->window);
  if (m->read_offset + rest >= m->file_len && rest > 0) {
    SSH_DEBUG(6, ("Adding rest of file to write buffer (no room for newline (%ld)).",
                  static_cast<long>(rest)));
    ssh_buffer_append(out, ssh_buffer_ptr(m->window), rest);
    m->read_offset += rest;
    ssh_buffer_clear(m->window);
  }
  WriterData* w = static_cast<WriterData*>(ssh_fsm_get_tdata(tc->writer));
  size_t total = ssh_buffer_len(out);
  uint32_t max = tc->attrs->max_buf_size;
  for (size_t pos = 0; pos < total; pos += max) {
    size_t n = total - pos < max ? total - pos : max;
    CoreRequest* r = request_new(m->write_offset + pos, static_cast<uint32_t>(n));
    r->buffer = static_cast<SshBuffer>(ssh_adt_detach_from(tc->buf_queue, SSH_ADT_END));
    if (!r->buffer) {
      r->buffer = ssh_xbuffer_allocate();
      tc->buffers_allocated++;
    }
    ssh_buffer_append(r->buffer, ssh_buffer_ptr(out) + pos, n);
    ssh_adt_insert_to(w->req_queue, SSH_ADT_END, r);
    ssh_fsm_condition_signal(tc->writer_cond);
  }
  m->write_offset += total;
  SSH_DEBUG(7, ("file_len = %llu, write_offset = %llu, tdata->read_offset = %llu.",
                static_cast<unsigned long long>(m->file_len),
                static_cast<unsigned long long>(m->write_offset),
                static_cast<unsigned long long>(m->read_offset)));
  ssh_buffer_free(out);
}

// ---- Reading ---------------------------------------------------------------------

// A free buffer for the next read, or NULL.  A converted file keeps one
// buffer beyond max_buffers for the lowest block still to read: the
// converter may hold every other buffer while it waits for that block.
SshBuffer take_read_buffer(SshFileCopyTransferContext tc, bool for_lowest) {
  uint32_t limit = tc->attrs->max_buffers + (for_lowest ? 1 : 0);
  if (tc->mangle_this_file) {
    size_t free_count = ssh_adt_num_objects(tc->buf_queue);
    size_t in_use = tc->buffers_allocated - free_count;
    if (in_use >= limit) return nullptr;
  }
  SshBuffer b = static_cast<SshBuffer>(ssh_adt_detach_from(tc->buf_queue, SSH_ADT_END));
  if (b) return b;
  if (tc->buffers_allocated >= limit) return nullptr;
  tc->buffers_allocated++;
  return ssh_xbuffer_allocate();
}

void read_done(SshFileClientError status, const unsigned char* data, size_t len,
               const char* error_msg, const char*, void* context) {
  CoreRequest* r = static_cast<CoreRequest*>(context);
  SshFSMThread thread = r->thread;
  SshFileCopyTransferContext tc = run_of(thread);
  ReaderData* rd = static_cast<ReaderData*>(ssh_fsm_get_tdata(thread));
  r->op_handle = nullptr;
  // An OK reply without data would ask for the same bytes forever.
  if (status == SSH_FX_OK && len == 0) status = SSH_FX_EOF;
  if (status != SSH_FX_OK) {
    char* text;
    SshFileCopyError code = io_error_text(true, rd->src_file, status, error_msg, &text);
    ssh_adt_detach_object(rd->in_progress_queue, r);
    buffer_recycle(tc, r);
    ssh_adt_clear(rd->in_progress_queue);
    request_destroy(r, nullptr);
    ssh_fsm_set_next(thread, fctc_readwrite_error);
    ssh_fsm_continue(thread);
    deliver_error(tc, code, text);
    return;
  }
  if (len > r->len) len = r->len;
  SSH_DEBUG(9, ("Got %ld bytes of data.", static_cast<long>(len)));
  ssh_buffer_append(r->buffer, data, len);
  if (len < r->len) {
    CoreRequest* rest = request_new(r->offset + len, r->len - static_cast<uint32_t>(len));
    rest->rest = true;
    ssh_adt_insert_to(rd->req_queue, SSH_ADT_BEGINNING, rest);
    r->len = static_cast<uint32_t>(len);
    ssh_fsm_condition_signal(tc->reader_cond);
  }
  rd->bytes_read += len;
  ssh_adt_detach_object(rd->in_progress_queue, r);
  if (tc->mangle_this_file && tc->mangler) {
    SSH_DEBUG(9, ("Adding a write request to mangler's request queue."));
    ManglerData* m = static_cast<ManglerData*>(ssh_fsm_get_tdata(tc->mangler));
    ssh_adt_insert_to(m->req_queue, SSH_ADT_BEGINNING, r);
    ssh_fsm_condition_signal(tc->mangler_cond);
  } else {
    SSH_DEBUG(9, ("Adding a write request to writer's request queue."));
    WriterData* w = static_cast<WriterData*>(ssh_fsm_get_tdata(tc->writer));
    ssh_adt_insert_to(w->req_queue, SSH_ADT_BEGINNING, r);
    ssh_fsm_condition_signal(tc->writer_cond);
  }
}

void write_done(SshFileClientError status, const char* error_msg, const char*, void* context) {
  CoreRequest* r = static_cast<CoreRequest*>(context);
  SshFSMThread thread = r->thread;
  SshFileCopyTransferContext tc = run_of(thread);
  WriterData* w = static_cast<WriterData*>(ssh_fsm_get_tdata(thread));
  r->op_handle = nullptr;
  ssh_adt_detach_object(w->in_progress_queue, r);
  if (status != SSH_FX_OK) {
    char* text;
    SshFileCopyError code = io_error_text(false, w->dest_file, status, error_msg, &text);
    buffer_recycle(tc, r);
    ssh_adt_clear(w->in_progress_queue);
    request_destroy(r, nullptr);
    ssh_fsm_set_next(thread, fctc_readwrite_error);
    ssh_fsm_continue(thread);
    deliver_error(tc, code, text);
    return;
  }
  w->bytes_written += r->len;
  buffer_recycle(tc, r);
  ssh_fsm_condition_signal(tc->reader_cond);
  ssh_fsm_condition_signal(tc->writer_cond);
  request_destroy(r, nullptr);
}

// ---- Block hashing ---------------------------------------------------------------

void hash_wrap_free(void* context) {
  HashWrap* wrap = static_cast<HashWrap*>(context);
  ssh_fastalloc_free(wrap->allocator, wrap);
}

void hash_done(SshFileClientError status, const unsigned char* digest, size_t len,
               const char* error_msg, const char*, void* context) {
  HashWrap* wrap = static_cast<HashWrap*>(context);
  CoreRequest* r = wrap->request;
  bool is_source = wrap->is_source;
  hash_wrap_free(wrap);
  if (is_source)
    r->op_handle = nullptr;
  else
    r->op_handle_2 = nullptr;
  SshFSMThread hasher = r->thread;
  SshFileCopyTransferContext tc = run_of(hasher);
  HasherData* h = static_cast<HasherData*>(ssh_fsm_get_tdata(hasher));
  const char* side = is_source ? "source" : "dest";
  if (status != SSH_FX_OK || len == 0) {
    if (status == SSH_FX_OK)
      SSH_DEBUG(4, ("Server returned zero length hash (%s). Ignoring.", side));
    else
      SSH_DEBUG(4, ("Server (%s) returned error %d, error_msg: %s", side,
                    static_cast<int>(status), error_msg ? error_msg : "(empty)"));
    ssh_fsm_set_next(hasher, fctc_hash_cleanup);
    ssh_fsm_continue(hasher);
    return;
  }
  unsigned char** slot = is_source ? &r->src_hash : &r->dest_hash;
  ssh_xfree(*slot);
  *slot = static_cast<unsigned char*>(ssh_xmemdup(digest, len));
  (is_source ? r->src_hash_len : r->dest_hash_len) = len;
  if (!r->src_hash || !r->dest_hash) return;
  h->hashes_in_progress--;
  ssh_adt_detach_object(h->in_progress_queue, r);
  ssh_adt_insert_to(tc->check_queue, SSH_ADT_BEGINNING, r);
  ssh_fsm_condition_broadcast(tc->hashes_ready);
  SSH_DEBUG(8, ("Hashes in progress: %d.", static_cast<int>(h->hashes_in_progress)));
}

// Starts one side's digest of the hasher's current block.
void hash_block(SshFSMThread thread, bool is_source) {
  SshFileCopyTransferContext tc = run_of(thread);
  HasherData* h = static_cast<HasherData*>(ssh_fsm_get_tdata(thread));
  CoreRequest* r = h->current;
  HashWrap* wrap = static_cast<HashWrap*>(ssh_fastalloc_alloc(tc->allocator));
  wrap->allocator = tc->allocator;
  wrap->request = r;
  wrap->is_source = is_source;
  SshFileCopyFile file = is_source ? h->src_file : h->dest_file;
  uint64_t offset = r->offset + (is_source ? tc->attrs->src_offset : tc->attrs->dest_offset);
  SshOperationHandle op = ssh_file_client_hash(ssh_file_copy_file_get_handle(file), offset,
                                               r->len, "sha1", hash_done, wrap);
  ssh_operation_attach_destructor(op, hash_wrap_free, wrap);
  (is_source ? r->op_handle : r->op_handle_2) = op;
}

void move_all(SshADTContainer from, SshADTContainer to) {
  while (void* r = ssh_adt_detach_from(from, SSH_ADT_BEGINNING))
    ssh_adt_insert_to(to, SSH_ADT_END, r);
}

// The checker found block `bad` different: it and every block at or above
// it are copied without further comparison.
void discard_hashes_from(SshFileCopyTransferContext tc, HasherData* h, CoreRequest* bad) {
  SSH_DEBUG(5, ("Discarding hashes after offset %ld.", static_cast<long>(bad->offset)));
  ssh_adt_insert_to(tc->done_queue, SSH_ADT_END, bad);
  while (void* object = ssh_adt_detach_from(h->in_progress_queue, SSH_ADT_BEGINNING)) {
    CoreRequest* r = static_cast<CoreRequest*>(object);
    SshOperationHandle h1 = r->op_handle, h2 = r->op_handle_2;
    r->op_handle = r->op_handle_2 = nullptr;
    ssh_operation_abort(h1);
    ssh_operation_abort(h2);
    ssh_adt_insert_to(tc->done_queue, SSH_ADT_END, r);
  }
  h->hashes_in_progress = 0;
  SshADTHandle a = ssh_adt_enumerate_start(h->req_queue);
  while (a != SSH_ADT_INVALID) {
    SshADTHandle next = ssh_adt_enumerate_next(h->req_queue, a);
    CoreRequest* r = static_cast<CoreRequest*>(ssh_adt_get(h->req_queue, a));
    if (r->offset >= bad->offset) {
      ssh_adt_detach(h->req_queue, a);
      ssh_adt_insert_to(tc->done_queue, SSH_ADT_END, r);
    }
    a = next;
  }
  // The unmade blocks lie above every block made so far.
  h->reader->unmade_unhashed = true;
  ssh_fsm_condition_broadcast(tc->hashes_ready);
}

// Counts an equal block as read, written and skipped without moving it.
void skip_equal_block(SshFileCopyTransferContext tc, HasherData* h, CoreRequest* r) {
  SSH_DEBUG(7, ("req block hashes matched (offset: %llu, bytes: %ld). Removing from queues.",
                static_cast<unsigned long long>(r->offset), static_cast<long>(r->len)));
  h->reader->bytes_read += r->len;
  h->reader->bytes_skipped += r->len;
  if (tc->writer) {
    WriterData* w = static_cast<WriterData*>(ssh_fsm_get_tdata(tc->writer));
    w->bytes_written += r->len;
    w->bytes_skipped += r->len;
  }
  request_destroy(r, nullptr);
}

}  // namespace

// ---- States of fctr_core_main ----------------------------------------------------

SSH_FSM_STEP(fctc_start_transfer) {
  SshFileCopyTransferContext tc = static_cast<SshFileCopyTransferContext>(fsm_context);
  CoreMainData* m = static_cast<CoreMainData*>(thread_context);
  SshFileCopyTransferAttrs attrs = tc->attrs;
  SshFileCopyFile src = m->copy.cur_loc;
  tc->mangle_this_file = false;
  if (!file_has_size(src)) {
    // Without a size the file cannot be cut into blocks; copying nothing
    // would pass for success.
    SshFileCopyTransferThread h =
        static_cast<SshFileCopyTransferThread>(ssh_fsm_get_tdata(m->copy.parent));
    h->skip_remove = true;
    deliver_error(tc, SSH_FC_ERROR,
                  ssh_file_copy_format("%s (src): file size unknown, file not copied.",
                                       ssh_file_copy_file_get_name(src)));
    return SSH_FSM_FINISH;
  }
  uint32_t mode = attrs->transfer_mode;
  if ((mode & (SSH_FC_TRANSFER_MODE_ALL_TEXT | SSH_FC_TRANSFER_MODE_BY_EXTENSION)) &&
      !newlines_equal(tc)) {
    if (mode & SSH_FC_TRANSFER_MODE_BY_EXTENSION)
      tc->mangle_this_file =
          name_has_ascii_extension(ssh_file_copy_file_get_name(src), attrs->ascii_extensions);
    else
      tc->mangle_this_file = true;
  }
  if (attrs->checksum && !tc->mangle_this_file) {
    if (whole_hashes_equal(&m->copy)) {
      SSH_DEBUG(4, ("Hashes are equal. Transfer not needed."));
      uint64_t size = file_size(src);
      if (attrs->progress_cb)
        attrs->progress_cb(tc->source, src, tc->destination, m->copy.dest_file, size, size, size,
                           1, 1, attrs->context);
      return SSH_FSM_FINISH;
    }
    SSH_DEBUG(4, ("Hash not done, hashes differ, or there was an error. "
                  "Transfer will happen normally."));
  }
  SSH_FSM_SET_NEXT(fctc_start_transfer_finalize);
  if (!tc->mangle_this_file || (tc->src_newline && tc->dest_newline)) return SSH_FSM_CONTINUE;
  if (mode & SSH_FC_TRANSFER_MODE_NL_CONV_ASK) {
    SSH_FSM_SET_NEXT(fctc_get_source_newline);
    return SSH_FSM_CONTINUE;
  }
  const char* missing = !tc->src_newline && !tc->dest_newline ? "source and destination"
                        : !tc->src_newline                  ? "source"
                                                            : "destination";
  tc->mangle_this_file = false;
  deliver_error(tc, SSH_FC_ERROR,
                ssh_file_copy_format("%s (src): Failed to get %s newline convention, consult "
                                     "software manual on how to set it manually. File will NOT "
                                     "be converted.",
                                     ssh_file_copy_file_get_name(src), missing));
  return SSH_FSM_CONTINUE;
}

SSH_FSM_STEP(fctc_get_source_newline) {
  SshFileCopyTransferContext tc = static_cast<SshFileCopyTransferContext>(fsm_context);
  SSH_FSM_SET_NEXT(fctc_get_dest_newline);
  if (tc->src_newline) return SSH_FSM_CONTINUE;
  return ask_newline(thread, 0);
}

SSH_FSM_STEP(fctc_get_dest_newline) {
  SshFileCopyTransferContext tc = static_cast<SshFileCopyTransferContext>(fsm_context);
  SSH_FSM_SET_NEXT(fctc_start_transfer_finalize);
  if (tc->dest_newline) return SSH_FSM_CONTINUE;
  return ask_newline(thread, 1);
}

SSH_FSM_STEP(fctc_start_transfer_finalize) {
  SshFileCopyTransferContext tc = static_cast<SshFileCopyTransferContext>(fsm_context);
  CoreMainData* m = static_cast<CoreMainData*>(thread_context);
  SshFileCopyTransferAttrs attrs = tc->attrs;
  SshFileCopyFile src = m->copy.cur_loc, dest = m->copy.dest_file;
  // Conversion needs two different texts and a source newline to look for.
  if (tc->mangle_this_file &&
      (newlines_equal(tc) || !tc->src_newline || !tc->dest_newline || !*tc->src_newline))
    tc->mangle_this_file = false;
  if (!tc->reader_cond) tc->reader_cond = ssh_fsm_condition_create(fsm);
  if (!tc->writer_cond) tc->writer_cond = ssh_fsm_condition_create(fsm);
  if (!tc->buf_queue)
    tc->buf_queue = ssh_adt_create_generic(SSH_ADT_LIST, nullptr, buffer_destroy, nullptr);
  SSH_DEBUG(4, ("Starting transfer for file %s, destination %s",
                ssh_file_copy_file_get_name(src), ssh_file_copy_file_get_name(dest)));

  ReaderData* rd = static_cast<ReaderData*>(ssh_xcalloc(1, sizeof(ReaderData)));
  rd->src_file = src;
  rd->dest_file = dest;
  rd->req_queue = queue_new();
  rd->in_progress_queue = queue_new();
  rd->src_hash_unusable = m->copy.src_hash_unusable;
  rd->dest_hash_unusable = m->copy.dest_hash_unusable;
  rd->parent = thread;
  tc->reader = ssh_fsm_thread_create(fsm, fctc_shred, nullptr, reader_destructor, rd);
  ssh_fsm_set_thread_name(tc->reader, "fctr_core_reader");

  WriterData* w = static_cast<WriterData*>(ssh_xcalloc(1, sizeof(WriterData)));
  w->src_file = src;
  w->dest_file = dest;
  w->req_queue = queue_new();
  w->in_progress_queue = queue_new();
  w->parent = thread;
  tc->writer = ssh_fsm_thread_create(fsm, fctc_write_out, nullptr, writer_destructor, w);
  ssh_fsm_set_thread_name(tc->writer, "fctr_core_writer");
  if (SshFileClient c = writer_client(w))
    ssh_file_client_set_output_callback(c, 0, writer_output_drained, tc);

  if (tc->mangle_this_file) {
    SSH_DEBUG(4, ("File '%s' will be mangled.", ssh_file_copy_file_get_name(src)));
    if (!tc->mangler_cond) tc->mangler_cond = ssh_fsm_condition_create(fsm);
    ManglerData* md = static_cast<ManglerData*>(ssh_xcalloc(1, sizeof(ManglerData)));
    md->req_queue = queue_new();
    md->file_len = file_size(src);
    md->window = ssh_xbuffer_allocate();
    tc->mangler = ssh_fsm_thread_create(fsm, fctc_mangle, nullptr, mangler_destructor, md);
  }
  if (attrs->progress_cb) {
    ssh_time_measure_reset(tc->progress_clock);
    ssh_time_measure_start(tc->progress_clock);
    ssh_register_timeout(1, 0, progress_timeout, tc);
  }
  // The core's own threads are no transfer threads: they are reached
  // through the run's record, never through `child`.
  SSH_FSM_SET_NEXT(fctc_finish_finalize);
  return ssh_fsm_wait_thread(thread, tc->writer);
}

// ---- Reader ------------------------------------------------------------------------

SSH_FSM_STEP(fctc_shred) {
  SshFileCopyTransferContext tc = static_cast<SshFileCopyTransferContext>(fsm_context);
  ReaderData* rd = static_cast<ReaderData*>(thread_context);
  SshFileCopyTransferAttrs attrs = tc->attrs;
  SSH_ASSERT(attrs->max_buf_size != 0);
  debug_attrs("src", rd->src_file);
  debug_attrs("dst", rd->dest_file);
  uint64_t size = file_size(rd->src_file);
  // The blocks are made as they are read (unmade_take).
  rd->unmade_low = 0;
  rd->unmade_high = size;
  uint64_t count = size / attrs->max_buf_size + (size % attrs->max_buf_size != 0);
  SSH_DEBUG(6, ("File was shredded to %llu buffers of size %ld (or less)",
                static_cast<unsigned long long>(count), static_cast<long>(attrs->max_buf_size)));
  SSH_FSM_SET_NEXT(fctc_read_in);
  if (!attrs->incremental_checksum || tc->mangle_this_file || size == 0 ||
      file_size(rd->dest_file) == 0 || rd->src_hash_unusable || rd->dest_hash_unusable)
    return SSH_FSM_CONTINUE;
  HasherData* h = static_cast<HasherData*>(ssh_xcalloc(1, sizeof(HasherData)));
  h->src_file = rd->src_file;
  h->dest_file = rd->dest_file;
  h->req_queue = rd->req_queue;
  h->in_progress_queue = rd->in_progress_queue;
  h->reader = rd;
  rd->hasher = ssh_fsm_thread_create(fsm, fctc_hash_init, hasher_message_handler,
                                     hasher_destructor, h);
  tc->hasher = rd->hasher;
  return ssh_fsm_wait_thread(thread, rd->hasher);
}

SSH_FSM_STEP(fctc_read_in) {
  SshFileCopyTransferContext tc = static_cast<SshFileCopyTransferContext>(fsm_context);
  ReaderData* rd = static_cast<ReaderData*>(thread_context);
  WriterData* w = tc->writer ? static_cast<WriterData*>(ssh_fsm_get_tdata(tc->writer)) : nullptr;
  bool nothing_to_read = queue_empty(rd->req_queue) && !unmade_left(rd);
  if (nothing_to_read && queue_empty(rd->in_progress_queue) &&
      (!w || (queue_empty(w->req_queue) && queue_empty(w->in_progress_queue)))) {
    if (w) {
      w->reader_ended = true;
      w->bytes_read = rd->bytes_read;
    }
    ssh_fsm_condition_signal(tc->writer_cond);
    tc->reader = nullptr;
    return SSH_FSM_FINISH;
  }
  if (nothing_to_read) {
    SSH_DEBUG(9, ("No more requests at this time."));
    return ssh_fsm_condition_wait(thread, tc->reader_cond);
  }
  // A request is taken (and an unmade block made) only once a buffer is
  // there for it.
  uint32_t block = tc->attrs->max_buf_size;
  SshBuffer buffer = take_read_buffer(tc, false);
  bool lowest = false;
  if (!buffer && tc->mangle_this_file) {
    // The converter may wait for the lowest block: that one may take the
    // buffer kept in reserve.
    buffer = take_read_buffer(tc, true);
    lowest = buffer != nullptr;
  }
  if (!buffer) return ssh_fsm_condition_wait(thread, tc->reader_cond);
  CoreRequest* r = lowest ? take_lowest_request(rd, block) : take_next_request(rd, block);
  r->buffer = buffer;
  r->thread = thread;
  ssh_adt_insert_to(rd->in_progress_queue, SSH_ADT_BEGINNING, r);
  SSH_DEBUG(9, ("Reading %ld bytes from offset %llu.", static_cast<long>(r->len),
                static_cast<unsigned long long>(r->offset)));
  r->op_handle = ssh_file_client_read(ssh_file_copy_file_get_handle(rd->src_file),
                                      r->offset + tc->attrs->src_offset, r->len, read_done, r);
  return SSH_FSM_CONTINUE;
}

// ---- Writer ------------------------------------------------------------------------

SSH_FSM_STEP(fctc_write_out) {
  SshFileCopyTransferContext tc = static_cast<SshFileCopyTransferContext>(fsm_context);
  WriterData* w = static_cast<WriterData*>(thread_context);
  if (!tc->reader && !tc->mangler && queue_empty(w->req_queue) &&
      queue_empty(w->in_progress_queue)) {
    if (tc->attrs->progress_cb) {
      ssh_fc_core_cancel_progress(tc);
      ssh_time_measure_stop(tc->progress_clock);
      progress_report(tc, 1);
    }
    SshFileAttributes a = ssh_file_copy_file_get_attrs(w->dest_file);
    if (!a) {
      a = ssh_file_attributes_allocate();
      ssh_file_copy_file_set_attrs(w->dest_file, a);
    }
    a->flags |= SSH_FILEXFER_ATTR_SIZE;
    a->size = w->bytes_written;
    SSH_DEBUG(5, ("Writer finished."));
    tc->writer = nullptr;
    SSH_FSM_SET_NEXT(fctc_finish);
    return SSH_FSM_CONTINUE;
  }
  if (queue_empty(w->req_queue)) {
    SSH_DEBUG(9, ("No more requests at this time."));
    return ssh_fsm_condition_wait(thread, tc->writer_cond);
  }
  // Paced on the stream: while earlier writes still wait in the client's
  // output queue, the next one waits here, so that it goes out straight
  // from its buffer instead of being copied into the queue.  The queue's
  // callback, or the completion of a write of ours, wakes the writer.
  if (!queue_empty(w->in_progress_queue) && ssh_file_client_output_full(writer_client(w))) {
    SSH_DEBUG(9, ("Waiting for the stream to take the writes queued."));
    return ssh_fsm_condition_wait(thread, tc->writer_cond);
  }
  CoreRequest* r = static_cast<CoreRequest*>(ssh_adt_detach_from(w->req_queue, SSH_ADT_END));
  r->thread = thread;
  ssh_adt_insert_to(w->in_progress_queue, SSH_ADT_BEGINNING, r);
  SSH_DEBUG(9, ("Writing %ld bytes to offset %llu.", static_cast<long>(r->len),
                static_cast<unsigned long long>(r->offset)));
  r->op_handle = ssh_file_client_write(ssh_file_copy_file_get_handle(w->dest_file),
                                       r->offset + tc->attrs->dest_offset,
                                       ssh_buffer_ptr(r->buffer), ssh_buffer_len(r->buffer),
                                       write_done, r);
  return SSH_FSM_CONTINUE;
}

// ---- Ends ----------------------------------------------------------------------------

SSH_FSM_STEP(fctc_readwrite_error) {
  SshFileCopyTransferContext tc = static_cast<SshFileCopyTransferContext>(fsm_context);
  SshFSMThread core_main = tc->writer == thread
                               ? static_cast<WriterData*>(thread_context)->parent
                               : static_cast<ReaderData*>(thread_context)->parent;
  CoreMainData* m = static_cast<CoreMainData*>(ssh_fsm_get_tdata(core_main));
  if (m->copy.parent) {
    SshFileCopyTransferThread h =
        static_cast<SshFileCopyTransferThread>(ssh_fsm_get_tdata(m->copy.parent));
    h->skip_remove = true;
    SSH_DEBUG(4, ("Source file should not be removed, because there was an error writing the "
                  "whole file."));
  }
  SSH_FSM_SET_NEXT(fctc_finish);
  return SSH_FSM_CONTINUE;
}

SSH_FSM_STEP(fctc_finish) {
  SshFileCopyTransferContext tc = static_cast<SshFileCopyTransferContext>(fsm_context);
  if (tc->reader == thread) tc->reader = nullptr;
  if (tc->writer == thread) tc->writer = nullptr;
  if (tc->mangler == thread) tc->mangler = nullptr;
  core_stop_threads(tc);
  SSH_FSM_SET_NEXT(fctc_finish_finalize);
  if (tc->hasher) {
    ssh_fsm_throw(thread, tc->hasher, SSH_FCT_THREAD_FINISH);
    return ssh_fsm_wait_thread(thread, tc->hasher);
  }
  return SSH_FSM_CONTINUE;
}

SSH_FSM_STEP(fctc_finish_finalize) {
  SshFileCopyTransferContext tc = static_cast<SshFileCopyTransferContext>(fsm_context);
  tc->hasher = nullptr;
  return SSH_FSM_FINISH;
}

// ---- Mangler -------------------------------------------------------------------------

SSH_FSM_STEP(fctc_mangle) {
  SshFileCopyTransferContext tc = static_cast<SshFileCopyTransferContext>(fsm_context);
  ManglerData* m = static_cast<ManglerData*>(thread_context);
  if (queue_empty(m->req_queue)) {
    if (m->file_len == 0) {
      SSH_DEBUG(5, ("Nothing to mangle, finishing mangler."));
      tc->mangler = nullptr;
      ssh_fsm_condition_signal(tc->writer_cond);
      return SSH_FSM_FINISH;
    }
    return ssh_fsm_condition_wait(thread, tc->mangler_cond);
  }
  ssh_adt_list_sort(m->req_queue);
  bool appended = false;
  for (;;) {
    SshADTHandle front = ssh_adt_get_handle_to_location(m->req_queue, SSH_ADT_BEGINNING);
    if (front == SSH_ADT_INVALID) break;
    CoreRequest* r = static_cast<CoreRequest*>(ssh_adt_get(m->req_queue, front));
    if (r->offset != m->read_offset + ssh_buffer_len(m->window)) break;
    SSH_DEBUG(9, ("Adding buffer contents to mangling window."));
    ssh_adt_detach(m->req_queue, front);
    ssh_buffer_append(m->window, ssh_buffer_ptr(r->buffer), ssh_buffer_len(r->buffer));
    buffer_recycle(tc, r);
    request_destroy(r, nullptr);
    appended = true;
  }
  if (!appended) {
    SSH_DEBUG(9, ("Waiting for more requests."));
    return ssh_fsm_condition_wait(thread, tc->mangler_cond);
  }
  // The buffers given back may be what the reader waits for.
  ssh_fsm_condition_signal(tc->reader_cond);
  mangle_window(tc, m);
  if (m->read_offset >= m->file_len) {
    tc->mangler = nullptr;
    ssh_fsm_condition_signal(tc->writer_cond);
    return SSH_FSM_FINISH;
  }
  return SSH_FSM_CONTINUE;
}

// ---- Hasher and checker ----------------------------------------------------------------

SSH_FSM_STEP(fctc_hash_init) {
  SshFileCopyTransferContext tc = static_cast<SshFileCopyTransferContext>(fsm_context);
  HasherData* h = static_cast<HasherData*>(thread_context);
  if (!tc->check_queue) tc->check_queue = queue_new();
  if (!tc->done_queue) tc->done_queue = queue_new();
  ssh_adt_clear(tc->check_queue);
  ssh_adt_clear(tc->done_queue);
  if (!tc->allocator) {
    uint32_t hashes = tc->attrs->max_concurrent_hashes ? tc->attrs->max_concurrent_hashes : 1;
    tc->allocator = ssh_fastalloc_initialize(sizeof(HashWrap), 2 * static_cast<size_t>(hashes));
  }
  if (!tc->hashes_ready) tc->hashes_ready = ssh_fsm_condition_create(fsm);
  HasherData* c = static_cast<HasherData*>(ssh_xmemdup(h, sizeof(HasherData)));
  c->hasher = h;
  c->checker = nullptr;
  h->checker =
      ssh_fsm_thread_create(fsm, fctc_hash_check, checker_message_handler, checker_destructor, c);
  SSH_FSM_SET_NEXT(fctc_hash_next);
  return SSH_FSM_CONTINUE;
}

SSH_FSM_STEP(fctc_hash_next) {
  SshFileCopyTransferContext tc = static_cast<SshFileCopyTransferContext>(fsm_context);
  HasherData* h = static_cast<HasherData*>(thread_context);
  uint32_t limit = tc->attrs->max_concurrent_hashes ? tc->attrs->max_concurrent_hashes : 1;
  if (h->hashes_in_progress >= limit) {
    SSH_DEBUG(8, ("Too many concurrent hashes, waiting."));
    return ssh_fsm_condition_wait(thread, tc->hashes_ready);
  }
  if (queue_empty(h->req_queue) && !hashable_left(h->reader)) {
    SSH_FSM_SET_NEXT(fctc_hash_finish);
    if (h->checker) return ssh_fsm_wait_thread(thread, h->checker);
    return SSH_FSM_CONTINUE;
  }
  uint64_t dest_size = file_size(h->dest_file);
  CoreRequest* r;
  if (!queue_empty(h->req_queue)) {
    r = static_cast<CoreRequest*>(ssh_adt_detach_from(h->req_queue, SSH_ADT_END));
    if (r->offset + r->len > dest_size) {
      ssh_adt_insert_to(tc->done_queue, SSH_ADT_END, r);
      return SSH_FSM_CONTINUE;
    }
  } else {
    // Unmade blocks come in ascending order: once one reaches beyond the
    // destination's end, so do all the others, which stay unmade.
    uint32_t len;
    uint64_t offset = unmade_next(h->reader, tc->attrs->max_buf_size, true, &len);
    if (offset + len > dest_size) {
      h->reader->unmade_unhashed = true;
      return SSH_FSM_CONTINUE;
    }
    r = unmade_take(h->reader, tc->attrs->max_buf_size, true);
  }
  h->hashes_in_progress++;
  SSH_DEBUG(8, ("Hashes in progress: %d.", static_cast<int>(h->hashes_in_progress)));
  r->thread = thread;
  ssh_adt_insert_to(h->in_progress_queue, SSH_ADT_BEGINNING, r);
  h->current = r;
  SSH_FSM_SET_NEXT(fctc_hash_src);
  return SSH_FSM_CONTINUE;
}

SSH_FSM_STEP(fctc_hash_src) {
  hash_block(thread, true);
  SSH_FSM_SET_NEXT(fctc_hash_dest);
  return SSH_FSM_CONTINUE;
}

SSH_FSM_STEP(fctc_hash_dest) {
  hash_block(thread, false);
  static_cast<HasherData*>(thread_context)->current = nullptr;
  SSH_FSM_SET_NEXT(fctc_hash_next);
  return SSH_FSM_YIELD;
}

SSH_FSM_STEP(fctc_hash_cleanup) {
  HasherData* h = static_cast<HasherData*>(thread_context);
  hasher_abandon_calls(h);
  SSH_FSM_SET_NEXT(fctc_hash_finish);
  if (!h->checker) return SSH_FSM_CONTINUE;
  ssh_fsm_throw(thread, h->checker, SSH_FCT_THREAD_FINISH);
  return ssh_fsm_wait_thread(thread, h->checker);
}

SSH_FSM_STEP(fctc_hash_finish) {
  SshFileCopyTransferContext tc = static_cast<SshFileCopyTransferContext>(fsm_context);
  HasherData* h = static_cast<HasherData*>(thread_context);
  hasher_abandon_calls(h);
  move_all(h->in_progress_queue, h->req_queue);
  move_all(tc->check_queue, h->req_queue);
  move_all(tc->done_queue, h->req_queue);
  ssh_adt_list_sort(h->req_queue);
  // The sorted queue is read from its back, the highest block first; the
  // unmade blocks lie above it.
  h->reader->unmade_from_top = true;
  tc->hasher = nullptr;
  h->reader->hasher = nullptr;
  h->reader = nullptr;
  return SSH_FSM_FINISH;
}

SSH_FSM_STEP(fctc_hash_check) {
  SshFileCopyTransferContext tc = static_cast<SshFileCopyTransferContext>(fsm_context);
  HasherData* h = static_cast<HasherData*>(thread_context)->hasher;
  if (queue_empty(h->req_queue) && !hashable_left(h->reader) && queue_empty(h->in_progress_queue) &&
      queue_empty(tc->check_queue)) {
    SSH_FSM_SET_NEXT(fctc_hash_check_finish);
    return SSH_FSM_CONTINUE;
  }
  if (queue_empty(tc->check_queue)) return ssh_fsm_condition_wait(thread, tc->hashes_ready);
  CoreRequest* r =
      static_cast<CoreRequest*>(ssh_adt_detach_from(tc->check_queue, SSH_ADT_BEGINNING));
  if (r->src_hash_len == r->dest_hash_len &&
      memcmp(r->src_hash, r->dest_hash, r->src_hash_len) == 0) {
    skip_equal_block(tc, h, r);
  } else {
    SSH_DEBUG(5, ("Hashes found (offset: %llu, len: %ld), but they don't match.",
                  static_cast<unsigned long long>(r->offset), static_cast<long>(r->len)));
    SSH_DEBUG_HEXDUMP(9, ("source:"), r->src_hash, r->src_hash_len);
    SSH_DEBUG_HEXDUMP(9, ("destination:"), r->dest_hash, r->dest_hash_len);
    discard_hashes_from(tc, h, r);
  }
  return SSH_FSM_YIELD;
}

SSH_FSM_STEP(fctc_hash_check_finish) {
  HasherData* c = static_cast<HasherData*>(thread_context);
  if (c->hasher) c->hasher->checker = nullptr;
  c->hasher = nullptr;
  return SSH_FSM_FINISH;
}

// ---- Entry points --------------------------------------------------------------------

SshFSMThread ssh_fc_core_create(SshFSMThread file_handler) {
  SshFileCopyTransferThread h =
      static_cast<SshFileCopyTransferThread>(ssh_fsm_get_tdata(file_handler));
  CoreMainData* m = static_cast<CoreMainData*>(ssh_xcalloc(1, sizeof(CoreMainData)));
  m->copy = *h;
  m->copy.request.op_handle = nullptr;
  m->copy.parent = file_handler;
  m->copy.child = nullptr;
  m->copy.owns_cur_loc = false;
  SshFSMThread t = ssh_fsm_thread_create(ssh_fsm_get_fsm(file_handler), fctc_start_transfer,
                                         core_main_message_handler, core_main_destructor, m);
  ssh_fsm_set_thread_name(t, "fctr_core_main");
  static_cast<SshFileCopyTransferContext>(ssh_fsm_get_gdata(file_handler))->core_main = t;
  h->child = t;
  return t;
}

void ssh_fc_core_cancel_progress(SshFileCopyTransferContext tc) {
  ssh_cancel_timeouts(progress_timeout, tc);
}

void ssh_fc_core_free_run_state(SshFileCopyTransferContext tc) {
  // Threads still present (a run destroyed in the middle of a file) go
  // first: their requests hold buffers and hash wraps.
  kill_and_clear(&tc->core_main);
  kill_and_clear(&tc->hasher);
  core_stop_threads(tc);
  queue_destroy(&tc->check_queue);
  queue_destroy(&tc->done_queue);
  if (tc->buf_queue) ssh_adt_destroy(tc->buf_queue);
  tc->buf_queue = nullptr;
  if (tc->allocator) ssh_fastalloc_uninitialize(tc->allocator);
  tc->allocator = nullptr;
  // The machine owns the conditions and frees them with itself.
  tc->reader_cond = tc->writer_cond = tc->mangler_cond = tc->hashes_ready = nullptr;
}
