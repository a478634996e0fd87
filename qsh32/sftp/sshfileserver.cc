// The in-process SFTP server: reads requests from its stream, serves them
// on the local file system with plain system calls, and writes the replies
// back.  It stops reading while too many replies wait to be written, and
// ends, closing every handle, once the stream's input has ended and the
// last reply is out.
#include "qsh32/sftp/sshfileserver.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/pathutil.h"
#include "qsh32/core/sshdebug.h"
#include "qsh32/core/ssheloop.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/crypto/sshhash.h"
#include "qsh32/sftp/sshfilexfer_wire.h"
#include "qsh32/util/sshencode.h"

#define SSH_DEBUG_MODULE "SshFileServer"

namespace {

// A request larger than this ends the connection.  It leaves room for a
// write of 256 KiB and more, which some clients send when told to.
constexpr size_t kMaxRequest = 1024 * 1024;
// Input is not read while more reply bytes than this wait to be written.
constexpr size_t kOutputHighWater = 1024 * 1024;
// One size serves two uses: the room made for each read from the stream and the piece in which
// HashRange reads a file.
constexpr size_t kReadChunk = 64 * 1024;
// Bounds the directory entries gathered for one reply. A larger directory goes out over several
// READDIR requests.
constexpr size_t kNamesPerReply = 100;

// The table is indexed by the status number, so its order must follow the SSH_FX_ values. It holds
// 14 texts, for 0 to 13, and 14 or more gives "Unknown error".
const char* StatusText(uint32_t status) {
  static const char* const kTexts[] = {
      "Success",         "End of file",           "No such file",   "Permission denied",
      "Failure",         "Bad message",           "No connection",  "Connection lost",
      "Operation unsupported", "Invalid handle",  "No such path",   "File already exists",
      "Write protected", "No media"};
  return status < sizeof kTexts / sizeof kTexts[0] ? kTexts[status] : "Unknown error";
}

// The closest status of version 3 (and the write-protect status the
// library's client knows) for a failed system call.
uint32_t StatusFromErrno(int e) {
  // Causes without a status of their own, such as EEXIST, ENOTEMPTY or ENOSPC, end as
  // SSH_FX_FAILURE. ErrnoText then supplies the system's wording, so the cause still reaches the
  // client.
  switch (e) {
    case 0: return SSH_FX_OK;
    case ENOENT: return SSH_FX_NO_SUCH_FILE;
    case EACCES:
    case EPERM: return SSH_FX_PERMISSION_DENIED;
    case EROFS: return SSH_FX_WRITE_PROTECT;
    default: return SSH_FX_FAILURE;
  }
}

// The message of a failed system call's status: the status's own text where
// that names the cause, else the system's text, which the client shows
// (a full disk, a name too long, a quota, a read-only file system).
const char* ErrnoText(int e, uint32_t status) {
  if (status == SSH_FX_NO_SUCH_FILE || status == SSH_FX_PERMISSION_DENIED)
    return StatusText(status);
  return strerror(e);
}

// The mode is sent whole, with its file type bits, so a client can tell a directory or link from a
// plain file. Times are cut to the 32 bits that version 3 has for them.
SshFilexferAttrs AttrsFromStat(const struct stat& st) {
  SshFilexferAttrs a;
  a.flags = SSH_FILEXFER_V3_ATTR_SIZE | SSH_FILEXFER_V3_ATTR_UIDGID |
            SSH_FILEXFER_V3_ATTR_PERMISSIONS | SSH_FILEXFER_V3_ATTR_ACMODTIME;
  a.size = static_cast<uint64_t>(st.st_size);
  a.uid = st.st_uid;
  a.gid = st.st_gid;
  a.permissions = st.st_mode;
  a.atime = static_cast<uint32_t>(st.st_atime);
  a.mtime = static_cast<uint32_t>(st.st_mtime);
  return a;
}

// User and group names for long names, looked up once per id.
class OwnerNames {
 public:
  // The reference points into the map and stays valid when later lookups add entries, since an
  // unordered_map does not move its elements. Results are kept for the life of the server, so an
  // account renamed meanwhile keeps its old name here.
  const std::string& User(uid_t uid) {
    auto it = users_.find(uid);
    if (it != users_.end()) return it->second;
    struct passwd pw, *found = nullptr;
    char buf[1024];
    // getpwuid_r returns 0 with a null result for an unknown id, so both are tested. An unknown
    // id, or an entry too big for the buffer, is shown as its decimal number, and that text is
    // cached too.
    bool ok = getpwuid_r(uid, &pw, buf, sizeof buf, &found) == 0 && found;
    return users_[uid] = ok ? found->pw_name : std::to_string(uid);
  }
  const std::string& Group(gid_t gid) {
    auto it = groups_.find(gid);
    if (it != groups_.end()) return it->second;
    struct group gr, *found = nullptr;
    char buf[1024];
    bool ok = getgrgid_r(gid, &gr, buf, sizeof buf, &found) == 0 && found;
    return groups_[gid] = ok ? found->gr_name : std::to_string(gid);
  }

 private:
  std::unordered_map<uid_t, std::string> users_;
  std::unordered_map<gid_t, std::string> groups_;
};

// Builds the ten characters of "ls -l": 0100644 gives "-rw-r--r--", and a directory with mode
// 01777 gives "drwxrwxrwt".
std::string ModeText(mode_t mode) {
  std::string s(10, '-');
  switch (mode & S_IFMT) {
    case S_IFDIR: s[0] = 'd'; break;
    case S_IFLNK: s[0] = 'l'; break;
    case S_IFCHR: s[0] = 'c'; break;
    case S_IFBLK: s[0] = 'b'; break;
    case S_IFIFO: s[0] = 'p'; break;
    case S_IFSOCK: s[0] = 's'; break;
    default: break;
  }
  const char* rwx = "rwxrwxrwx";
  // The mask starts at the owner's read bit, 0400, and moves right once per letter, so i = 4 tests
  // 0020, the group's write bit, and fills s[5].
  for (int i = 0; i < 9; i++)
    if (mode & (0400 >> i)) s[1 + i] = rwx[i];
  // The set-id and sticky marks share the place of an execute letter, so they must come after the
  // loop. A small letter says the execute bit is set as well, a capital that it is not: 04755
  // gives "-rwsr-xr-x", 04644 gives "-rwSr--r--".
  if (mode & S_ISUID) s[3] = (mode & S_IXUSR) ? 's' : 'S';
  if (mode & S_ISGID) s[6] = (mode & S_IXGRP) ? 's' : 'S';
  if (mode & S_ISVTX) s[9] = (mode & S_IXOTH) ? 't' : 'T';
  return s;
}

// The "ls -l" line that version 3 sends with every directory entry.
std::string LongName(const std::string& name, const struct stat& st, OwnerNames* owners) {
  char date[32];
  time_t now = time(nullptr);
  struct tm tm;
  localtime_r(&st.st_mtime, &tm);
  // Half a year is 15768000 seconds. An older time, or one in the future, is shown with its year
  // instead of the hour.
  bool recent = st.st_mtime <= now && now - st.st_mtime < 365 * 24 * 3600 / 2;
  // The two spaces before %Y keep both forms 12 characters wide in an English locale, as in "Jan
  // 1 12:30" and "Jan  1  1970", so the names line up.
  strftime(date, sizeof date, recent ? "%b %e %H:%M" : "%b %e  %Y", &tm);
  char head[256];
  // Only the columns before the name are subject to the limit of the buffer. The name is appended
  // afterwards as a string and is never cut.
  snprintf(head, sizeof head, "%s %4lu %-8s %-8s %8llu %s ", ModeText(st.st_mode).c_str(),
           static_cast<unsigned long>(st.st_nlink), owners->User(st.st_uid).c_str(),
           owners->Group(st.st_gid).c_str(), static_cast<unsigned long long>(st.st_size), date);
  return head + name;
}

// One slot of the handle table. It holds either a file descriptor or a directory stream, and is
// free when it has neither.
struct HandleEntry {
  int fd = -1;
  DIR* dir = nullptr;
  // Raised each time the slot is closed and sent as part of the handle, so a handle from before
  // the close no longer matches once the slot is used again.
  uint32_t generation = 0;
  bool extras_sent = false;
  bool in_use() const { return fd >= 0 || dir; }
};

// Everything runs from callbacks: OnStream and the SendDelayed timeout both lead to Pump, which
// serves buffered requests, flushes replies and reads more. Serve decodes one request and passes
// it to its method, which answers through Reply into out_. The request methods return true even
// when the operation failed, since a failure is an answer like any other; false from Serve means
// the connection must end. The object owns itself and its stream, and Finish deletes both, so
// after Pump or Finish no member may be touched.
class FileServer {
 public:
  // The texts in the options are copied into members, and the pointers in options_ are then
  // cleared, so nothing refers to the caller's memory after the constructor. Without options,
  // options_ stays all zero and newline_ stays "\n".
  FileServer(SshStream stream, const SshFileServerTestOptions* options) : stream_(stream) {
    if (options) {
      options_ = *options;
      for (size_t i = 0; i < options->extra_name_count; i++)
        extra_names_.emplace_back(options->extra_names[i].data, options->extra_names[i].len);
      if (options->extension_name) {
        extension_.first = options->extension_name;
        extension_.second = options->extension_data ? options->extension_data : "";
      }
      if (options->newline_data) newline_.assign(options->newline_data, options->newline_len);
    }
    options_.extra_names = nullptr;
    options_.extension_name = options_.extension_data = nullptr;
    options_.newline_data = nullptr;
    ssh_buffer_init(&in_);
    ssh_stream_set_callback(stream_, OnStream, this);
  }

  ~FileServer() {
    // A pending timeout still holds `this`, so it must be cancelled before the object goes away.
    ssh_cancel_timeouts(SendDelayed, this);
    for (auto& h : handles_) CloseEntry(&h);
    ssh_buffer_uninit(&in_);
  }

 private:
  static void OnStream(SshStreamNotification n, void* context) {
    FileServer* s = static_cast<FileServer*>(context);
    // After a disconnect no reply can be delivered, so the server ends at once, whatever still
    // waits in out_ or delayed_.
    if (n == SSH_STREAM_DISCONNECTED) {
      s->Finish();
      return;
    }
    // The flag must be cleared before Pump, because Flush writes nothing while it is set.
    if (n == SSH_STREAM_CAN_OUTPUT) s->write_blocked_ = false;
    s->Pump();
  }

  // Writes what waits, reads and serves what came; ends the server when
  // the input has ended and everything is written.  `this` may be gone
  // afterwards.
  void Pump() {
    for (;;) {
      // Serving comes before flushing, so the answers to several buffered requests can go out
      // together. A broken protocol or a dead stream ends the server here.
      if (!ServeBuffered() || !Flush()) return Finish();
      if (out_.size() >= kOutputHighWater) return;  // CAN_OUTPUT resumes
      if (input_ended_) {
        if (out_.size() == 0) return Finish();
        return;  // the rest goes out on CAN_OUTPUT
      }
      unsigned char* space;
      if (ssh_buffer_append_space(&in_, &space, kReadChunk) != SSH_BUFFER_OK) return Finish();
      int n = ssh_stream_read(stream_, space, kReadChunk);
      // Space for a full chunk was added to the buffer before the read, and the unused tail is
      // given back. A read of 1000 bytes returns 65536 - 1000 = 64536, and a read that would block
      // or ended returns all of it.
      ssh_buffer_consume_end(&in_, kReadChunk - (n > 0 ? static_cast<size_t>(n) : 0));
      if (n < 0) return;  // INPUT_AVAILABLE resumes
      // The end of input does not finish the server directly. The loop goes round once more, so
      // requests already read are served and their replies flushed first.
      if (n == 0) input_ended_ = true;
    }
  }

  // False when the stream can take nothing more ever.  After the stream
  // said it would block, nothing is tried until it reports CAN_OUTPUT.
  bool Flush() {
    if (write_blocked_) return true;
    int r = out_.Flush(stream_);
    if (r == 0) write_blocked_ = true;
    return r >= 0;
  }

  // Serves the whole requests in the input; false when the peer broke the
  // protocol.
  bool ServeBuffered() {
    while (out_.size() < kOutputHighWater) {
      const unsigned char* payload;
      size_t payload_len, packet_len;
      int r = ssh_filexfer_next_packet(&in_, kMaxRequest, &payload, &payload_len, &packet_len);
      if (r < 0) {
        SSH_DEBUG(2, ("request length out of range; closing"));
        return false;
      }
      if (r == 0) return true;
      // The payload comes from in_, so the packet may be dropped only after Serve is done with it.
      bool ok = Serve(payload, payload_len);
      ssh_buffer_consume(&in_, packet_len);
      if (!ok) return false;
    }
    return true;
  }

  // The callback is removed first, so the stream cannot notify an object that is being deleted.
  // Callers must return at once without touching a member.
  void Finish() {
    SSH_DEBUG(4, ("server ends"));
    ssh_stream_set_callback(stream_, nullptr, nullptr);
    ssh_stream_destroy(stream_);
    delete this;
  }

  // ------------------------------------------------------------------
  // Replies

  void Reply(const SshFilexferReply& y) {
    // delay_ms_ is nonzero only while Read or Extended runs with a delay option set. Replies to
    // other requests go straight to out_ and can overtake a late one.
    if (delay_ms_) return Delay(y);
    if (!ssh_filexfer_encode_reply(out_.Tail(), y)) SSH_DEBUG(1, ("reply does not fit"));
  }

  // A late answer (test option): kept encoded, sent from a timeout.
  void Delay(const SshFilexferReply& y) {
    // The reply is encoded now because its data may point into read_buffer_ or a local buffer,
    // which will be reused or gone when the timeout fires.
    SshBufferStruct b;
    ssh_buffer_init(&b);
    if (ssh_filexfer_encode_reply(&b, y))
      delayed_.emplace_back(reinterpret_cast<const char*>(ssh_buffer_ptr(&b)), ssh_buffer_len(&b));
    ssh_buffer_uninit(&b);
    // The delay is given in milliseconds and the timeout takes microseconds here, so 250 becomes
    // 250000. Each late answer registers its own timeout.
    ssh_register_timeout(0, static_cast<long>(delay_ms_) * 1000, SendDelayed, this);
  }

  static void SendDelayed(void* context) {
    FileServer* s = static_cast<FileServer*>(context);
    if (s->delayed_.empty()) return;
    // Each timeout sends the oldest kept answer, so late answers leave in the order they were
    // made, even when read and hash delays differ.
    const std::string& bytes = s->delayed_.front();
    ssh_buffer_append(s->out_.Tail(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size());
    // The reference `bytes` dies with this pop, so the append must come first. Pump comes last,
    // since it may delete the server.
    s->delayed_.pop_front();
    s->Pump();
  }

  void Status(uint32_t id, uint32_t status, const char* message = nullptr) {
    SshFilexferReply y;
    y.type = SSH_FXP_STATUS;
    y.id = id;
    y.status = status;
    y.has_message = true;
    y.message = message ? message : StatusText(status);
    Reply(y);
  }

  // The status of a system call that failed with errno `e`.
  void ErrnoStatus(uint32_t id, int e) {
    uint32_t status = StatusFromErrno(e);
    Status(id, status, ErrnoText(e, status));
  }
  // Reads errno, so it must be called right after the failing call, before anything else can
  // change it.
  void ErrnoStatus(uint32_t id) { ErrnoStatus(id, errno); }

  void Attrs(uint32_t id, const struct stat& st) {
    SshFilexferReply y;
    y.type = SSH_FXP_ATTRS;
    y.id = id;
    y.attrs = AttrsFromStat(st);
    Reply(y);
  }

  void Handle(uint32_t id, size_t index) {
    SshFilexferReply y;
    y.type = SSH_FXP_HANDLE;
    y.id = id;
    // A handle on the wire is eight bytes, the slot's index followed by its generation. FindHandle
    // takes it apart in the same way.
    unsigned char h[8];
    ssh_put_uint32(h, static_cast<uint32_t>(index));
    ssh_put_uint32(h + 4, handles_[index].generation);
    y.handle.assign(reinterpret_cast<char*>(h), sizeof h);
    Reply(y);
  }

  // ------------------------------------------------------------------
  // Handles

  size_t NewHandle() {
    // The first free slot is reused before the table grows, so the table is no longer than the
    // most handles open at one time. Growing can move the entries, so a HandleEntry pointer must
    // not be kept across this call.
    for (size_t i = 0; i < handles_.size(); i++)
      if (!handles_[i].in_use()) return i;
    handles_.emplace_back();
    return handles_.size() - 1;
  }

  // Returns null for a handle of the wrong length, an index outside the table, a closed slot, an
  // old generation or the wrong kind. For example, index 0 with generation 0 stops matching after
  // its close, because the slot then has generation 1.
  HandleEntry* FindHandle(const std::string& h, bool want_dir) {
    if (h.size() != 8) return nullptr;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(h.data());
    uint32_t index = ssh_get_uint32(p);
    if (index >= handles_.size()) return nullptr;
    HandleEntry* e = &handles_[index];
    if (!e->in_use() || e->generation != ssh_get_uint32(p + 4)) return nullptr;
    // A file request must not get a directory's slot, whose fd is -1, nor a directory request a
    // file's, whose dir is null.
    if (want_dir != (e->dir != nullptr)) return nullptr;
    return e;
  }

  // The slot is freed and its generation raised even when closing reports an error, so the handle
  // is gone either way. The assignments leave errno alone, and Close can still report it through
  // Simple.
  static int CloseEntry(HandleEntry* e) {
    int r = 0;
    if (e->dir) r = closedir(e->dir);
    else if (e->fd >= 0) r = close(e->fd);
    e->dir = nullptr;
    e->fd = -1;
    e->generation++;
    e->extras_sent = false;
    return r;
  }

  // ------------------------------------------------------------------
  // Requests

  bool Serve(const unsigned char* payload, size_t len) {
    SshFilexferRequest q;
    if (!ssh_filexfer_decode_request(payload, len, &q)) {
      // Answer a malformed request by its id when it has one.
      if (initialized_ && len >= 5 && payload[0] != SSH_FXP_INIT) {
        // Byte 0 is the type and bytes 1 to 4 are the id, hence the minimum of 5. INIT is left out
        // because it carries a version in that place.
        Status(ssh_get_uint32(payload + 1), SSH_FX_BAD_MESSAGE);
        return true;
      }
      SSH_DEBUG(2, ("malformed message before the version exchange"));
      return false;
    }
    if (q.type == SSH_FXP_INIT) {
      // A second INIT breaks the protocol and ends the connection, as does any other request
      // before the first one.
      if (initialized_) return false;
      initialized_ = true;
      SshFilexferReply y;
      y.type = SSH_FXP_VERSION;
      y.version = SSH_FILEXFER_VERSION;
      if (!options_.omit_newline)
        y.extensions.emplace_back(SSH_FILEXFER_NEWLINE_EXTENSION, newline_);
      if (!options_.omit_hash)
        y.extensions.emplace_back(SSH_FILEXFER_CHECK_FILE_EXTENSION, "sha1");
      // The test extension is announced only when the options gave it a name.
      if (!extension_.first.empty()) y.extensions.push_back(extension_);
      Reply(y);
      return true;
    }
    if (!initialized_) return false;
    // INIT and malformed messages have returned before this point and are not counted, so
    // fail_request = 1 means the first well-formed request after the version exchange. The chosen
    // request is answered with the failure and never carried out.
    request_count_++;
    if (options_.fail_request != 0 && request_count_ == options_.fail_request) {
      if (options_.fail_errno != 0)
        ErrnoStatus(q.id, options_.fail_errno);
      else
        Status(q.id, options_.fail_status);
      return true;
    }
    // Paths are C strings on this side: a NUL inside one would name another
    // file.
    if (q.path.find('\0') != std::string::npos || q.path2.find('\0') != std::string::npos) {
      Status(q.id, SSH_FX_BAD_MESSAGE);
      return true;
    }
    switch (q.type) {
      case SSH_FXP_OPEN: return Open(q);
      case SSH_FXP_CLOSE: return Close(q);
      case SSH_FXP_READ: return Read(q);
      case SSH_FXP_WRITE: return Write(q);
      case SSH_FXP_LSTAT:
      case SSH_FXP_STAT:
      case SSH_FXP_FSTAT: return Stat(q);
      case SSH_FXP_SETSTAT:
      case SSH_FXP_FSETSTAT: return SetStat(q);
      case SSH_FXP_OPENDIR: return OpenDir(q);
      case SSH_FXP_READDIR: return ReadDir(q);
      case SSH_FXP_REMOVE: return Simple(q.id, unlink(q.path.c_str()));
      case SSH_FXP_MKDIR: {
        // Only the permission, set-id and sticky bits are taken from the client, not the file type
        // bits. The process's umask still applies to the result.
        mode_t mode = (q.attrs.flags & SSH_FILEXFER_V3_ATTR_PERMISSIONS)
                          ? (q.attrs.permissions & 07777)
                          : 0777;
        return Simple(q.id, mkdir(q.path.c_str(), mode));
      }
      case SSH_FXP_RMDIR: return Simple(q.id, rmdir(q.path.c_str()));
      case SSH_FXP_REALPATH: return RealPath(q);
      case SSH_FXP_RENAME: return Rename(q);
      case SSH_FXP_EXTENDED: return Extended(q);
      default:
        Status(q.id, SSH_FX_OP_UNSUPPORTED);
        return true;
    }
  }

  // `result` must come from a system call made just before, because a nonzero value makes
  // ErrnoStatus read errno.
  bool Simple(uint32_t id, int result) {
    if (result == 0) Status(id, SSH_FX_OK);
    else ErrnoStatus(id);
    return true;
  }

  bool Open(const SshFilexferRequest& q) {
    // O_NOCTTY keeps an opened terminal from becoming the process's controlling terminal, and
    // O_CLOEXEC keeps the descriptor out of programs started later.
    int flags = O_CLOEXEC | O_NOCTTY;
    bool r = q.pflags & SSH_FXF_V3_READ, w = q.pflags & SSH_FXF_V3_WRITE;
    // With neither read nor write asked for, the file is opened for reading.
    flags |= (r && w) ? O_RDWR : w ? O_WRONLY : O_RDONLY;
    // On Linux, pwrite on a descriptor opened with O_APPEND adds at the end of the file whatever
    // the offset, so the offsets given to Write have no effect there.
    if (q.pflags & SSH_FXF_V3_APPEND) flags |= O_APPEND;
    if (q.pflags & SSH_FXF_V3_CREAT) flags |= O_CREAT;
    if (q.pflags & SSH_FXF_V3_TRUNC) flags |= O_TRUNC;
    if (q.pflags & SSH_FXF_V3_EXCL) flags |= O_EXCL;
    mode_t mode = (q.attrs.flags & SSH_FILEXFER_V3_ATTR_PERMISSIONS)
                      ? (q.attrs.permissions & 07777)
                      : 0666;
    int fd = open(q.path.c_str(), flags, mode);
    if (fd < 0) {
      ErrnoStatus(q.id);
      return true;
    }
    size_t i = NewHandle();
    handles_[i].fd = fd;
    Handle(q.id, i);
    return true;
  }

  bool Close(const SshFilexferRequest& q) {
    // FindHandle wants to know the kind, which a CLOSE request does not tell, so both are tried.
    HandleEntry* e = FindHandle(q.handle, false);
    if (!e) e = FindHandle(q.handle, true);
    if (!e) {
      Status(q.id, SSH_FX_FAILURE);
      return true;
    }
    return Simple(q.id, CloseEntry(e));
  }

  bool Read(const SshFilexferRequest& q) {
    // The delay is set only around this one request and cleared again, so that the next one is
    // answered at once.
    delay_ms_ = options_.read_delay_ms;
    ReadNow(q);
    delay_ms_ = 0;
    return true;
  }

  void ReadNow(const SshFilexferRequest& q) {
    HandleEntry* e = FindHandle(q.handle, false);
    if (!e) {
      Status(q.id, SSH_FX_FAILURE);
      return;
    }
    uint32_t limit = options_.max_read_len ? options_.max_read_len : SSH_FILEXFER_MAX_DATA;
    // A client asking for more than the limit gets a shorter answer and has to ask for the rest.
    size_t want = q.length < limit ? q.length : limit;
    // The read numbered empty_read is made to ask for nothing, and so yields a DATA reply without
    // bytes instead of an end of file. read_count_ moves only when this option is set.
    if (options_.empty_read != 0 && ++read_count_ == options_.empty_read) want = 0;
    // Such an offset does not fit off_t and lies beyond any possible file, so the answer is the
    // same as for reading past the end.
    if (q.offset > static_cast<uint64_t>(LLONG_MAX)) {
      Status(q.id, SSH_FX_EOF);
      return;
    }
    // At least one byte is kept, so that data() gives a usable pointer even for an empty read.
    read_buffer_.resize(want > 0 ? want : 1);
    ssize_t n;
    do {
      n = pread(e->fd, read_buffer_.data(), want, static_cast<off_t>(q.offset));
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      ErrnoStatus(q.id);
    } else if (n == 0 && want > 0) {
      Status(q.id, SSH_FX_EOF);
    } else {
      SshFilexferReply y;
      y.type = SSH_FXP_DATA;
      y.id = q.id;
      // This points into read_buffer_, which the next read overwrites. Reply encodes the bytes
      // before it returns, so they need to last no longer.
      y.data = read_buffer_.data();
      y.data_len = static_cast<size_t>(n);
      Reply(y);
    }
  }

  bool Write(const SshFilexferRequest& q) {
    HandleEntry* e = FindHandle(q.handle, false);
    if (!e) {
      Status(q.id, SSH_FX_FAILURE);
      return true;
    }
    // Tests that offset plus length stays within off_t, written as a subtraction so the sum cannot
    // wrap. With 10 bytes, the offset LLONG_MAX - 10 is accepted and LLONG_MAX - 9 refused.
    if (q.offset > static_cast<uint64_t>(LLONG_MAX) - q.data_len) {
      Status(q.id, SSH_FX_FAILURE);
      return true;
    }
    size_t done = 0;
    // pwrite may take only part of the data, so the loop goes on from `done`. If a later piece
    // fails, the client gets an error although the earlier pieces are already in the file.
    while (done < q.data_len) {
      ssize_t n = pwrite(e->fd, q.data + done, q.data_len - done,
                         static_cast<off_t>(q.offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // A write that takes nothing sets no errno, so one is supplied. Treating it as an error
        // also keeps the loop from running forever.
        if (n == 0) errno = EIO;
        ErrnoStatus(q.id);
        return true;
      }
      done += static_cast<size_t>(n);
    }
    Status(q.id, SSH_FX_OK);
    return true;
  }

  bool Stat(const SshFilexferRequest& q) {
    struct stat st;
    int r;
    if (q.type == SSH_FXP_FSTAT) {
      // Only file handles are accepted, so FSTAT on a directory handle is answered with a failure.
      HandleEntry* e = FindHandle(q.handle, false);
      if (!e) {
        Status(q.id, SSH_FX_FAILURE);
        return true;
      }
      r = fstat(e->fd, &st);
    } else if (q.type == SSH_FXP_LSTAT) {
      r = lstat(q.path.c_str(), &st);
    } else {
      r = stat(q.path.c_str(), &st);
    }
    if (r != 0) ErrnoStatus(q.id);
    else Attrs(q.id, st);
    return true;
  }

  bool SetStat(const SshFilexferRequest& q) {
    // The descriptor chooses between the two forms of each call below: it is set for FSETSTAT, and
    // -1 makes the calls use the path.
    int fd = -1;
    if (q.type == SSH_FXP_FSETSTAT) {
      HandleEntry* e = FindHandle(q.handle, false);
      if (!e) {
        Status(q.id, SSH_FX_FAILURE);
        return true;
      }
      fd = e->fd;
    }
    const char* path = q.path.c_str();
    const SshFilexferAttrs& a = q.attrs;
    // Changes are made in the order size, permissions, times, owner, and the first failure stops
    // the rest. What was done before it stays done, and the single status does not say how far it
    // got.
    int r = 0;
    if (a.flags & SSH_FILEXFER_V3_ATTR_SIZE) {
      if (a.size > static_cast<uint64_t>(LLONG_MAX)) {
        // Sets errno by hand, because Simple reports the failure as if a system call had returned
        // it.
        errno = EINVAL;
        r = -1;
      } else {
        off_t size = static_cast<off_t>(a.size);
        r = fd >= 0 ? ftruncate(fd, size) : truncate(path, size);
      }
    }
    if (r == 0 && (a.flags & SSH_FILEXFER_V3_ATTR_PERMISSIONS)) {
      mode_t mode = a.permissions & 07777;
      r = fd >= 0 ? fchmod(fd, mode) : chmod(path, mode);
    }
    if (r == 0 && (a.flags & SSH_FILEXFER_V3_ATTR_ACMODTIME)) {
      struct timespec ts[2] = {};
      ts[0].tv_sec = a.atime;
      ts[1].tv_sec = a.mtime;
      r = fd >= 0 ? futimens(fd, ts) : utimensat(AT_FDCWD, path, ts, 0);
    }
    if (r == 0 && (a.flags & SSH_FILEXFER_V3_ATTR_UIDGID)) {
      r = fd >= 0 ? fchown(fd, a.uid, a.gid) : chown(path, a.uid, a.gid);
    }
    return Simple(q.id, r);
  }

  bool OpenDir(const SshFilexferRequest& q) {
    DIR* dir = opendir(q.path.c_str());
    if (!dir) {
      ErrnoStatus(q.id);
      return true;
    }
    size_t i = NewHandle();
    handles_[i].dir = dir;
    Handle(q.id, i);
    return true;
  }

  bool ReadDir(const SshFilexferRequest& q) {
    HandleEntry* e = FindHandle(q.handle, true);
    if (!e) {
      Status(q.id, SSH_FX_FAILURE);
      return true;
    }
    SshFilexferReply y;
    y.type = SSH_FXP_NAME;
    y.id = q.id;
    if (!e->extras_sent) {
      // The test names go out once per opened directory, in front of the real entries. They count
      // toward the limit of the reply but are not cut by it.
      e->extras_sent = true;
      for (const auto& name : extra_names_) {
        SshFilexferName n;
        n.name = name;
        n.long_name = "-rw-r--r--    1 0        0               0 Jan  1  1970 " + name;
        n.attrs.flags = SSH_FILEXFER_V3_ATTR_SIZE | SSH_FILEXFER_V3_ATTR_PERMISSIONS;
        n.attrs.permissions = S_IFREG | 0644;
        y.names.push_back(std::move(n));
      }
    }
    while (y.names.size() < kNamesPerReply) {
      // readdir returns null both at the end and on an error, and only errno tells them apart, so
      // it must be cleared before each call.
      errno = 0;
      struct dirent* d = readdir(e->dir);
      if (!d) {
        // An error after some names were gathered does not discard them: the reply goes out with
        // what it has. Only an error with nothing gathered is reported.
        if (errno != 0 && y.names.empty()) {
          ErrnoStatus(q.id);
          return true;
        }
        break;
      }
      struct stat st;
      // An entry that cannot be examined, for instance because it was removed since it was listed,
      // is left out. AT_SYMLINK_NOFOLLOW makes a link appear as itself and not as its target.
      if (fstatat(dirfd(e->dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      SshFilexferName n;
      n.name = d->d_name;
      n.long_name = LongName(n.name, st, &owners_);
      n.attrs = AttrsFromStat(st);
      y.names.push_back(std::move(n));
    }
    // An empty reply becomes the end-of-file status, which tells the client to stop asking.
    if (y.names.empty()) Status(q.id, SSH_FX_EOF);
    else Reply(y);
    return true;
  }

  bool RealPath(const SshFilexferRequest& q) {
    // An empty path stands for the server's current directory.
    std::string path = q.path.empty() ? "." : q.path;
    // realpath allocates its result when given no buffer, so it is released with free.
    std::unique_ptr<char, decltype(&free)> resolved(realpath(path.c_str(), nullptr), free);
    std::string result;
    if (resolved) {
      result = resolved.get();
    } else if (errno == ENOENT) {
      // A missing last component is allowed, as for a file about to be
      // made; its folder must exist.
      std::string dir = DirName(path);
      std::string last = BaseName(path);
      std::unique_ptr<char, decltype(&free)> parent(realpath(dir.c_str(), nullptr), free);
      // A last component of "." or ".." names no new entry in the folder, and joining it on would
      // leave an unresolved path.
      if (!parent || last.empty() || last == "." || last == "..") {
        Status(q.id, SSH_FX_NO_SUCH_FILE);
        return true;
      }
      result = JoinPath(parent.get(), last);
    } else {
      ErrnoStatus(q.id);
      return true;
    }
    SshFilexferReply y;
    y.type = SSH_FXP_NAME;
    y.id = q.id;
    SshFilexferName n;
    n.name = result;
    n.long_name = result;
    y.names.push_back(std::move(n));
    Reply(y);
    return true;
  }

  bool Rename(const SshFilexferRequest& q) {
    // Version 3 refuses to replace an existing name.
    int r = renameat2(AT_FDCWD, q.path.c_str(), AT_FDCWD, q.path2.c_str(), RENAME_NOREPLACE);
    // EINVAL and ENOSYS are what renameat2 gives when the file system or the kernel does not
    // support the flag. Only then is the target looked up separately and plain rename used.
    if (r != 0 && (errno == EINVAL || errno == ENOSYS)) {
      struct stat st;
      if (lstat(q.path2.c_str(), &st) == 0) {
        // EEXIST has no case in StatusFromErrno, so the client gets SSH_FX_FAILURE with the
        // system's text for it.
        errno = EEXIST;
        r = -1;
      } else {
        r = rename(q.path.c_str(), q.path2.c_str());
      }
    }
    return Simple(q.id, r);
  }

  bool Extended(const SshFilexferRequest& q) {
    delay_ms_ = options_.hash_delay_ms;
    ExtendedNow(q);
    delay_ms_ = 0;
    return true;
  }

  void ExtendedNow(const SshFilexferRequest& q) {
    if (q.extension != SSH_FILEXFER_CHECK_FILE_HANDLE_REQUEST || options_.omit_hash) {
      Status(q.id, SSH_FX_OP_UNSUPPORTED);
      return;
    }
    SshFilexferCheckFile c;
    if (!ssh_filexfer_decode_check_file(q.data, q.data_len, &c)) {
      Status(q.id, SSH_FX_BAD_MESSAGE);
      return;
    }
    HandleEntry* e = FindHandle(c.handle, false);
    if (!e) {
      Status(q.id, SSH_FX_FAILURE);
      return;
    }
    bool sha1 = false;
    // Walks the comma-separated list and compares whole names. For "md5,sha1" it compares "md5"
    // (start 0, comma 3), then "sha1" (start 4, comma 8), and start becomes 9, which ends the
    // loop. An empty list is compared once, as an empty name, and finds nothing.
    for (size_t start = 0; start <= c.algorithms.size();) {
      size_t comma = c.algorithms.find(',', start);
      if (comma == std::string::npos) comma = c.algorithms.size();
      if (c.algorithms.compare(start, comma - start, "sha1") == 0) sha1 = true;
      start = comma + 1;
    }
    // Only one digest over the whole range is offered, so a request for a digest per block is
    // refused like an unknown algorithm.
    if (!sha1 || c.block_size != 0) {
      Status(q.id, SSH_FX_OP_UNSUPPORTED);
      return;
    }
    unsigned char digest[SSH_MAX_HASH_DIGEST_LENGTH];
    int err = HashHandle(e->fd, c.offset, c.length, digest);
    if (err != 0) {
      // The error is passed as a value, since HashHandle closes descriptors and frees memory after
      // the failing call and errno may have changed.
      ErrnoStatus(q.id, err);
      return;
    }
    SshBufferStruct body;
    ssh_buffer_init(&body);
    ssh_filexfer_encode_check_file_reply(&body, "sha1", digest, ssh_hash_digest_length("sha1"));
    SshFilexferReply y;
    y.type = SSH_FXP_EXTENDED_REPLY;
    y.id = q.id;
    // The reply points into `body`, which may be released only after Reply has encoded it.
    y.data = ssh_buffer_ptr(&body);
    y.data_len = ssh_buffer_len(&body);
    Reply(y);
    ssh_buffer_uninit(&body);
  }

  // A file opened for writing only is hashed through a read-only opening
  // of the same file, so that a copy can compare what it already wrote.
  int HashHandle(int fd, uint64_t offset, uint64_t length, unsigned char* digest) {
    int mode = fcntl(fd, F_GETFL);
    if (mode < 0 || (mode & O_ACCMODE) != O_WRONLY) return HashRange(fd, offset, length, digest);
    // Opening through /proc/self/fd reaches the same file even if its name has since changed or
    // been removed. The system checks read permission anew, so this can fail with EACCES although
    // the write handle works.
    std::string self = "/proc/self/fd/" + std::to_string(fd);
    int rfd = open(self.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (rfd < 0) return errno;
    int err = HashRange(rfd, offset, length, digest);
    close(rfd);
    return err;
  }

  // SHA-1 of the file's bytes from offset, length bytes or to the end when
  // length is 0 (a file that ends sooner gives what it has).  0 or errno.
  int HashRange(int fd, uint64_t offset, uint64_t length, unsigned char* digest) {
    SshHash hash = nullptr;
    if (ssh_hash_allocate("sha1", &hash) != SSH_CRYPTO_OK) return ENOSYS;
    // Frees the hash on each way out below, the error returns included.
    std::unique_ptr<struct SshHashRec, decltype(&ssh_hash_free)> owner(hash, ssh_hash_free);
    std::vector<unsigned char> chunk(kReadChunk);
    uint64_t pos = offset;
    // `left` is 0 from the start in this case, so a flag of its own keeps the loop going until
    // pread reports the end.
    bool to_end = length == 0;
    uint64_t left = length;
    while ((to_end || left > 0) && pos <= static_cast<uint64_t>(LLONG_MAX)) {
      size_t want = chunk.size();
      // With a length of 100000, the first read asks for 65536 bytes and the second for the
      // remaining 34464.
      if (!to_end && left < want) want = static_cast<size_t>(left);
      // pread leaves the descriptor's own file position alone, and a short read is simply
      // continued from the new `pos`.
      ssize_t n = pread(fd, chunk.data(), want, static_cast<off_t>(pos));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno;
      if (n == 0) break;
      ssh_hash_update(hash, chunk.data(), static_cast<size_t>(n));
      pos += static_cast<uint64_t>(n);
      if (!to_end) left -= static_cast<uint64_t>(n);
    }
    if (ssh_hash_final(hash, digest) != SSH_CRYPTO_OK) return EIO;
    return 0;
  }

  SshStream stream_;
  // Its pointer fields are null after construction; the texts live in the three members below.
  SshFileServerTestOptions options_ = {};
  std::vector<std::string> extra_names_;
  std::pair<std::string, std::string> extension_;
  std::string newline_ = "\n";
  SshBufferStruct in_;
  SshFilexferOutput out_;
  // Indexed by the first half of a handle, so closed slots stay in place and are never erased.
  std::vector<HandleEntry> handles_;
  std::vector<unsigned char> read_buffer_;
  OwnerNames owners_;
  std::deque<std::string> delayed_;  // late answers, oldest first
  uint32_t delay_ms_ = 0;  // while serving a request whose answer comes late
  uint32_t request_count_ = 0;
  uint32_t read_count_ = 0;
  bool initialized_ = false;
  bool input_ended_ = false;
  // Set when the stream takes no more, and cleared only by CAN_OUTPUT.
  bool write_blocked_ = false;
};

}  // namespace

extern "C" {

void ssh_file_server_wrap(SshStream stream) { ssh_file_server_wrap_with_options(stream, nullptr); }

void ssh_file_server_wrap_with_options(SshStream stream, const SshFileServerTestOptions* options) {
  // Without a stream nothing is created. Otherwise the server owns the stream from here on and
  // destroys it in Finish, so the caller must not use it further. The options need to last only
  // for this call.
  if (!stream) return;
  new FileServer(stream, options);
}

}  // extern "C"
