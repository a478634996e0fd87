// Fuzz target for the copy engine against servers that answer whatever the
// input says: a recursion over "top" on one scripted SFTP server, then a
// transfer of what it found to a second one.  Every reply (its kind, the
// status, names, attributes, the length of read data, digests) and the
// newline and hash extensions of each server come from the input; when the
// input runs out the servers hang up.
//
// The first byte picks the options: bit 0 the no-follow walk, bit 1 both
// checksum flags, bit 2 text mode, bit 3 overwrite questions, bit 4
// Windows-safe names, bits 5-6 the requests in flight.  Every run must end with exactly one ready callback
// (or, for a transfer still going when the loop has nothing to do, be
// aborted and then stay silent), and nothing may leak.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>

#include "client/filecopy/sshfc_recurse.h"
#include "client/filecopy/sshfc_transfer.h"
#include "client/filecopy/sshfilecopy.h"
#include "qsh32/core/ssheloop.h"
#include "qsh32/core/sshoperation.h"
#include "qsh32/net/sshstream.h"
#include "qsh32/sftp/sshfileclient.h"
#include "qsh32/sftp/sshfilexfer_wire.h"
#include "tests/fuzz/fuzz_loop.h"

namespace {

// The input, read as records of eight bytes, one per reply; zeros once it
// is used up.
class Script {
 public:
  static constexpr size_t kRecord = 8;
  Script(const uint8_t* p, size_t n) : p_(p), n_(n) {}
  bool empty() const { return n_ == 0; }
  uint8_t Byte() {
    if (n_ == 0) return 0;
    n_--;
    return *p_++;
  }
  // The next record (padded with zeros).
  void Next(uint8_t* r) {
    for (size_t i = 0; i < kRecord; i++) r[i] = Byte();
  }

 private:
  const uint8_t* p_;
  size_t n_;
};

// Names a server may list, sound or not (the client drops those holding
// "/" or NUL, the recursion skips "." and "..").
const std::string kNames[] = {"a",   "b",  "sub",  "f.txt", "..",   ".",      "",  "x/y",
                              "a\\*b", "l", "big.bin", "../x", std::string("n\0ul", 4),
                              "\xff\xfe", "new\nline", "-x"};
const uint32_t kModes[] = {0100644, 040755, 0120777, 010644, 0};

// Attributes from one byte: its low four bits are the flags present, the
// next three pick the type, the top one adds 4 GiB to the record's size.
SshFilexferAttrs Attrs(uint8_t a, uint32_t size) {
  SshFilexferAttrs attrs;
  attrs.flags = a & (SSH_FILEXFER_V3_ATTR_SIZE | SSH_FILEXFER_V3_ATTR_UIDGID |
                     SSH_FILEXFER_V3_ATTR_PERMISSIONS | SSH_FILEXFER_V3_ATTR_ACMODTIME);
  // Now and then just beyond 4 GiB, where whole-file digests stop.  (The
  // core cuts a file into all its requests at once, so far larger sizes
  // would only measure the allocator.)
  attrs.size = a & 0x80 ? (uint64_t{1} << 32) + size : size;
  attrs.permissions = kModes[(a >> 4) % 5];
  attrs.mtime = attrs.atime = a;
  return attrs;
}

// One scripted server on a stream pair.
class Server {
 public:
  Server(Script* script, SshFilexferExtensions extensions)
      : script_(script), extensions_(std::move(extensions)) {
    ssh_stream_pair_create(&client_end_, &end_);
    ssh_buffer_init(&in_);
    ssh_stream_set_callback(end_, OnStream, this);
  }
  ~Server() {
    Hangup();
    ssh_buffer_uninit(&in_);
  }
  SshStream TakeClientEnd() { return client_end_; }
  void Hangup() {
    if (end_) ssh_stream_destroy(end_);
    end_ = nullptr;
  }

 private:
  static void OnStream(SshStreamNotification, void* ctx) {
    Server* s = static_cast<Server*>(ctx);
    unsigned char buf[65536];
    int n;
    while (s->end_ && (n = ssh_stream_read(s->end_, buf, sizeof buf)) > 0) {
      ssh_buffer_append(&s->in_, buf, static_cast<size_t>(n));
      const unsigned char* p;
      size_t plen, total;
      while (s->end_ && ssh_filexfer_next_packet(&s->in_, 1 << 20, &p, &plen, &total) == 1) {
        SshFilexferRequest q;
        bool ok = ssh_filexfer_decode_request(p, plen, &q);
        // The client only sends what it can encode.
        if (!ok) abort();
        ssh_buffer_consume(&s->in_, total);
        s->Answer(q);
      }
    }
  }

  void Send(const SshFilexferReply& y) {
    SshBufferStruct b;
    ssh_buffer_init(&b);
    if (ssh_filexfer_encode_reply(&b, y) && end_)
      ssh_stream_write(end_, ssh_buffer_ptr(&b), ssh_buffer_len(&b));
    ssh_buffer_uninit(&b);
  }

  // A reply from one record: r[0] its kind (0xE0 and up: a status, its
  // low four bits the code, bit 4 a message; 0xD8 and up: a reply of the
  // wrong kind; else what the request expects), r[1] a count or variant,
  // r[2..5] two names and their attributes, r[6..7] a size or length.
  void Answer(const SshFilexferRequest& q) {
    SshFilexferReply y;
    y.id = q.id;
    if (q.type == SSH_FXP_INIT) {
      y.type = SSH_FXP_VERSION;
      y.version = 3;
      y.extensions = extensions_;
      return Send(y);
    }
    if (script_->empty()) return Hangup();
    uint8_t r[Script::kRecord];
    script_->Next(r);
    if (r[0] >= 0xE0) {
      y.type = SSH_FXP_STATUS;
      y.status = r[0] == 0xFF ? 0x10000u | r[1] : r[0] & 0x0F;
      y.has_message = (r[0] & 0x10) != 0;
      if (y.has_message) y.message = kNames[r[2] % 16];
      return Send(y);
    }
    if (r[0] >= 0xD8) {
      y.type = SSH_FXP_HANDLE + (r[0] & 3);
      y.handle = "h";
      y.data = reinterpret_cast<const unsigned char*>("d");
      y.data_len = 1;
      return Send(y);
    }
    SaneReply(q, r, &y);
  }

  // The kind of reply the request expects, its values from the record.
  void SaneReply(const SshFilexferRequest& q, const uint8_t* r, SshFilexferReply* y) {
    const uint32_t size = r[6] | static_cast<uint32_t>(r[7]) << 8;
    std::string data;
    switch (q.type) {
      case SSH_FXP_OPEN:
      case SSH_FXP_OPENDIR:
        y->type = SSH_FXP_HANDLE;
        y->handle = "h" + std::to_string(next_handle_++);
        break;
      case SSH_FXP_STAT:
      case SSH_FXP_LSTAT:
      case SSH_FXP_FSTAT:
        y->type = SSH_FXP_ATTRS;
        y->attrs = Attrs(r[3], size);
        break;
      case SSH_FXP_REALPATH:
        y->type = SSH_FXP_NAME;
        y->names.push_back({r[1] % 2 ? q.path : "/r/" + kNames[r[2] % 16], "", Attrs(0, 0)});
        break;
      case SSH_FXP_READDIR:
        if (r[1] % 3 == 0) {
          y->type = SSH_FXP_STATUS;
          y->status = SSH_FX_EOF;
          break;
        }
        y->type = SSH_FXP_NAME;
        for (int i = 0; i < r[1] % 3; i++)
          y->names.push_back({kNames[r[2 + 2 * i] % 16], "", Attrs(r[3 + 2 * i], size)});
        break;
      case SSH_FXP_READ:
        if (r[1] % 8 == 0) {
          y->type = SSH_FXP_STATUS;
          y->status = SSH_FX_EOF;
          break;
        }
        // Often the length asked, sometimes less (a short read) or none.
        data.assign(r[1] % 8 < 5 ? q.length : std::min<uint32_t>(q.length, size),
                    r[1] % 2 ? '\r' : '\n');
        y->type = SSH_FXP_DATA;
        y->data = reinterpret_cast<const unsigned char*>(data.data());
        y->data_len = data.size();
        break;
      case SSH_FXP_EXTENDED: {
        // A digest of the hash extension: alike for every block, from the
        // record, or empty.
        unsigned char digest[20];
        for (size_t i = 0; i < sizeof digest; i++) digest[i] = r[1] % 3 == 1 ? r[2 + i % 6] : 0x42;
        SshBufferStruct body;
        ssh_buffer_init(&body);
        ssh_filexfer_encode_check_file_reply(&body, "sha1", digest, r[1] % 3 ? sizeof digest : 0);
        data.assign(reinterpret_cast<char*>(ssh_buffer_ptr(&body)), ssh_buffer_len(&body));
        ssh_buffer_uninit(&body);
        y->type = SSH_FXP_EXTENDED_REPLY;
        y->data = reinterpret_cast<const unsigned char*>(data.data());
        y->data_len = data.size();
        break;
      }
      default:
        y->type = SSH_FXP_STATUS;
        y->status = SSH_FX_OK;
    }
    Send(*y);
  }

  Script* script_;
  SshFilexferExtensions extensions_;
  SshStream client_end_ = nullptr;
  SshStream end_ = nullptr;
  SshBufferStruct in_;
  int next_handle_ = 0;
};

// The extensions a server announces, from one input byte: bit 0 the
// newline extension with data from the table (bits 1-3), bit 4 hashing.
SshFilexferExtensions Extensions(Script* s) {
  static const std::string kNewlines[] = {
      "\n", "\r\n", "\r", "", std::string("\0\0\0\2\r\n", 6), std::string("\0\0\0\7x", 5),
      std::string("\0", 1), "x\0y"};
  SshFilexferExtensions ext;
  uint8_t c = s->Byte();
  if (c & 1) ext.push_back({SSH_FILEXFER_NEWLINE_EXTENSION, kNewlines[(c >> 1) & 7]});
  if (c & 16) ext.push_back({SSH_FILEXFER_CHECK_FILE_EXTENSION, "sha1"});
  return ext;
}

struct Run {
  int questions = 0;
  int ready = 0;
  bool aborted = false;
  SshADTContainer list = nullptr;
};

void OnError(SshFileCopyError, const char* message, void*) {
  if (!message) abort();
}

void OnListReady(SshFileCopyError, const char* message, SshADTContainer list, void* ctx) {
  Run* run = static_cast<Run*>(ctx);
  if (!message || run->ready++) abort();
  run->list = list;
}

void OnTransferReady(SshFileCopyError, const char* message, void* ctx) {
  Run* run = static_cast<Run*>(ctx);
  if (!message || run->aborted || run->ready++) abort();
}

// Answers in turn: overwrite, skip, another name.
void OnOverwrite(SshFileCopyFile, SshFileCopyFile, SshFileCopyOverwriteAnswerCB answer,
                 void* answer_context, void* ctx) {
  Run* run = static_cast<Run*>(ctx);
  int result = 1 + run->questions++ % 3;
  answer(result % 3, answer_context, result == 2 ? "renamed" : nullptr);
}

void OnNewline(int, SshFileCopyNewlineAnswerCB answer, void* answer_context, void*) {
  answer("\n", answer_context);
}

void OnProgress(SshFileCopyConnection, SshFileCopyFile, SshFileCopyConnection, SshFileCopyFile,
                uint64_t, uint64_t, uint64_t, uint64_t, int, void*) {}

void OnClientReady(void* ctx) { ++*static_cast<int*>(ctx); }

// An endpoint holding a client of the server (ready once the loop has run).
SshFileCopyConnection Connect(Server* server, int* ready) {
  SshFileCopyConnection c = ssh_file_copy_connection_new();
  c->client = ssh_file_client_wrap(server->TakeClientEnd(), OnClientReady, ready);
  return c;
}

void RunOnce(const uint8_t* data, size_t size) {
  Script script(data, size);
  const uint8_t flags = script.Byte();
  std::unique_ptr<Server> source(new Server(&script, Extensions(&script)));
  std::unique_ptr<Server> dest(new Server(&script, Extensions(&script)));
  int clients_ready = 0;
  SshFileCopyConnection src = Connect(source.get(), &clients_ready);
  SshFileCopyConnection dst = Connect(dest.get(), &clients_ready);
  fuzzloop::Drain();
  if (clients_ready != 2) abort();

  // The walk cannot be cancelled: a walk still going when the loop has
  // nothing left to do ends by its server hanging up.
  Run walk;
  SshFileCopyRecurseOrderingStruct ordering{flags & 1, nullptr, nullptr};
  ssh_file_copy_recurse_path(src, "top", &ordering, nullptr, OnListReady, OnError, &walk);
  fuzzloop::Drain();
  if (walk.ready == 0) {
    source->Hangup();
    fuzzloop::Drain();
  }
  if (walk.ready != 1) abort();

  if (walk.list) {
    Run copy;
    SshFileCopyTransferAttrsStruct attrs{};
    attrs.checksum = attrs.incremental_checksum = (flags & 2) != 0;
    attrs.transfer_mode = flags & 4 ? SSH_FC_TRANSFER_MODE_ALL_TEXT : 0;
    attrs.overwrite_cb = flags & 8 ? OnOverwrite : nullptr;
    attrs.windows_safe_names = (flags & 16) != 0;
    attrs.recurse = true;
    attrs.max_buffers = 1 + (flags >> 5) % 4;
    attrs.max_buf_size = 32768;
    attrs.src_newline = "\r\n";
    attrs.dest_newline = "\n";
    attrs.newline_query_cb = OnNewline;
    attrs.progress_cb = OnProgress;
    attrs.context = &copy;
    SshOperationHandle h = ssh_file_copy_transfer(src, walk.list, dst, "dest", &attrs,
                                                  OnTransferReady, OnError, &copy);
    fuzzloop::Drain();
    if (copy.ready == 0) {
      if (!h) abort();
      copy.aborted = true;
      ssh_operation_abort(h);
      fuzzloop::Drain();
    }
    ssh_adt_destroy(walk.list);
  }
  ssh_file_copy_connection_free(src);
  ssh_file_copy_connection_free(dst);
  source.reset();
  dest.reset();
  fuzzloop::Drain();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 4096) return 0;
  ssh_event_loop_initialize();
  RunOnce(data, size);
  ssh_event_loop_uninitialize();
  return 0;
}
