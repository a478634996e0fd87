// The filter of "ftp" tunnels: watches the FTP control connection line by
// line and, for each "PORT" command and "227" passive reply, makes a
// one-shot "ftp-data" tunnel and rewrites the line to point at it on
// 127.0.0.1.  Every other line passes unchanged and is never logged.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "client/session/sshcommon.h"
#include "qsh32/net/sshfilterstream.h"
#include "qsh32/net/sshstream.h"
#include "qsh32/ssh2/sshconn.h"
#include "qsh32/util/sshbuffer.h"

// Size of the filter buffer of an "ftp" tunnel.
#define SSH_FTP_FILTER_BUFFER_SIZE 1024

// How the filter makes its data tunnels: the forwarding module's two start
// calls, with the same arguments (protocol "ftp-data").  start_local_forward
// answers whether the listener is up; start_remote_forward answers later
// through result (success, data, len, result_context), exactly once.
typedef struct {
  bool (*start_local_forward)(SshCommon common, const char* listen_address,
                              const char* listen_port, const char* target_host,
                              const char* target_port, const char* protocol,
                              SshCommonTrafficCallback statistics, void* statistics_context);
  void (*start_remote_forward)(SshCommon common, const char* bind_address, const char* bind_port,
                               const char* target_host, const char* target_port,
                               const char* protocol, SshConnGlobalReplyProc result,
                               void* result_context, SshCommonTrafficCallback statistics,
                               void* statistics_context);
} SshFtpForwarder;

struct FtpRemoteRequest;

// The filter record; the filter stream owns it (ssh_ftp_filter_wrap makes it).
typedef struct FtpFilterStateRec {
  SshCommon common;
  void* localForward;   // the tunnel's local forward record, or NULL
  void* remoteForward;  // the tunnel's remote forward record, or NULL
  char targetHost[32];  // address of the held line, "%d.%d.%d.%d"
  char targetPort[16];  // its port, "%d"
  int port;             // the port asked for in the outstanding remote forward
  SshBuffer heldBuffer;
  int inProgress;  // a remote forward for the held line is outstanding
  size_t heldOffset;
  void* heldContext;
  SshStreamFilterCompletion heldCompletion;
  // The rest is this module's own bookkeeping.
  size_t heldLength;  // length of the held line
  int heldKind;       // SSH_FTP_LINE_PORT or SSH_FTP_LINE_PASSIVE
  SshCommonTrafficCallback statistics;  // of the control tunnel's forward
  void* statisticsContext;
  SshFtpForwarder forwarder;
  size_t bufferSize;
  int skipLocal;   // passing the rest of an over-long line, toward the local party
  int skipRemote;  // the same, from the local party
  struct FtpRemoteRequest* request;  // the outstanding remote-forward request
  int requesting;                    // inside start_remote_forward
  int syncResult;                    // a result that came during that call
} FtpFilterState;

// What one complete control line is.
typedef enum {
  SSH_FTP_LINE_OTHER = 0,    // neither kind: passes unchanged
  SSH_FTP_LINE_PORT = 1,     // "PORT h1,h2,h3,h4,p1,p2"
  SSH_FTP_LINE_PASSIVE = 2,  // "227 ... (h1,h2,h3,h4,p1,p2)"
  SSH_FTP_LINE_MALFORMED = 3  // one of those kinds whose numbers do not hold
} SshFtpLineKind;

// Reads one line (len bytes, with or without its CR LF).  For a well-formed
// port command or passive reply, host gets "h1.h2.h3.h4" and *port the
// port (1..65535); each number must lie in 0..255.  host must have room for
// 32 bytes.
SshFtpLineKind ssh_ftp_filter_parse_line(const unsigned char* line, size_t len, char* host,
                                         int* port);

// The replacement line of a kind for a port (with its CR LF): "PORT
// 127,0,0,1,hi,lo" or "227 Entering Passive Mode (127,0,0,1,hi,lo)".
void ssh_ftp_filter_replacement(SshFtpLineKind kind, int port, char* out, size_t size);

// The two filter functions and the destroy function for
// ssh_stream_filter_create: via_local_forward judges what the tunnel
// writes toward the local party, via_remote_forward what is read from it.
void ssh_ftp_filter_via_local_forward(SshBuffer data, size_t offset, int eof,
                                      SshStreamFilterCompletion completion,
                                      void* completion_context, void* context);
void ssh_ftp_filter_via_remote_forward(SshBuffer data, size_t offset, int eof,
                                       SshStreamFilterCompletion completion,
                                       void* completion_context, void* context);
void ssh_ftp_filter_destroy(void* context);

// Lays the filter over the TCP stream of an "ftp" tunnel (buffer
// SSH_FTP_FILTER_BUFFER_SIZE).  One of local_forward and remote_forward is
// the tunnel's record; statistics are those of the control tunnel's
// forward, given to every data tunnel.  The filtered stream (owning
// stream), or NULL when stream is NULL.
SshStream ssh_ftp_filter_wrap(SshStream stream, SshCommon common, void* local_forward,
                              void* remote_forward, SshCommonTrafficCallback statistics,
                              void* statistics_context, const SshFtpForwarder* forwarder);
