// Test helpers for the SFTP client and server: running the event loop until
// something happened, a recorder for every completion kind with
// synchronous wrappers, a scripted server, a peer program on pipes, and
// pipelined whole-file transfers (shared with the benchmark).
#pragma once

#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <utility>
#include <string>
#include <vector>

#include "qsh32/core/ssheloop.h"
#include "qsh32/net/sshfdstream.h"
#include "qsh32/net/sshstream.h"
#include "qsh32/sftp/sshfileclient.h"
#include "qsh32/sftp/sshfilexfer_wire.h"
#include "qsh32/util/sshbuffer.h"

namespace kvtest {
namespace sftp {

// Serves the event loop until done() holds; false when limit_ms passed
// first.
inline bool RunUntil(const std::function<bool()>& done, int limit_ms = 20000) {
  bool timed_out = false;
  guint guard = g_timeout_add(
      limit_ms,
      [](gpointer p) -> gboolean {
        *static_cast<bool*>(p) = true;
        return G_SOURCE_REMOVE;
      },
      &timed_out);
  while (!done() && !timed_out) g_main_context_iteration(nullptr, TRUE);
  if (!timed_out) g_source_remove(guard);
  return done();
}

// Serves the loop for a while (for "nothing more happens" checks).
inline void RunFor(int ms) {
  bool over = false;
  g_timeout_add(
      ms,
      [](gpointer p) -> gboolean {
        *static_cast<bool*>(p) = true;
        return G_SOURCE_REMOVE;
      },
      &over);
  while (!over) g_main_context_iteration(nullptr, TRUE);
}

// Lets what a close set going finish before a test ends: serves the loop a
// moment, then runs whatever is due until nothing is.  A stream's end reaches
// its partner through chains of zero-delay timeouts; on a loaded machine a
// fixed wait can end half way along one and leave the partner allocated.
inline void SettleLoop(int limit_ms = 2000) {
  RunFor(5);
  gint64 deadline = g_get_monotonic_time() + gint64(limit_ms) * 1000;
  while (g_main_context_iteration(nullptr, FALSE) && g_get_monotonic_time() < deadline) {
  }
}

// What one completion delivered (copies of everything).
struct Reply {
  int count = 0;
  bool during_call = false;  // the completion ran inside the request call
  SshFileClientError status = SSH_FX_OK;
  bool has_message = false;
  std::string message;
  SshFileHandle handle = nullptr;
  bool has_data = false;
  std::string data;
  bool has_name = false;
  std::string name;
  std::string long_name;
  bool has_attrs = false;
  SshFileAttributesStruct attrs{};

  bool done() const { return count > 0; }

  void Record(SshFileClientError st, const char* msg) {
    count++;
    status = st;
    has_message = msg != nullptr;
    message = msg ? msg : "";
  }
  void RecordAttrs(const SshFileAttributesStruct* a) {
    has_attrs = a != nullptr;
    if (a) {
      attrs = *a;
      attrs.owner = attrs.group = nullptr;
    }
  }

  static void OnStatus(SshFileClientError st, const char* msg, const char*, void* ctx) {
    static_cast<Reply*>(ctx)->Record(st, msg);
  }
  static void OnHandle(SshFileClientError st, SshFileHandle h, const char* msg, const char*,
                       void* ctx) {
    Reply* r = static_cast<Reply*>(ctx);
    r->Record(st, msg);
    r->handle = h;
  }
  static void OnData(SshFileClientError st, const unsigned char* data, size_t len,
                     const char* msg, const char*, void* ctx) {
    Reply* r = static_cast<Reply*>(ctx);
    r->Record(st, msg);
    r->has_data = data != nullptr;
    r->data.assign(reinterpret_cast<const char*>(data ? data : reinterpret_cast<const unsigned char*>("")), len);
  }
  static void OnName(SshFileClientError st, const char* name, const char* long_name,
                     const SshFileAttributesStruct* a, const char* msg, const char*, void* ctx) {
    Reply* r = static_cast<Reply*>(ctx);
    r->Record(st, msg);
    r->has_name = name != nullptr;
    r->name = name ? name : "";
    r->long_name = long_name ? long_name : "";
    r->RecordAttrs(a);
  }
  static void OnAttrs(SshFileClientError st, const SshFileAttributesStruct* a, const char* msg,
                      const char*, void* ctx) {
    Reply* r = static_cast<Reply*>(ctx);
    r->Record(st, msg);
    r->RecordAttrs(a);
  }
};

// Issues one request (start gets the recorder as context) and serves the
// loop until it completed.
inline Reply Sync(const std::function<void(Reply*)>& start, int limit_ms = 20000) {
  Reply r;
  start(&r);
  r.during_call = r.count > 0;
  RunUntil([&r] { return r.done(); }, limit_ms);
  return r;
}

inline Reply StatPath(SshFileClient c, const std::string& path) {
  return Sync([&](Reply* r) { ssh_file_client_stat(c, path.c_str(), 0, Reply::OnAttrs, r); });
}
inline Reply OpenPath(SshFileClient c, const std::string& path, unsigned int flags) {
  return Sync([&](Reply* r) {
    ssh_file_client_open(c, path.c_str(), flags, nullptr, Reply::OnHandle, r);
  });
}
inline Reply CloseHandle(SshFileHandle h) {
  return Sync([&](Reply* r) { ssh_file_client_close(h, Reply::OnStatus, r); });
}

// Gives the file the times (1000000000, 1100000000), then sets only its
// modification time to 1200000000 through the client.  The file's
// (access, modification) times afterwards; (-1, -1) when a step failed.
inline std::pair<time_t, time_t> SetModifyTimeAlone(SshFileClient c, const std::string& path) {
  struct timespec ts[2] = {{1000000000, 0}, {1100000000, 0}};
  if (utimensat(AT_FDCWD, path.c_str(), ts, 0) != 0) return {-1, -1};
  SshFileAttributesStruct m{};
  m.flags = SSH_FILEXFER_ATTR_MODIFYTIME;
  m.mtime = 1200000000;
  Reply r = Sync([&](Reply* r) {
    ssh_file_client_setstat(c, path.c_str(), &m, Reply::OnStatus, r);
  });
  struct stat st;
  if (r.status != SSH_FX_OK || stat(path.c_str(), &st) != 0) return {-1, -1};
  return {st.st_atime, st.st_mtime};
}

// Waits for a client's ready callback.
struct ReadyFlag {
  bool ready = false;
  static void On(void* ctx) { static_cast<ReadyFlag*>(ctx)->ready = true; }
};

inline SshFileClient WrapAndWait(SshStream stream, bool* ok = nullptr) {
  ReadyFlag flag;
  SshFileClient c = ssh_file_client_wrap(stream, ReadyFlag::On, &flag);
  bool done = RunUntil([&flag] { return flag.ready; });
  if (ok) *ok = done;
  return c;
}

// A scripted server on a stream pair, for replies no sound server sends:
// it answers INIT with VERSION (and the given extensions) and hands every
// other request to a handler, which answers (or not) as the test likes.
// Its own faults (a request that does not decode, a reply that does not
// encode or write whole) are counted; tests check faults() is 0.
class ScriptedServer {
 public:
  using Handler = std::function<void(const SshFilexferRequest&)>;

  explicit ScriptedServer(SshFilexferExtensions extensions = {})
      : extensions_(std::move(extensions)) {
    ssh_stream_pair_create(&client_end_, &end_);
    ssh_buffer_init(&in_);
    ssh_stream_set_callback(end_, OnStream, this);
  }
  ~ScriptedServer() {
    if (end_) ssh_stream_destroy(end_);
    ssh_buffer_uninit(&in_);
  }
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  SshStream TakeClientEnd() { return client_end_; }
  void set_handler(Handler h) { handler_ = std::move(h); }
  int faults() const { return faults_; }

  void Reply(const SshFilexferReply& y) {
    SshBufferStruct b;
    ssh_buffer_init(&b);
    if (ssh_filexfer_encode_reply(&b, y))
      Raw(std::string(reinterpret_cast<char*>(ssh_buffer_ptr(&b)), ssh_buffer_len(&b)));
    else
      faults_++;
    ssh_buffer_uninit(&b);
  }
  void Status(uint32_t id, uint32_t status) {
    SshFilexferReply y;
    y.type = SSH_FXP_STATUS;
    y.id = id;
    y.status = status;
    Reply(y);
  }
  void Raw(const std::string& bytes) {
    if (!end_ || ssh_stream_write(end_, reinterpret_cast<const unsigned char*>(bytes.data()),
                                  bytes.size()) != static_cast<int>(bytes.size()))
      faults_++;
  }
  void Hangup() {
    ssh_stream_destroy(end_);
    end_ = nullptr;
  }
  bool hung_up() const { return end_ == nullptr; }

  std::vector<SshFilexferRequest> requests;  // as received (data not kept)

 private:
  static void OnStream(SshStreamNotification, void* ctx) {
    ScriptedServer* s = static_cast<ScriptedServer*>(ctx);
    unsigned char buf[65536];
    int n;
    while (s->end_ && (n = ssh_stream_read(s->end_, buf, sizeof buf)) > 0) {
      ssh_buffer_append(&s->in_, buf, static_cast<size_t>(n));
      const unsigned char* p;
      size_t plen, total;
      while (s->end_ && ssh_filexfer_next_packet(&s->in_, 1 << 20, &p, &plen, &total) == 1) {
        SshFilexferRequest q;
        if (!ssh_filexfer_decode_request(p, plen, &q)) {
          s->faults_++;
          return;
        }
        ssh_buffer_consume(&s->in_, total);
        if (q.type == SSH_FXP_INIT) {
          SshFilexferReply v;
          v.type = SSH_FXP_VERSION;
          v.version = 3;
          v.extensions = s->extensions_;
          s->Reply(v);
          continue;
        }
        q.data = nullptr;
        s->requests.push_back(q);
        if (s->handler_) s->handler_(s->requests.back());
      }
    }
  }

  SshFilexferExtensions extensions_;
  SshStream client_end_ = nullptr;
  SshStream end_ = nullptr;
  SshBufferStruct in_;
  Handler handler_;
  int faults_ = 0;
};

// A program whose standard input and output are pipes to us (or one end
// of a socket pair, as OpenSSH's sftp connects its sftp-server); its
// standard error stays ours.  `input_pipe_size` (when not 0) sets the
// capacity of the pipe to its input, so that writes find it full.
class PipeProcess {
 public:
  explicit PipeProcess(const std::vector<std::string>& argv, bool socket_pair = false,
                       int input_pipe_size = 0) {
    int to_child[2], from_child[2];
    if (socket_pair) {
      if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, to_child) != 0) return;
      from_child[0] = to_child[0];
      from_child[1] = to_child[1];
    } else if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) {
      return;
    } else if (input_pipe_size > 0) {
      fcntl(to_child[1], F_SETPIPE_SZ, input_pipe_size);
    }
    pid_ = fork();
    if (pid_ == 0) {
      dup2(to_child[socket_pair ? 1 : 0], 0);
      dup2(from_child[1], 1);
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    if (socket_pair) {
      close(to_child[1]);
      read_fd_ = write_fd_ = to_child[0];
      return;
    }
    close(to_child[0]);
    close(from_child[1]);
    read_fd_ = from_child[0];
    write_fd_ = to_child[1];
  }
  ~PipeProcess() {
    if (read_fd_ >= 0) close(read_fd_);
    if (write_fd_ >= 0 && write_fd_ != read_fd_) close(write_fd_);
    Kill();
  }
  PipeProcess(const PipeProcess&) = delete;
  PipeProcess& operator=(const PipeProcess&) = delete;

  // The stream over both pipes (or the socket); it owns the descriptors
  // from now on.
  SshStream TakeStream() {
    SshStream s = read_fd_ == write_fd_ ? ssh_stream_fd_wrap(read_fd_, true)
                                        : ssh_stream_fd_wrap2(read_fd_, write_fd_, true);
    read_fd_ = write_fd_ = -1;
    return s;
  }
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // Waits for the program to end by itself (its input has ended).
  void Wait() {
    if (pid_ <= 0) return;
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int read_fd_ = -1;
  int write_fd_ = -1;
};

// Moves a whole file between the client's server and a local file with up
// to `depth` requests of `chunk` bytes in flight.  Gives the first failing
// status (SSH_FX_OK when the copy is complete).  An upload paces on the
// stream: it issues the next write only while the client's output queue is
// empty, and goes on when the client says it has drained.
class PipelinedCopy {
 public:
  PipelinedCopy(SshFileClient client, size_t chunk, int depth)
      : client_(client), chunk_(chunk), depth_(depth) {}

  // Overwrites the upload's buffer as soon as each write call returns, as
  // a caller reusing it for something else would.
  void set_scribble(bool on) { scribble_ = on; }
  // How often the upload stopped because the output queue held data, and
  // how often the client's callback set it going again.
  int stalls() const { return stalls_; }
  int resumes() const { return resumes_; }

  SshFileClientError Download(const std::string& remote, const std::string& local) {
    fd_ = open(local.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) return SSH_FX_FAILURE;
    upload_ = false;
    Run(remote, 0);
    return Finish();
  }

  SshFileClientError Upload(const std::string& local, const std::string& remote) {
    fd_ = open(local.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return SSH_FX_FAILURE;
    struct stat st;
    fstat(fd_, &st);
    size_ = static_cast<uint64_t>(st.st_size);
    upload_ = true;
    Run(remote, SSH_FXF_WRITE | SSH_FXF_CREATE | SSH_FXF_TRUNCATE);
    return Finish();
  }

  uint64_t bytes() const { return bytes_; }

 private:
  struct Piece {
    PipelinedCopy* copy;
    uint64_t offset;
    size_t len;
  };

  void Run(const std::string& remote, unsigned int flags) {
    Reply open = Sync([&](Reply* r) {
      ssh_file_client_open(client_, remote.c_str(), flags, nullptr, Reply::OnHandle, r);
    });
    if (!open.done() || open.status != SSH_FX_OK) {
      Fail(open.done() ? open.status : SSH_FX_FAILURE);
      return;
    }
    handle_ = open.handle;
    if (upload_) ssh_file_client_set_output_callback(client_, 0, OnOutputDrained, this);
    Fill();
    RunUntil([this] { return in_flight_ == 0 && (ended_ || failed_ != SSH_FX_OK); }, 600000);
    if (upload_) ssh_file_client_set_output_callback(client_, 0, nullptr, nullptr);
    Reply closed = Sync([&](Reply* r) { ssh_file_client_close(handle_, Reply::OnStatus, r); });
    if (closed.status != SSH_FX_OK) Fail(closed.status);
  }

  SshFileClientError Finish() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    return failed_;
  }

  void Fail(SshFileClientError st) {
    if (failed_ == SSH_FX_OK) failed_ = st;
  }

  void Fill() {
    while (in_flight_ < depth_ && !ended_ && failed_ == SSH_FX_OK) {
      if (upload_ && next_ >= size_) {
        ended_ = true;
        break;
      }
      if (upload_ && ssh_file_client_output_full(client_)) {
        stalls_++;
        break;
      }
      Issue(next_, chunk_);
      next_ += chunk_;
    }
  }

  void Issue(uint64_t offset, size_t len) {
    Piece* p = new Piece{this, offset, len};
    in_flight_++;
    if (upload_) {
      if (offset + len > size_) p->len = len = static_cast<size_t>(size_ - offset);
      // The buffer is ours again when the call returns: one buffer serves
      // every piece, as in a plain read-and-send loop.
      if (block_size_ < len) {
        block_.reset(new unsigned char[len]);
        block_size_ = len;
      }
      ssize_t n = pread(fd_, block_.get(), len, static_cast<off_t>(offset));
      if (n != static_cast<ssize_t>(len)) Fail(SSH_FX_FAILURE);
      ssh_file_client_write(handle_, offset, block_.get(), len, OnWritten, p);
      if (scribble_) memset(block_.get(), 0xee, len);
    } else {
      ssh_file_client_read(handle_, offset, len, OnRead, p);
    }
  }

  static void OnRead(SshFileClientError st, const unsigned char* data, size_t len, const char*,
                     const char*, void* ctx) {
    Piece* p = static_cast<Piece*>(ctx);
    PipelinedCopy* c = p->copy;
    c->in_flight_--;
    if (st == SSH_FX_EOF) {
      c->ended_ = true;
    } else if (st != SSH_FX_OK) {
      c->Fail(st);
    } else {
      if (pwrite(c->fd_, data, len, static_cast<off_t>(p->offset)) != static_cast<ssize_t>(len))
        c->Fail(SSH_FX_FAILURE);
      c->bytes_ += len;
      // A short read: ask for the rest of this piece.
      if (len < p->len && len > 0) c->Issue(p->offset + len, p->len - len);
    }
    delete p;
    c->Fill();
  }

  static void OnOutputDrained(void* ctx) {
    PipelinedCopy* c = static_cast<PipelinedCopy*>(ctx);
    c->resumes_++;
    c->Fill();
  }

  static void OnWritten(SshFileClientError st, const char*, const char*, void* ctx) {
    Piece* p = static_cast<Piece*>(ctx);
    PipelinedCopy* c = p->copy;
    c->in_flight_--;
    if (st != SSH_FX_OK) c->Fail(st);
    else c->bytes_ += p->len;
    delete p;
    c->Fill();
  }

  SshFileClient client_;
  size_t chunk_;
  int depth_;
  SshFileHandle handle_ = nullptr;
  int fd_ = -1;
  bool upload_ = false;
  uint64_t size_ = 0;
  uint64_t next_ = 0;
  uint64_t bytes_ = 0;
  int in_flight_ = 0;
  bool ended_ = false;
  bool scribble_ = false;
  int stalls_ = 0;
  int resumes_ = 0;
  SshFileClientError failed_ = SSH_FX_OK;
  // The upload's read buffer, not zero-filled (pread fills it).
  std::unique_ptr<unsigned char[]> block_;
  size_t block_size_ = 0;
};

}  // namespace sftp
}  // namespace kvtest
