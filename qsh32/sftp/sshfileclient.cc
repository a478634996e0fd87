// The SFTP client: turns calls into version 3 requests on the stream,
// matches replies to requests by id and completes each request once, from
// the event loop.  A request record lives until its completion has run (or
// it was aborted) and every reply it waits for has come; records survive
// the client, so that destroying it never leaves a completion pointing at
// freed memory.
#include "qsh32/sftp/sshfileclient.h"

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "qsh32/core/sshdebug.h"
#include "qsh32/core/ssheloop.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/core/sshreentry.h"
#include "qsh32/sftp/sshfilexfer_wire.h"
#include "qsh32/util/sshencode.h"

#define SSH_DEBUG_MODULE "SshFileClient"

namespace {

// Replies larger than this break the connection (servers send at most
// 256 KiB).
constexpr size_t kMaxReply = 1024 * 1024;
constexpr size_t kReadChunk = 64 * 1024;

enum class Kind { kStatus, kHandle, kData, kName, kAttrs, kFetch };

// One directory entry waiting to be handed out.
struct Entry {
  std::string name;
  std::string long_name;
  SshFileAttributesStruct attrs;  // carries no names (version 3 has none)
};

union Callback {
  SshFileStatusCB status;
  SshFileHandleCB handle;
  SshFileDataCB data;
  SshFileNameCB name;
  SshFileAttributeCB attrs;
};

struct Request;

}  // namespace

struct SshFileHandleRec {
  SshFileClient client = nullptr;  // cleared when the client goes
  std::string wire;                // the server's handle
  int refs = 1;                    // the caller's, plus one per request
  bool closed = false;
  // Directory reading: entries of the last NAME reply not handed out yet,
  // and readdir requests waiting for entries.
  std::deque<Entry> batch;
  std::deque<Request*> waiters;
  bool fetching = false;
};

struct SshFileClientRec {
  SshStream stream = nullptr;
  SshFileClientReadyCB ready = nullptr;
  void* ready_context = nullptr;
  bool ready_due = true;
  bool have_version = false;
  bool ended = false;
  bool destroyed = false;
  bool write_blocked = false;  // the stream said it would block; CAN_OUTPUT clears
  int depth = 0;  // stream callbacks running
  unsigned int version = 0;
  SshFilexferExtensions extensions;
  bool check_file = false;
  SshBufferStruct in;
  SshFilexferOutput out;
  // The caller pacing its writes on the output queue.
  SshFileClientOutputCB output_cb = nullptr;
  void* output_context = nullptr;
  size_t low_water = 0;
  uint32_t next_id = 1;
  std::unordered_map<uint32_t, Request*> pending;  // by request id
  std::unordered_set<Request*> requests;           // every record of this client
  std::unordered_set<SshFileHandle> handles;
};

namespace {

struct Request {
  Kind kind;
  Callback cb;
  void* context;
  SshOperationHandle op = nullptr;
  SshFileClient client;            // nullptr once the client is gone
  SshFileHandle href = nullptr;    // a handle kept alive for this request
  unsigned int outstanding = 0;    // replies still due
  bool live = true;                // the completion is still to run
  bool deferred = false;           // a timeout will run the completion
  int depth = 0;                   // its completions now running
  bool waiting = false;            // in href->waiters
  unsigned int wire_type = 0;
  // The result of a deferred completion, and the first failure of a write
  // sent in pieces.
  uint32_t status = SSH_FX_OK;
  bool has_message = false;
  std::string message;
  std::string language;
  std::unique_ptr<Entry> entry;    // a directory entry to hand out
  size_t read_len = 0;
  std::string hash_name;
  // setstat with one of the two times: the attributes to set and where.
  SshFileAttributes wanted = nullptr;
  std::string path;
  std::string wire_handle;
  bool stat_stage = false;

  ~Request() { ssh_file_attributes_destroy(wanted); }
};

void Free(Request* r);
void FireDeferred(void* context);
void Lost(SshFileClient c, uint32_t status);

SshFileClientError MapStatus(uint32_t status) {
  if (status <= SSH_FX_NO_MEDIA) return static_cast<SshFileClientError>(status);
  return SSH_FX_FAILURE;
}

void Unref(SshFileHandle h) {
  if (!h || --h->refs > 0) return;
  if (h->client) h->client->handles.erase(h);
  delete h;
}

void AbortRequest(void* context) {
  Request* r = static_cast<Request*>(context);
  r->live = false;
  r->op = nullptr;
  if (r->deferred) {
    ssh_cancel_timeouts(FireDeferred, r);
    r->deferred = false;
  }
  if (r->waiting) {
    auto& w = r->href->waiters;
    for (auto it = w.begin(); it != w.end(); ++it) {
      if (*it == r) {
        w.erase(it);
        break;
      }
    }
    r->waiting = false;
  }
  if (r->outstanding == 0 || !r->client) Free(r);
}

Request* NewRequest(SshFileClient c, Kind kind, Callback cb, void* context) {
  Request* r = new Request();
  r->kind = kind;
  r->cb = cb;
  r->context = context;
  r->client = c;
  if (c) c->requests.insert(r);
  if (kind != Kind::kFetch) r->op = ssh_operation_register(AbortRequest, r);
  return r;
}

void Free(Request* r) {
  if (r->deferred) ssh_cancel_timeouts(FireDeferred, r);
  if (r->client) r->client->requests.erase(r);
  if (r->op) ssh_operation_unregister(r->op);
  Unref(r->href);
  delete r;
}

// After a completion ran (or was dropped): the record goes once no reply
// is due any more.
void Release(Request* r) {
  if (!r->live && (r->outstanding == 0 || !r->client)) Free(r);
}

// A completion holds its record: the record goes when the outermost one
// has returned.
using RequestGuard = SshReentry<Request, Release>;

// ---------------------------------------------------------------------
// Completions

struct Result {
  uint32_t status = SSH_FX_OK;
  const char* message = nullptr;
  const char* language = nullptr;
  SshFileHandle handle = nullptr;
  const unsigned char* data = nullptr;
  size_t len = 0;
  const char* name = nullptr;
  const char* long_name = nullptr;
  const SshFileAttributesStruct* attrs = nullptr;
};

void Deliver(Request* r, const Result& x) {
  if (!r->live) return;
  r->live = false;
  ssh_operation_unregister(r->op);
  r->op = nullptr;
  SshFileClientError st = static_cast<SshFileClientError>(x.status);
  RequestGuard guard(r);
  switch (r->kind) {
    case Kind::kStatus:
      if (r->cb.status) r->cb.status(st, x.message, x.language, r->context);
      break;
    case Kind::kHandle:
      if (r->cb.handle) {
        r->cb.handle(st, x.handle, x.message, x.language, r->context);
      } else if (x.handle) {
        // Nobody takes the handle: release it.
        ssh_file_client_close(x.handle, nullptr, nullptr);
      }
      break;
    case Kind::kData:
      if (r->cb.data) r->cb.data(st, x.data, x.len, x.message, x.language, r->context);
      break;
    case Kind::kName:
      if (r->cb.name)
        r->cb.name(st, x.name, x.long_name, x.attrs, x.message, x.language, r->context);
      break;
    case Kind::kAttrs:
      if (r->cb.attrs) r->cb.attrs(st, x.attrs, x.message, x.language, r->context);
      break;
    case Kind::kFetch:
      break;
  }
}

void DeliverStatus(Request* r, uint32_t status, const char* message, const char* language) {
  Result x;
  x.status = status;
  x.message = message;
  x.language = language;
  Deliver(r, x);
}

void DeliverEntry(Request* r, const Entry& e) {
  Result x;
  x.name = e.name.c_str();
  x.long_name = e.long_name.c_str();
  x.attrs = &e.attrs;
  Deliver(r, x);
}

void FireDeferred(void* context) {
  Request* r = static_cast<Request*>(context);
  r->deferred = false;
  if (r->entry) {
    std::unique_ptr<Entry> e = std::move(r->entry);
    DeliverEntry(r, *e);
    return;
  }
  DeliverStatus(r, r->status, r->has_message ? r->message.c_str() : nullptr,
                r->has_message ? r->language.c_str() : nullptr);
}

// Completes later from the event loop with a status of our own (or the
// entry kept in the record).
void Defer(Request* r, uint32_t status) {
  if (!r->live) return;
  r->status = status;
  r->has_message = false;
  if (!r->deferred) {
    r->deferred = true;
    ssh_register_timeout(0, 0, FireDeferred, r);
  }
}

// ---------------------------------------------------------------------
// Sending

// The result of writing queued packets: 1 all went, 0 the stream blocks,
// -1 it is closed.
void Flushed(SshFileClient c, int r) {
  if (r == 0) c->write_blocked = true;
  if (r < 0) Lost(c, SSH_FX_CONNECTION_LOST);
}

void Flush(SshFileClient c) {
  // A blocked stream reports CAN_OUTPUT later; trying before is wasted.
  if (!c->stream || c->write_blocked) return;
  Flushed(c, c->out.Flush(c->stream));
}

// Below this a WRITE's data is copied in behind its header, so that the
// two go to the stream in one write: a copy of a few KiB costs less than the
// second system call.
constexpr size_t kDirectWriteMin = 16 * 1024;

// A larger WRITE's data goes to the stream straight from the caller's memory
// when the stream can take it now; it is copied only when it has to wait.
bool Direct(SshFileClient c, const SshFilexferRequest& q) {
  return q.type == SSH_FXP_WRITE && q.data_len >= kDirectWriteMin && c->stream &&
         !c->write_blocked && c->out.empty();
}

bool Encode(SshFileClient c, const SshFilexferRequest& q, bool direct) {
  return direct ? ssh_filexfer_encode_write_header(c->out.Tail(), q)
                : ssh_filexfer_encode_request(c->out.Tail(), q);
}

// Sends one request for r; false when nothing was sent (r is then
// completed later with the reason).
bool Send(Request* r, SshFilexferRequest* q) {
  SshFileClient c = r->client;
  if (!c || c->ended) {
    Defer(r, SSH_FX_CONNECTION_LOST);
    return false;
  }
  q->id = c->next_id++;
  bool direct = Direct(c, *q);
  if (!Encode(c, *q, direct)) {
    SSH_DEBUG(2, ("request of type %u does not fit", q->type));
    if (r->outstanding == 0) Defer(r, SSH_FX_FAILURE);
    return false;
  }
  r->wire_type = q->type;
  r->outstanding++;
  c->pending[q->id] = r;
  if (direct) {
    Flushed(c, c->out.FlushThrough(c->stream, q->data, q->data_len));
  } else {
    Flush(c);
  }
  return true;
}

// Checks that a handle may be used; a released one is a caller's error.
bool UsableHandle(SshFileHandle h) {
  if (!h) return false;
  SSH_ASSERT(!h->closed);
  return !h->closed;
}

// False (with r completed later) when the client cannot send now.
bool Ready(Request* r) {
  SshFileClient c = r->client;
  if (!c || c->ended) {
    Defer(r, SSH_FX_CONNECTION_LOST);
    return false;
  }
  if (!c->have_version) {
    Defer(r, SSH_FX_NO_CONNECTION);
    return false;
  }
  return true;
}

// Sends a request of the type for r when the client can send: `fill`
// (bool(Request*, SshFilexferRequest*)) adds the request's fields and
// notes in r what the reply needs; it returns false when it has sent or
// completed r itself.  Returns r's operation.
template <typename Fill>
SshOperationHandle Issue(Request* r, unsigned int type, Fill fill) {
  SshOperationHandle op = r->op;
  if (!Ready(r)) return op;
  SshFilexferRequest q;
  q.type = type;
  if (fill(r, &q)) Send(r, &q);
  return op;
}

SshOperationHandle PathRequest(SshFileClient c, unsigned int type, Kind kind, Callback cb,
                               void* context, const char* path, const char* path2 = nullptr,
                               const SshFileAttributesStruct* attrs = nullptr) {
  return Issue(NewRequest(c, kind, cb, context), type, [&](Request*, SshFilexferRequest* q) {
    q->path = path ? path : "";
    if (path2) q->path2 = path2;
    q->attrs = ssh_filexfer_attrs_from_library(attrs, nullptr);
    return true;
  });
}

// A request on an open handle; r keeps the handle record alive.
Request* HandleRequest(SshFileHandle h, Kind kind, Callback cb, void* context) {
  Request* r = NewRequest(h->client, kind, cb, context);
  r->href = h;
  h->refs++;
  return r;
}

struct NoMoreFields {
  bool operator()(Request*, SshFilexferRequest*) const { return true; }
};

// As PathRequest, for a request on an open handle: the handle is set
// before `fill` (as for Issue) adds the rest.
template <typename Fill = NoMoreFields>
SshOperationHandle HandleVerb(SshFileHandle h, unsigned int type, Kind kind, Callback cb,
                              void* context, Fill fill = Fill()) {
  if (!UsableHandle(h)) return nullptr;
  return Issue(HandleRequest(h, kind, cb, context), type,
               [&](Request* r, SshFilexferRequest* q) {
                 q->handle = h->wire;
                 return fill(r, q);
               });
}

void SendFetch(SshFileHandle h) {
  if (h->fetching || !h->client || h->client->ended) return;
  Callback none{};
  Request* f = HandleRequest(h, Kind::kFetch, none, nullptr);
  f->live = false;
  SshFilexferRequest q;
  q.type = SSH_FXP_READDIR;
  q.handle = h->wire;
  RequestGuard guard(f);  // as in ssh_file_client_close
  if (Send(f, &q) && !h->client->ended) h->fetching = true;
}

// Sets attributes once both times are known (`current` gives a missing one).
void SendSetStat(Request* r, const SshFileAttributesStruct* current) {
  SshFilexferRequest q;
  if (r->href) {
    q.type = SSH_FXP_FSETSTAT;
    q.handle = r->wire_handle;
  } else {
    q.type = SSH_FXP_SETSTAT;
    q.path = r->path;
  }
  q.attrs = ssh_filexfer_attrs_from_library(r->wanted, current);
  r->stat_stage = false;
  Send(r, &q);
}

SshOperationHandle SetStat(Request* r, const SshFileAttributesStruct* attrs) {
  SshOperationHandle op = r->op;
  if (!Ready(r)) return op;
  r->wanted = attrs ? ssh_file_attributes_dup(attrs) : ssh_file_attributes_allocate();
  r->wanted->flags &= ~SSH_FILEXFER_ATTR_CREATETIME;
  const uint32_t times = SSH_FILEXFER_ATTR_ACCESSTIME | SSH_FILEXFER_ATTR_MODIFYTIME;
  uint32_t have = r->wanted->flags & times;
  if (have == 0 || have == times) {
    SendSetStat(r, nullptr);
    return op;
  }
  // Version 3 sets both times at once: ask for the one we keep.
  r->stat_stage = true;
  SshFilexferRequest q;
  if (r->href) {
    q.type = SSH_FXP_FSTAT;
    q.handle = r->wire_handle;
  } else {
    q.type = SSH_FXP_STAT;
    q.path = r->path;
  }
  Send(r, &q);
  return op;
}

// The open flags of version 3 for the library's flags.
uint32_t WireOpenFlags(unsigned int flags) {
  uint32_t p = 0;
  if (flags & SSH_FXF_WRITE) {
    p |= SSH_FXF_V3_WRITE;
    if (flags & SSH_FXF_READ) p |= SSH_FXF_V3_READ;
  } else {
    p |= SSH_FXF_V3_READ;
  }
  if (flags & SSH_FXF_APPEND) p |= SSH_FXF_V3_APPEND;
  if (flags & SSH_FXF_CREATE) p |= SSH_FXF_V3_CREAT;
  if (flags & SSH_FXF_TRUNCATE) p |= SSH_FXF_V3_TRUNC;
  if (flags & SSH_FXF_EXCLUSIVE) p |= SSH_FXF_V3_EXCL;
  return p;
}

// Sends WRITE requests of at most the largest data size for r.
void SendPieces(Request* r, SshFilexferRequest* q, uint64_t offset, const unsigned char* data,
                size_t len) {
  size_t done = 0;
  do {
    size_t piece = len - done < SSH_FILEXFER_MAX_DATA ? len - done : SSH_FILEXFER_MAX_DATA;
    q->offset = offset + done;
    q->data = data + done;
    q->data_len = piece;
    if (!Send(r, q)) {
      // Pieces already sent finish the request with a failure.
      if (r->outstanding > 0 && r->status == SSH_FX_OK) r->status = SSH_FX_FAILURE;
      break;
    }
    done += piece;
  } while (done < len);
}

// ---------------------------------------------------------------------
// Replies

std::string Printable(const std::string& s) {
  std::string out;
  for (unsigned char ch : s) {
    if (ch >= 0x20 && ch < 0x7f && ch != '\\') {
      out += static_cast<char>(ch);
    } else {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02x", ch);
      out += hex;
    }
  }
  return out;
}

// Hands out entries to waiting readdir requests; `result` (an end or an
// error) goes to the first waiter left without an entry.
void ServeWaiters(SshFileHandle h, const Result* result) {
  while (!h->waiters.empty()) {
    Request* w = h->waiters.front();
    if (!h->batch.empty()) {
      Entry e = std::move(h->batch.front());
      h->batch.pop_front();
      h->waiters.pop_front();
      w->waiting = false;
      DeliverEntry(w, e);
    } else if (result) {
      h->waiters.pop_front();
      w->waiting = false;
      Deliver(w, *result);
      result = nullptr;
    } else {
      break;
    }
  }
  if (!h->waiters.empty()) SendFetch(h);
}

void OnFetchReply(Request* f, const SshFilexferReply& y) {
  SshFileHandle h = f->href;
  h->fetching = false;
  Result end;
  const Result* result = nullptr;
  if (y.type == SSH_FXP_NAME) {
    for (const SshFilexferName& n : y.names) {
      // A name is joined to local paths by callers: one that is empty or
      // could climb out of the folder is never handed out.
      if (n.name.empty() || n.name.find('/') != std::string::npos ||
          n.name.find('\0') != std::string::npos) {
        SSH_DEBUG(1, ("dropped a directory entry with an unsafe name \"%s\"",
                      Printable(n.name).c_str()));
        continue;
      }
      Entry e;
      e.name = n.name;
      e.long_name = n.long_name.substr(0, n.long_name.find('\0'));
      memset(&e.attrs, 0, sizeof e.attrs);
      ssh_filexfer_attrs_to_library(n.attrs, &e.attrs);
      h->batch.push_back(std::move(e));
    }
  } else if (y.type == SSH_FXP_STATUS && y.status != SSH_FX_OK) {
    end.status = MapStatus(y.status);
    if (y.has_message) {
      end.message = y.message.c_str();
      end.language = y.language.c_str();
    }
    result = &end;
  } else {
    end.status = SSH_FX_BAD_MESSAGE;
    result = &end;
  }
  ServeWaiters(h, result);
}

void DeliverAttrs(Request* r, const SshFilexferAttrs& wire) {
  SshFileAttributesStruct attrs;
  memset(&attrs, 0, sizeof attrs);
  ssh_filexfer_attrs_to_library(wire, &attrs);
  Result x;
  x.attrs = &attrs;
  Deliver(r, x);
}

void OnHandleReply(Request* r, const SshFilexferReply& y) {
  SshFileHandle h = new SshFileHandleRec();
  h->client = r->client;
  h->wire = y.handle;
  r->client->handles.insert(h);
  Result x;
  x.handle = h;
  Deliver(r, x);
}

void OnHashReply(Request* r, const SshFilexferReply& y) {
  std::string algorithm;
  const unsigned char* digests;
  size_t len;
  if (!ssh_filexfer_decode_check_file_reply(y.data, y.data_len, &algorithm, &digests, &len)) {
    DeliverStatus(r, SSH_FX_BAD_MESSAGE, nullptr, nullptr);
    return;
  }
  if (algorithm != r->hash_name) {
    DeliverStatus(r, SSH_FX_OP_UNSUPPORTED, nullptr, nullptr);
    return;
  }
  Result x;
  x.data = digests;
  x.len = len;
  Deliver(r, x);
}

// A closed handle that nobody will get: an open or opendir aborted before
// its reply.
void CloseOrphanHandle(SshFileClient c, const std::string& wire) {
  Callback none{};
  Request* r = NewRequest(c, Kind::kStatus, none, nullptr);
  ssh_operation_unregister(r->op);
  r->op = nullptr;
  r->live = false;
  SshFilexferRequest q;
  q.type = SSH_FXP_CLOSE;
  q.handle = wire;
  Send(r, &q);
  Release(r);
}

void OnReply(SshFileClient c, Request* r, const SshFilexferReply& y) {
  r->outstanding--;
  if (r->kind == Kind::kFetch) {
    // Completions run from here may destroy the client: the record (and
    // through it the handle) must outlive them.
    RequestGuard guard(r);
    OnFetchReply(r, y);
    return;
  }
  if (!r->live) {
    if (y.type == SSH_FXP_HANDLE && r->kind == Kind::kHandle) CloseOrphanHandle(c, y.handle);
    Release(r);
    return;
  }
  const char* msg = y.has_message ? y.message.c_str() : nullptr;
  const char* lang = y.has_message ? y.language.c_str() : nullptr;
  if (r->wire_type == SSH_FXP_WRITE) {
    // Pieces of one write: the first failure counts, once all are in.
    uint32_t st = y.type == SSH_FXP_STATUS ? MapStatus(y.status) : SSH_FX_BAD_MESSAGE;
    if (st != SSH_FX_OK && r->status == SSH_FX_OK) {
      r->status = st;
      r->has_message = y.has_message;
      r->message = y.message;
      r->language = y.language;
    }
    if (r->outstanding > 0) return;
    DeliverStatus(r, r->status, r->has_message ? r->message.c_str() : nullptr,
                  r->has_message ? r->language.c_str() : nullptr);
    return;
  }
  if (y.type == SSH_FXP_STATUS) {
    uint32_t st = MapStatus(y.status);
    // Only a request that expects a bare status may succeed with one.
    if (st == SSH_FX_OK && (r->kind != Kind::kStatus || r->stat_stage)) st = SSH_FX_BAD_MESSAGE;
    DeliverStatus(r, st, msg, lang);
    return;
  }
  switch (y.type) {
    case SSH_FXP_HANDLE:
      if (r->kind == Kind::kHandle) return OnHandleReply(r, y);
      break;
    case SSH_FXP_DATA:
      if (r->wire_type == SSH_FXP_READ && y.data_len <= r->read_len) {
        Result x;
        x.data = y.data;
        x.len = y.data_len;
        return Deliver(r, x);
      }
      break;
    case SSH_FXP_NAME:
      if (r->wire_type == SSH_FXP_REALPATH && y.names.size() == 1) {
        std::string name = y.names[0].name.substr(0, y.names[0].name.find('\0'));
        std::string long_name = y.names[0].long_name.substr(0, y.names[0].long_name.find('\0'));
        SshFileAttributesStruct attrs;
        memset(&attrs, 0, sizeof attrs);
        ssh_filexfer_attrs_to_library(y.names[0].attrs, &attrs);
        Result x;
        x.name = name.c_str();
        x.long_name = long_name.c_str();
        x.attrs = &attrs;
        return Deliver(r, x);
      }
      break;
    case SSH_FXP_ATTRS:
      if (r->stat_stage) {
        SshFileAttributesStruct current;
        memset(&current, 0, sizeof current);
        ssh_filexfer_attrs_to_library(y.attrs, &current);
        return SendSetStat(r, &current);
      }
      if (r->kind == Kind::kAttrs) return DeliverAttrs(r, y.attrs);
      break;
    case SSH_FXP_EXTENDED_REPLY:
      if (!r->hash_name.empty()) return OnHashReply(r, y);
      break;
    default:
      break;
  }
  SSH_DEBUG(2, ("reply of type %u does not answer a request of type %u", y.type, r->wire_type));
  DeliverStatus(r, SSH_FX_BAD_MESSAGE, nullptr, nullptr);
}

void OnVersion(SshFileClient c, const SshFilexferReply& y) {
  c->have_version = true;
  c->version = y.version < SSH_FILEXFER_VERSION ? y.version : SSH_FILEXFER_VERSION;
  c->extensions = y.extensions;
  for (const auto& e : c->extensions)
    if (e.first == SSH_FILEXFER_CHECK_FILE_EXTENSION) c->check_file = true;
  SSH_DEBUG(4, ("server speaks version %u, %zu extensions", y.version, y.extensions.size()));
  if (c->ready_due) {
    c->ready_due = false;
    if (c->ready) c->ready(c->ready_context);
  }
}

void OnPacket(SshFileClient c, const unsigned char* payload, size_t len) {
  SshFilexferReply y;
  if (!ssh_filexfer_decode_reply(payload, len, &y)) {
    // A reply that does not decode fails its own request when it names
    // one.
    if (c->have_version && len >= 5 && payload[0] != SSH_FXP_VERSION) {
      auto it = c->pending.find(ssh_get_uint32(payload + 1));
      if (it != c->pending.end()) {
        Request* r = it->second;
        c->pending.erase(it);
        SshFilexferReply bad;
        bad.type = SSH_FXP_STATUS;
        bad.status = SSH_FX_BAD_MESSAGE;
        OnReply(c, r, bad);
        return;
      }
    }
    SSH_DEBUG(2, ("undecodable reply of %zu bytes", len));
    Lost(c, SSH_FX_BAD_MESSAGE);
    return;
  }
  if (y.type == SSH_FXP_VERSION) {
    if (c->have_version) return Lost(c, SSH_FX_BAD_MESSAGE);
    return OnVersion(c, y);
  }
  if (!c->have_version) return Lost(c, SSH_FX_BAD_MESSAGE);
  auto it = c->pending.find(y.id);
  if (it == c->pending.end()) {
    SSH_DEBUG(2, ("reply for unknown request %u dropped", y.id));
    return;
  }
  Request* r = it->second;
  c->pending.erase(it);
  OnReply(c, r, y);
}

void ProcessInput(SshFileClient c) {
  while (!c->destroyed && !c->ended) {
    const unsigned char* payload;
    size_t payload_len, packet_len;
    int r = ssh_filexfer_next_packet(&c->in, kMaxReply, &payload, &payload_len, &packet_len);
    if (r == 0) return;
    if (r < 0) {
      SSH_DEBUG(2, ("reply length out of range"));
      return Lost(c, SSH_FX_BAD_MESSAGE);
    }
    OnPacket(c, payload, payload_len);
    // The buffer outlives a destroy made from a completion until the
    // stream callback returns.
    ssh_buffer_consume(&c->in, packet_len);
  }
}

void ReadInput(SshFileClient c) {
  while (!c->destroyed && !c->ended && c->stream) {
    unsigned char* space;
    if (ssh_buffer_append_space(&c->in, &space, kReadChunk) != SSH_BUFFER_OK)
      return Lost(c, SSH_FX_BAD_MESSAGE);
    int n = ssh_stream_read(c->stream, space, kReadChunk);
    ssh_buffer_consume_end(&c->in, kReadChunk - (n > 0 ? static_cast<size_t>(n) : 0));
    if (n < 0) return;
    ProcessInput(c);
    if (n == 0 && !c->destroyed) return Lost(c, SSH_FX_CONNECTION_LOST);
  }
}

void FreeClient(SshFileClient c) {
  ssh_buffer_uninit(&c->in);
  delete c;
}

using ClientGuard =
    SshReentry<SshFileClientRec, SshFreeIfDead<SshFileClientRec, FreeClient,
                                               &SshFileClientRec::destroyed>>;

void OnStream(SshStreamNotification n, void* context) {
  SshFileClient c = static_cast<SshFileClient>(context);
  ClientGuard guard(c);
  if (n == SSH_STREAM_DISCONNECTED) Lost(c, SSH_FX_CONNECTION_LOST);
  else if (n == SSH_STREAM_CAN_OUTPUT) {
    c->write_blocked = false;
    bool was_full = c->out.size() > c->low_water;
    Flush(c);
    // The pacing caller issues its next writes now, while the stream
    // can take them straight from its memory.
    if (was_full && c->output_cb && !c->destroyed && !c->ended &&
        c->out.size() <= c->low_water)
      c->output_cb(c->output_context);
  }
  else ReadInput(c);
}

void FireReady(void* context) {
  SshFileClient c = static_cast<SshFileClient>(context);
  if (!c->ready_due) return;
  c->ready_due = false;
  if (c->ready) c->ready(c->ready_context);
}

// The connection is over: every request waiting for the server completes
// with `status`, later ones with connection lost.
void Lost(SshFileClient c, uint32_t status) {
  if (c->ended) return;
  c->ended = true;
  SSH_DEBUG(3, ("connection ended (status %u)", status));
  if (c->stream) {
    ssh_stream_set_callback(c->stream, nullptr, nullptr);
    ssh_stream_destroy(c->stream);
    c->stream = nullptr;
  }
  std::unordered_set<Request*> waiting;
  for (auto& p : c->pending) waiting.insert(p.second);
  c->pending.clear();
  for (SshFileHandle h : c->handles) {
    for (Request* w : h->waiters) {
      w->waiting = false;
      waiting.insert(w);
    }
    h->waiters.clear();
    h->fetching = false;
  }
  for (Request* r : waiting) {
    r->outstanding = 0;
    if (r->live) {
      r->entry.reset();
      Defer(r, status);
    } else if (RequestGuard::Idle(r)) {
      Free(r);
    }
  }
  if (c->ready_due) ssh_register_timeout(0, 0, FireReady, c);
}

}  // namespace

extern "C" {

SshFileClient ssh_file_client_wrap(SshStream stream, SshFileClientReadyCB ready, void* context) {
  if (!stream) return nullptr;
  SshFileClient c = new SshFileClientRec();
  c->stream = stream;
  c->ready = ready;
  c->ready_context = context;
  ssh_buffer_init(&c->in);
  ssh_stream_set_callback(stream, OnStream, c);
  SshFilexferRequest init;
  init.type = SSH_FXP_INIT;
  init.version = SSH_FILEXFER_VERSION;
  ssh_filexfer_encode_request(c->out.Tail(), init);
  Flush(c);
  return c;
}

void ssh_file_client_destroy(SshFileClient c) {
  if (!c || c->destroyed) return;
  c->destroyed = true;
  ssh_cancel_timeouts(FireReady, c);
  if (c->stream) {
    ssh_stream_set_callback(c->stream, nullptr, nullptr);
    ssh_stream_destroy(c->stream);
    c->stream = nullptr;
  }
  for (SshFileHandle h : c->handles) {
    h->client = nullptr;
    h->waiters.clear();
    h->batch.clear();
    h->fetching = false;
  }
  c->handles.clear();
  c->pending.clear();
  std::unordered_set<Request*> requests = std::move(c->requests);
  c->requests.clear();
  for (Request* r : requests) {
    r->client = nullptr;
    r->outstanding = 0;
    r->waiting = false;
    if (r->live) {
      r->entry.reset();
      Defer(r, SSH_FX_CONNECTION_LOST);
    } else if (RequestGuard::Idle(r)) {
      Free(r);
    }
  }
  if (ClientGuard::Idle(c)) FreeClient(c);
}

void ssh_file_client_set_output_callback(SshFileClient c, size_t low_water,
                                         SshFileClientOutputCB callback, void* context) {
  if (!c || (!callback && c->output_context != context)) return;
  c->output_cb = callback;
  c->output_context = callback ? context : nullptr;
  c->low_water = callback ? low_water : 0;
}

SshFileClient ssh_file_client_of_handle(SshFileHandle h) { return h ? h->client : nullptr; }

bool ssh_file_client_output_full(SshFileClient c) {
  return c && !c->destroyed && !c->ended && c->out.size() > c->low_water;
}

unsigned int ssh_file_client_get_version(SshFileClient c) { return c ? c->version : 0; }

bool ssh_file_client_get_extension_data(SshFileClient c, const char* name,
                                        const unsigned char** data, size_t* len) {
  if (!c || !name) return false;
  for (const auto& e : c->extensions) {
    if (e.first != name) continue;
    if (data) *data = reinterpret_cast<const unsigned char*>(e.second.c_str());
    if (len) *len = e.second.size();
    return true;
  }
  return false;
}

SshOperationHandle ssh_file_client_open(SshFileClient c, const char* path, unsigned int flags,
                                        const SshFileAttributesStruct* attributes,
                                        SshFileHandleCB callback, void* context) {
  Callback cb;
  cb.handle = callback;
  return Issue(NewRequest(c, Kind::kHandle, cb, context), SSH_FXP_OPEN,
               [&](Request*, SshFilexferRequest* q) {
                 q->path = path ? path : "";
                 q->pflags = WireOpenFlags(flags);
                 q->attrs = ssh_filexfer_attrs_from_library(attributes, nullptr);
                 return true;
               });
}

SshOperationHandle ssh_file_client_read(SshFileHandle h, uint64_t offset, size_t len,
                                        SshFileDataCB callback, void* context) {
  Callback cb;
  cb.data = callback;
  return HandleVerb(h, SSH_FXP_READ, Kind::kData, cb, context,
                    [&](Request* r, SshFilexferRequest* q) {
                      q->offset = offset;
                      q->length = static_cast<uint32_t>(
                          len < SSH_FILEXFER_MAX_DATA ? len : SSH_FILEXFER_MAX_DATA);
                      r->read_len = q->length;
                      return true;
                    });
}

SshOperationHandle ssh_file_client_write(SshFileHandle h, uint64_t offset,
                                         const unsigned char* data, size_t len,
                                         SshFileStatusCB callback, void* context) {
  Callback cb;
  cb.status = callback;
  return HandleVerb(h, SSH_FXP_WRITE, Kind::kStatus, cb, context,
                    [&](Request* r, SshFilexferRequest* q) {
                      SendPieces(r, q, offset, data, len);
                      return false;
                    });
}

SshOperationHandle ssh_file_client_close(SshFileHandle h, SshFileStatusCB callback,
                                         void* context) {
  if (!UsableHandle(h)) return nullptr;
  h->closed = true;
  h->batch.clear();
  Callback cb;
  cb.status = callback;
  Request* r = NewRequest(h->client, Kind::kStatus, cb, context);
  SshOperationHandle op = r->op;
  if (!callback) {
    ssh_operation_unregister(r->op);
    r->op = op = nullptr;
    r->live = false;
  }
  {
    // A write that finds the stream gone ends the connection inside Send,
    // which must not free a request nobody waits for under our feet: the
    // guard's last-out releases it.
    RequestGuard guard(r);
    if (h->client && !h->client->ended) {
      SshFilexferRequest q;
      q.type = SSH_FXP_CLOSE;
      q.handle = h->wire;
      Send(r, &q);
    } else {
      Defer(r, SSH_FX_CONNECTION_LOST);
    }
  }
  Unref(h);
  return op;
}

SshOperationHandle ssh_file_client_stat(SshFileClient c, const char* path, unsigned int flags,
                                        SshFileAttributeCB callback, void* context) {
  (void)flags;
  Callback cb;
  cb.attrs = callback;
  return PathRequest(c, SSH_FXP_STAT, Kind::kAttrs, cb, context, path);
}

SshOperationHandle ssh_file_client_lstat(SshFileClient c, const char* path, unsigned int flags,
                                         SshFileAttributeCB callback, void* context) {
  (void)flags;
  Callback cb;
  cb.attrs = callback;
  return PathRequest(c, SSH_FXP_LSTAT, Kind::kAttrs, cb, context, path);
}

SshOperationHandle ssh_file_client_fstat(SshFileHandle h, unsigned int flags,
                                         SshFileAttributeCB callback, void* context) {
  (void)flags;
  Callback cb;
  cb.attrs = callback;
  return HandleVerb(h, SSH_FXP_FSTAT, Kind::kAttrs, cb, context);
}

SshOperationHandle ssh_file_client_setstat(SshFileClient c, const char* path,
                                           const SshFileAttributesStruct* attributes,
                                           SshFileStatusCB callback, void* context) {
  Callback cb;
  cb.status = callback;
  Request* r = NewRequest(c, Kind::kStatus, cb, context);
  r->path = path ? path : "";
  return SetStat(r, attributes);
}

SshOperationHandle ssh_file_client_fsetstat(SshFileHandle h,
                                            const SshFileAttributesStruct* attributes,
                                            SshFileStatusCB callback, void* context) {
  if (!UsableHandle(h)) return nullptr;
  Callback cb;
  cb.status = callback;
  Request* r = HandleRequest(h, Kind::kStatus, cb, context);
  r->wire_handle = h->wire;
  return SetStat(r, attributes);
}

SshOperationHandle ssh_file_client_opendir(SshFileClient c, const char* path,
                                           SshFileHandleCB callback, void* context) {
  Callback cb;
  cb.handle = callback;
  return PathRequest(c, SSH_FXP_OPENDIR, Kind::kHandle, cb, context, path);
}

SshOperationHandle ssh_file_client_readdir(SshFileHandle h, SshFileNameCB callback,
                                           void* context) {
  Callback cb;
  cb.name = callback;
  // Entries come from the last NAME reply, or from the fetch this starts.
  return HandleVerb(h, SSH_FXP_READDIR, Kind::kName, cb, context,
                    [&](Request* r, SshFilexferRequest*) {
                      if (h->waiters.empty() && !h->batch.empty()) {
                        r->entry.reset(new Entry(std::move(h->batch.front())));
                        h->batch.pop_front();
                        Defer(r, SSH_FX_OK);
                        return false;
                      }
                      h->waiters.push_back(r);
                      r->waiting = true;
                      SendFetch(h);
                      return false;
                    });
}

SshOperationHandle ssh_file_client_remove(SshFileClient c, const char* path,
                                          SshFileStatusCB callback, void* context) {
  Callback cb;
  cb.status = callback;
  return PathRequest(c, SSH_FXP_REMOVE, Kind::kStatus, cb, context, path);
}

SshOperationHandle ssh_file_client_mkdir(SshFileClient c, const char* path,
                                         const SshFileAttributesStruct* attributes,
                                         SshFileStatusCB callback, void* context) {
  Callback cb;
  cb.status = callback;
  return PathRequest(c, SSH_FXP_MKDIR, Kind::kStatus, cb, context, path, nullptr, attributes);
}

SshOperationHandle ssh_file_client_rmdir(SshFileClient c, const char* path,
                                         SshFileStatusCB callback, void* context) {
  Callback cb;
  cb.status = callback;
  return PathRequest(c, SSH_FXP_RMDIR, Kind::kStatus, cb, context, path);
}

SshOperationHandle ssh_file_client_realpath(SshFileClient c, const char* path,
                                            SshFileNameCB callback, void* context) {
  Callback cb;
  cb.name = callback;
  return PathRequest(c, SSH_FXP_REALPATH, Kind::kName, cb, context, path);
}

SshOperationHandle ssh_file_client_rename(SshFileClient c, const char* old_path,
                                          const char* new_path, SshFileStatusCB callback,
                                          void* context) {
  Callback cb;
  cb.status = callback;
  return PathRequest(c, SSH_FXP_RENAME, Kind::kStatus, cb, context, old_path,
                     new_path ? new_path : "");
}

SshOperationHandle ssh_file_client_hash(SshFileHandle h, uint64_t offset, uint32_t len,
                                        const char* hash_name, SshFileDataCB callback,
                                        void* context) {
  Callback cb;
  cb.data = callback;
  SshBufferStruct body;  // the extension's request, sent from here
  ssh_buffer_init(&body);
  SshOperationHandle op = HandleVerb(
      h, SSH_FXP_EXTENDED, Kind::kData, cb, context, [&](Request* r, SshFilexferRequest* q) {
        if (!h->client->check_file || !hash_name || !*hash_name) {
          Defer(r, SSH_FX_OP_UNSUPPORTED);
          return false;
        }
        r->hash_name = hash_name;
        SshFilexferCheckFile check;
        check.handle = h->wire;
        check.algorithms = hash_name;
        check.offset = offset;
        check.length = len;
        ssh_filexfer_encode_check_file(&body, check);
        q->extension = SSH_FILEXFER_CHECK_FILE_HANDLE_REQUEST;
        q->data = ssh_buffer_ptr(&body);
        q->data_len = ssh_buffer_len(&body);
        return true;
      });
  ssh_buffer_uninit(&body);
  return op;
}

}  // extern "C"
