// The filter of "ftp" tunnels: rewrites the PORT commands and 227 replies
// of an FTP control connection so that the data connections run through
// one-shot "ftp-data" tunnels on 127.0.0.1.

#include "client/session/sshftpfilter.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "qsh32/core/sshdebug.h"
#include "qsh32/core/sshmalloc.h"

#define SSH_DEBUG_MODULE "SshFtpFilter"

// One remote-forward request of the filter: the forwarding code answers it
// through this record, which outlives the filter when the answer comes
// after the filter stream has gone.
struct FtpRemoteRequest {
  FtpFilterState* filter;  // NULL once the filter is gone
};

namespace {

const char kPortPrefix[] = "PORT ";
const char kPassivePrefix[] = "227 ";
const size_t kMaxDigits = 9;  // digits kept of one number; longer ones are too large

bool HasPrefix(const unsigned char* line, size_t len, const char* prefix) {
  size_t n = strlen(prefix);
  return len >= n && memcmp(line, prefix, n) == 0;
}

bool IsBlank(unsigned char c) { return c == ' ' || c == '\t'; }

// Reads "n,n,n,n,n,n" from line[pos..len): blanks may stand before each
// number, the commas follow the numbers directly.  Anything may follow the
// sixth number.
bool ReadSixNumbers(const unsigned char* line, size_t len, size_t pos, long numbers[6]) {
  for (int i = 0; i < 6; ++i) {
    if (i > 0) {
      if (pos >= len || line[pos] != ',') return false;
      ++pos;
    }
    while (pos < len && IsBlank(line[pos])) ++pos;
    size_t digits = 0;
    long value = 0;
    while (pos < len && line[pos] >= '0' && line[pos] <= '9') {
      if (digits < kMaxDigits) value = value * 10 + (line[pos] - '0');
      ++digits;
      ++pos;
    }
    if (digits == 0) return false;
    numbers[i] = digits > kMaxDigits ? 100000 : value;
  }
  return true;
}

// Finds the first CR LF in data[0..len): the length of the line including
// it, or 0 when there is none.
size_t LineLength(const unsigned char* data, size_t len) {
  for (size_t i = 0; i + 1 < len; ++i) {
    if (data[i] == '\r' && data[i + 1] == '\n') return i + 2;
  }
  return 0;
}

std::string PortText(int port) { return std::to_string(port); }

void Answer(SshStreamFilterCompletion completion, void* context, size_t n) {
  completion(n > 0 ? static_cast<int>(n) : SSH_STREAM_FILTER_HOLD, context);
}

// Replaces the line of len bytes at offset with the replacement line of
// its kind for port: the new length, or len when the buffer refused.
size_t RewriteLine(SshBuffer data, size_t offset, size_t len, SshFtpLineKind kind, int port) {
  char line[80];
  ssh_ftp_filter_replacement(kind, port, line, sizeof line);
  size_t new_len = strlen(line);
  if (ssh_buffer_replace_range(data, offset, len, reinterpret_cast<const unsigned char*>(line),
                               new_len) != SSH_BUFFER_OK) {
    SSH_DEBUG(3, ("Could not rewrite the ftp command line."));
    return len;
  }
  return new_len;
}

// Reads the line at offset and logs what the filter found.  Lines that are
// neither kind are not logged at all: they may carry a password.
SshFtpLineKind ReadLine(const unsigned char* line, size_t len, char* host, int* port) {
  SshFtpLineKind kind = ssh_ftp_filter_parse_line(line, len, host, port);
  if (kind == SSH_FTP_LINE_OTHER) return kind;
  if (kind == SSH_FTP_LINE_MALFORMED) {
    SSH_DEBUG(3, ("Malformed ftp protocol command."));
    return kind;
  }
  SSH_DEBUG(8, ("Accepting a command line of %d bytes.", static_cast<int>(len)));
  SSH_DEBUG(5, ("FTP cmd %.*s", static_cast<int>(len > 2 ? len - 2 : len), line));
  SSH_DEBUG(5, (kind == SSH_FTP_LINE_PORT ? "Detected PORT in ftp command stream."
                                          : "Detected response to PASV in ftp command stream."));
  if (ssh_debug_enabled(SSH_DEBUG_MODULE, 7)) {
    std::string numbers = host;
    for (char& c : numbers)
      if (c == '.') c = ',';
    SSH_DEBUG(7, ("Decoded %s,%d,%d from ftp command.", numbers.c_str(), *port >> 8, *port & 0xff));
  }
  return kind;
}

// The part both filters share.  Answers at once and gives false, or gives
// true with the complete PORT or 227 line at offset in *line_len.
bool TakeLine(FtpFilterState* f, int* skip, bool hold_note, SshBuffer data, size_t offset,
              int eof, SshStreamFilterCompletion completion, void* completion_context,
              size_t* line_len, SshFtpLineKind* kind, char* host, int* port) {
  const unsigned char* start = ssh_buffer_ptr(data) + offset;
  size_t avail = ssh_buffer_len(data) - offset;
  if (eof) {
    Answer(completion, completion_context, avail);
    return false;
  }
  size_t len = LineLength(start, avail);
  if (*skip) {
    // The rest of an over-long line passes unread up to its CR LF; a CR at
    // the end waits for its LF so that the next line is recognised.
    if (len > 0) {
      *skip = 0;
      Answer(completion, completion_context, len);
    } else {
      Answer(completion, completion_context,
             avail > 0 && start[avail - 1] == '\r' ? avail - 1 : avail);
    }
    return false;
  }
  if (len == 0) {
    if (avail >= f->bufferSize) {
      SSH_DEBUG(5, ("Line longer than %d bytes, letting it through.",
                    static_cast<int>(f->bufferSize)));
      *skip = 1;
      Answer(completion, completion_context, start[avail - 1] == '\r' ? avail - 1 : avail);
      return false;
    }
    if (hold_note) SSH_DEBUG(10, ("No complete command, holding"));
    completion(SSH_STREAM_FILTER_HOLD, completion_context);
    return false;
  }
  *kind = ReadLine(start, len, host, port);
  if (*kind == SSH_FTP_LINE_OTHER || *kind == SSH_FTP_LINE_MALFORMED) {
    if (hold_note && *kind == SSH_FTP_LINE_MALFORMED)
      SSH_DEBUG(10, ("Letting through: %d", static_cast<int>(len)));
    Answer(completion, completion_context, len);
    return false;
  }
  *line_len = len;
  return true;
}

void SendRemoteRequest(FtpFilterState* f);
bool HandleRemoteResult(FtpFilterState* f, bool success);

void RemoteResult(bool success, const unsigned char*, size_t, void* context) {
  FtpRemoteRequest* request = static_cast<FtpRemoteRequest*>(context);
  FtpFilterState* f = request->filter;
  ssh_xfree(request);
  if (f == NULL) return;
  f->request = NULL;
  if (f->requesting) {
    f->syncResult = success ? 1 : 0;
    return;
  }
  if (HandleRemoteResult(f, success)) SendRemoteRequest(f);
}

// Acts on the answer to a remote-forward request: true when the request is
// to be sent again with the next port.
bool HandleRemoteResult(FtpFilterState* f, bool success) {
  if (!success && f->port < 65535) {
    SSH_DEBUG(7, ("Creating a remote forwarding for ftp data channel failed, trying again "
                  "(port %d->%d).",
                  f->port, f->port + 1));
    f->port++;
    return true;
  }
  SshStreamFilterCompletion completion = f->heldCompletion;
  void* completion_context = f->heldContext;
  size_t len = f->heldLength;
  f->inProgress = 0;
  f->heldCompletion = NULL;
  f->heldContext = NULL;
  if (success) {
    SSH_DEBUG(7, ("Remote forwarding for ftp data channel created successfully."));
    len = RewriteLine(f->heldBuffer, f->heldOffset, len,
                      static_cast<SshFtpLineKind>(f->heldKind), f->port);
    SSH_DEBUG(7, ("Accepting %d bytes after successful remote fwd creation",
                  static_cast<int>(len)));
  } else {
    SSH_DEBUG(7, ("Creating a remote forwarding for ftp data channel failed, giving up."));
    SSH_DEBUG(7, ("Accepting %d bytes after unsuccessful remote fwd creation",
                  static_cast<int>(len)));
  }
  f->heldBuffer = NULL;
  // Last: the library may call the filter again from inside the answer.
  completion(static_cast<int>(len), completion_context);
  return false;
}

// Sends the remote-forward request for the held line; answers that come
// during the call are handled here, in a loop rather than by recursion.
void SendRemoteRequest(FtpFilterState* f) {
  for (;;) {
    FtpRemoteRequest* request =
        static_cast<FtpRemoteRequest*>(ssh_xcalloc(1, sizeof(FtpRemoteRequest)));
    request->filter = f;
    f->request = request;
    f->requesting = 1;
    f->syncResult = -1;
    std::string port = PortText(f->port);
    f->forwarder.start_remote_forward(f->common, "127.0.0.1", port.c_str(), f->targetHost,
                                      f->targetPort, "ftp-data", RemoteResult, request,
                                      f->statistics, f->statisticsContext);
    f->requesting = 0;
    if (f->syncResult < 0) return;
    if (!HandleRemoteResult(f, f->syncResult == 1)) return;
  }
}

}  // namespace

SshFtpLineKind ssh_ftp_filter_parse_line(const unsigned char* line, size_t len, char* host,
                                         int* port) {
  SshFtpLineKind kind;
  size_t pos;
  if (HasPrefix(line, len, kPortPrefix)) {
    kind = SSH_FTP_LINE_PORT;
    pos = strlen(kPortPrefix);
  } else if (HasPrefix(line, len, kPassivePrefix)) {
    kind = SSH_FTP_LINE_PASSIVE;
    const void* paren = memchr(line, '(', len);
    if (paren == NULL) return SSH_FTP_LINE_MALFORMED;
    pos = static_cast<size_t>(static_cast<const unsigned char*>(paren) - line) + 1;
  } else {
    return SSH_FTP_LINE_OTHER;
  }
  long n[6];
  if (!ReadSixNumbers(line, len, pos, n)) return SSH_FTP_LINE_MALFORMED;
  for (long v : n) {
    if (v < 0 || v > 255) return SSH_FTP_LINE_MALFORMED;
  }
  long p = n[4] * 256 + n[5];
  if (p < 1 || p > 65535) return SSH_FTP_LINE_MALFORMED;
  snprintf(host, 32, "%ld.%ld.%ld.%ld", n[0], n[1], n[2], n[3]);
  *port = static_cast<int>(p);
  return kind;
}

void ssh_ftp_filter_replacement(SshFtpLineKind kind, int port, char* out, size_t size) {
  if (kind == SSH_FTP_LINE_PORT)
    snprintf(out, size, "PORT 127,0,0,1,%d,%d\r\n", (port >> 8) & 0xff, port & 0xff);
  else
    snprintf(out, size, "227 Entering Passive Mode (127,0,0,1,%d,%d)\r\n", (port >> 8) & 0xff,
             port & 0xff);
}

void ssh_ftp_filter_via_local_forward(SshBuffer data, size_t offset, int eof,
                                      SshStreamFilterCompletion completion,
                                      void* completion_context, void* context) {
  FtpFilterState* f = static_cast<FtpFilterState*>(context);
  size_t len = 0;
  SshFtpLineKind kind = SSH_FTP_LINE_OTHER;
  char host[32];
  int port = 0;
  if (!TakeLine(f, &f->skipLocal, false, data, offset, eof, completion, completion_context, &len,
                &kind, host, &port))
    return;
  std::string target_port = PortText(port);
  if (f->forwarder.start_local_forward != NULL) {
    for (int q = port; q <= 65535; ++q) {
      std::string listen_port = PortText(q);
      if (f->forwarder.start_local_forward(f->common, "127.0.0.1", listen_port.c_str(), host,
                                           target_port.c_str(), "ftp-data", f->statistics,
                                           f->statisticsContext)) {
        SSH_DEBUG(4, ("Initiated a local forwarding from local port %s to port %s on remote host",
                      listen_port.c_str(), target_port.c_str()));
        len = RewriteLine(data, offset, len, kind, q);
        Answer(completion, completion_context, len);
        return;
      }
    }
  }
  SSH_DEBUG(4, ("Local forwarding from local port %s to port %s on remote host failed",
                target_port.c_str(), target_port.c_str()));
  Answer(completion, completion_context, len);
}

void ssh_ftp_filter_via_remote_forward(SshBuffer data, size_t offset, int eof,
                                       SshStreamFilterCompletion completion,
                                       void* completion_context, void* context) {
  FtpFilterState* f = static_cast<FtpFilterState*>(context);
  if (f->inProgress && !eof) {
    SSH_DEBUG(5, ("Entered again even though remote fwd creation is in progress."));
    completion(SSH_STREAM_FILTER_HOLD, completion_context);
    return;
  }
  size_t len = 0;
  SshFtpLineKind kind = SSH_FTP_LINE_OTHER;
  char host[32];
  int port = 0;
  if (!TakeLine(f, &f->skipRemote, true, data, offset, eof, completion, completion_context, &len,
                &kind, host, &port))
    return;
  if (f->forwarder.start_remote_forward == NULL) {
    Answer(completion, completion_context, len);
    return;
  }
  f->port = port;
  snprintf(f->targetHost, sizeof f->targetHost, "%s", host);
  snprintf(f->targetPort, sizeof f->targetPort, "%d", port);
  f->heldBuffer = data;
  f->heldOffset = offset;
  f->heldLength = len;
  f->heldKind = kind;
  f->heldCompletion = completion;
  f->heldContext = completion_context;
  f->inProgress = 1;
  SendRemoteRequest(f);
}

void ssh_ftp_filter_destroy(void* context) {
  FtpFilterState* f = static_cast<FtpFilterState*>(context);
  if (f == NULL) return;
  SSH_DEBUG(1, ("Destroying the ftp filter."));
  if (f->request != NULL) f->request->filter = NULL;
  memset(f, 'F', sizeof *f);
}

SshStream ssh_ftp_filter_wrap(SshStream stream, SshCommon common, void* local_forward,
                              void* remote_forward, SshCommonTrafficCallback statistics,
                              void* statistics_context, const SshFtpForwarder* forwarder) {
  if (stream == NULL) return NULL;
  FtpFilterState* f = static_cast<FtpFilterState*>(ssh_xcalloc(1, sizeof(FtpFilterState)));
  f->common = common;
  f->localForward = local_forward;
  f->remoteForward = remote_forward;
  f->statistics = statistics;
  f->statisticsContext = statistics_context;
  if (forwarder != NULL) f->forwarder = *forwarder;
  f->bufferSize = SSH_FTP_FILTER_BUFFER_SIZE;
  return ssh_stream_filter_create(stream, SSH_FTP_FILTER_BUFFER_SIZE,
                                  ssh_ftp_filter_via_local_forward,
                                  ssh_ftp_filter_via_remote_forward, ssh_ftp_filter_destroy, f);
}
