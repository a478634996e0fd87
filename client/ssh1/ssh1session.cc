// The SSH1 session: after authentication the requests of the set-up chain
// one at a time (compression, pty, remote forwards, agent, X11), the local
// forward listeners, then the shell or command; in the interactive phase
// terminal input as stdin data, the server's output to the terminal, the
// terminal's size and the exit status.
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "client/session/sshprotocolclient.h"
#include "client/ssh1/ssh1channel.h"
#include "client/ssh1/ssh1conn.h"
#include "qsh32/core/sshdebug.h"
#include "qsh32/core/ssheloop.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/util/ssh1encode.h"
#include "qsh32/util/sshrand.h"
#include "qsh32/util/sshzlib.h"

#define SSH_DEBUG_MODULE "Ssh1Protocol"

namespace {

// Terminal input is read in these chunks: small with a pty (typing), large
// without (piped input).
const size_t kPtyReadSize = 256;
// This is also the size of the stack buffer in ReadTerminal, so kPtyReadSize must not exceed it.
const size_t kRawReadSize = 32768;
// Initial data is sent in packets of at most this many bytes.
const size_t kInitialDataChunk = 4096;
// The size the pty is requested with.
const int kDefaultRows = 24;
// StepStart compares a remembered window size with these two values to see whether the pty request
// already told the server; the request and the comparison must keep using the same constants.
const int kDefaultColumns = 80;

// Like the other int functions here it gives 0 when sending failed. Callers hand that 0 up at once
// and do nothing more with the connection.
int SendEmpty(Ssh1Connection* c, unsigned type) { return ssh1_send_message(c, ssh1_new_message(type)); }

int SendData(Ssh1Connection* c, unsigned type, const unsigned char* data, size_t len) {
  SshBuffer msg = ssh1_new_message(type);
  ssh1_encode_string(msg, data, len);
  return ssh1_send_message(c, msg);
}

// A connection without a client has no configuration, and the steps below then treat each optional
// feature as switched off.
SshConfig Config(const Ssh1Connection* c) {
  return c->client != nullptr ? c->client->config : nullptr;
}

SshStream TerminalStream(const Ssh1Connection* c) {
  return c->client != nullptr ? c->client->ssh1TerminalStream : nullptr;
}

SshStream StderrStream(const Ssh1Connection* c) {
  // When this is null, ssh1_session_dispatch sends the server's stderr data to the terminal stream
  // instead.
  return c->client != nullptr ? c->client->ssh1Reserved : nullptr;
}

// ---------------------------------------------------------------------------
// Output to the terminal

// Writes the buffer to the stream while it takes bytes; true when the
// buffer is empty afterwards.  Bytes for a missing or closed stream have
// nowhere to go and are dropped.
bool FlushTo(SshStream stream, SshBuffer buf) {
  // A write may take only part of the bytes. With 10 waiting and 6 taken, 4 stay and are tried
  // again; if that write gives a negative value, the 4 remain in the buffer and the result is
  // false.
  while (ssh_buffer_len(buf) > 0) {
    if (stream == nullptr) {
      ssh_buffer_clear(buf);
      break;
    }
    int n = ssh_stream_write(stream, ssh_buffer_ptr(buf), ssh_buffer_len(buf));
    // The peer is full for now. The rest stays queued in order until a can-output event flushes
    // again.
    if (n < 0) return false;
    if (n == 0) {
      SSH_DEBUG(3, ("The terminal takes no more output; %zu bytes dropped.", ssh_buffer_len(buf)));
      ssh_buffer_clear(buf);
      break;
    }
    ssh_buffer_consume(buf, static_cast<size_t>(n));
  }
  return true;
}

bool FlushStdout(Ssh1Connection* c) {
  // The stream may report an event from inside the write, which leads back here. The inner call
  // must not write, because the outer one has not yet consumed what it wrote and the same bytes
  // would go out twice. It reports "not empty", as the outer flush is still at work.
  if (c->stdout_flushing) return false;
  c->stdout_flushing = 1;
  bool empty = FlushTo(TerminalStream(c), c->stdout_buf);
  c->stdout_flushing = 0;
  return empty;
}

bool FlushStderr(Ssh1Connection* c) { return FlushTo(StderrStream(c), c->stderr_buf); }

// ---------------------------------------------------------------------------
// Terminal input

void TerminalReread(void* context);
int ReadTerminal(Ssh1Connection* c);

int SendEof(Ssh1Connection* c) {
  // The state changes before the message goes out. From here ReadTerminal sends no more stdin
  // data, while Interactive still holds, so the server's output and exit status are accepted.
  c->state = SSH1_STATE_INTERACTIVE_EOF;
  return SendEmpty(c, SSH1_CMSG_EOF);
}

// ssh1_read_terminal: one read of the terminal stream.
int ReadTerminal(Ssh1Connection* c) {
  SshStream stream = TerminalStream(c);
  if (stream == nullptr || c->state == SSH1_STATE_DESTROYING) return 1;
  // The server's side is congested: read again once it drained.
  if (ssh1_output_congested(c)) return 1;
  unsigned char buf[kRawReadSize];
  // Reading follows the server's answer and not the wish for a pty: a refused pty leaves the large
  // chunks in use.
  size_t size = c->pty_allocated ? kPtyReadSize : kRawReadSize;
  int n = ssh_stream_read(stream, buf, size);
  if (n < 0) return 1;  // the next input-available event reads again
  if (n == 0) {
    // End of input is reported to the server only once the session runs. Earlier it is just
    // marked, and StepStart sends it after the input collected so far.
    if (c->state == SSH1_STATE_INTERACTIVE) {
      c->stdin_eof_seen = 1;
      if (!SendEof(c)) return 0;
      SSH_DEBUG(5, ("Sent stdin EOF to the server."));
    } else if (!c->stdin_eof_seen) {
      c->stdin_eof_seen = 1;
      SSH_DEBUG(5, ("Marked stdin EOF received."));
    }
    return 1;
  }
  size_t len = static_cast<size_t>(n);
  if (c->state == SSH1_STATE_INTERACTIVE) {
    if (!SendData(c, SSH1_CMSG_STDIN_DATA, buf, len)) return 0;
  } else if (c->state < SSH1_STATE_INTERACTIVE) {
    // Input that arrives during the set-up cannot be sent yet, since the shell or command does not
    // exist. It waits here, and StepStart sends it first so that the order of the bytes is kept.
    ssh_buffer_append(c->pending_stdin, buf, len);
  }
  // Drained in turns with the other events.
  ssh_cancel_timeouts(TerminalReread, c);
  // One call reads one chunk, and this timeout fetches the next until a read finds nothing or the
  // end. Cancelling first keeps at most one re-read waiting for a connection, however many events
  // call in.
  ssh_register_timeout(0, 10, TerminalReread, c);
  return 1;
}

// The timeout holds a bare pointer to the connection, so ssh1_session_cancel_timeouts has to run
// before the connection is freed.
void TerminalReread(void* context) {
  Ssh1Connection* c = static_cast<Ssh1Connection*>(context);
  Ssh1Entry entry(c);
  ReadTerminal(c);
}

void AttachTerminalCallbacks(Ssh1Connection* c) {
  // The callbacks are set before the first request goes out, so input may arrive while the chain
  // is still waiting for answers; ReadTerminal then stores it.
  if (TerminalStream(c) != nullptr)
    ssh_stream_set_callback(TerminalStream(c), ssh1_terminal_callback, c);
  if (StderrStream(c) != nullptr) ssh_stream_set_callback(StderrStream(c), ssh1_stderr_callback, c);
}

// ---------------------------------------------------------------------------
// The set-up chain

int StepPty(Ssh1Connection* c);
int StepRemoteForward(Ssh1Connection* c);
int StepAgent(Ssh1Connection* c);
int StepX11(Ssh1Connection* c);
int StepLocalForwards(Ssh1Connection* c);
int StepStart(Ssh1Connection* c);

void FreeCompressors(Ssh1Connection* c) {
  if (c->in_zlib != nullptr) ssh_zlib_free(c->in_zlib);
  if (c->out_zlib != nullptr) ssh_zlib_free(c->out_zlib);
  // Clearing the pointers makes a second call harmless and shows that no compressor is in place.
  c->in_zlib = nullptr;
  c->out_zlib = nullptr;
}

// First link of the chain. A step either sends its request, sets its state and returns to wait, or
// has nothing to ask and calls the next step directly. SetupAnswer continues from the state. Only
// one request may be open at a time, because success and failure messages carry nothing that says
// which request they answer.
int StepCompression(Ssh1Connection* c) {
  SshConfig config = Config(c);
  if (config == nullptr || !config->Compression) {
    SSH_DEBUG(2, ("Not requesting compression."));
    return StepPty(c);
  }
  int level = config->CompressionLevel;
  SshZlib out = ssh_zlib_allocate(SSH_ZLIB_COMPRESS, level);
  SshZlib in = ssh_zlib_allocate(SSH_ZLIB_DECOMPRESS, level);
  if (out == nullptr || in == nullptr) {
    ssh_warning("local client can't handle compression.");
    // Either allocation may have failed alone, so the one that worked is released. The session
    // goes on uncompressed, without asking the server.
    if (out != nullptr) ssh_zlib_free(out);
    if (in != nullptr) ssh_zlib_free(in);
    return StepPty(c);
  }
  SSH_DEBUG(2, ("Requesting compression."));
  SshBuffer msg = ssh1_new_message(SSH1_CMSG_REQUEST_COMPRESSION);
  ssh1_encode_int(msg, static_cast<uint32_t>(level));
  c->state = SSH1_STATE_COMPRESSION;
  // The request itself goes out uncompressed; what follows the server's
  // answer is compressed (the packet layer inflates only after state 10).
  if (!ssh1_send_message(c, msg)) {
    ssh_zlib_free(out);
    ssh_zlib_free(in);
    return 0;
  }
  // The connection takes over both compressors only after the request was sent. Until then they
  // belong to this function, which is why the failed send above frees them itself.
  c->out_zlib = out;
  c->in_zlib = in;
  return 1;
}

int StepPty(Ssh1Connection* c) {
  if (c->client == nullptr || !c->client->ssh1AllocatePty) {
    SSH_DEBUG(2, ("Not requesting pty."));
    // Without the full protocol the forwarding steps are left out and the shell or command starts
    // right away. SetupAnswer makes the same choice after the pty answer, so both places must
    // agree.
    return c->full_protocol ? StepRemoteForward(c) : StepStart(c);
  }
  SSH_DEBUG(2, ("Requesting pty."));
  const char* term = c->client->ssh1TerminalType;
  if (term == nullptr || *term == '\0') term = "vt100";
  SshBuffer msg = ssh1_new_message(SSH1_CMSG_REQUEST_PTY);
  ssh1_encode_string(msg, term, strlen(term));
  // Rows come before columns, then width and height in pixels, which are given as 0 here.
  // SendWindowSize uses the same order.
  ssh1_encode_int(msg, kDefaultRows);
  ssh1_encode_int(msg, kDefaultColumns);
  ssh1_encode_int(msg, 0);
  ssh1_encode_int(msg, 0);
  ssh1_encode_byte(msg, 0);  // no terminal modes
  c->state = SSH1_STATE_PTY;
  return ssh1_send_message(c, msg);
}

int StepRemoteForward(Ssh1Connection* c) {
  SshConfig config = Config(c);
  // The current entry doubles as the loop's position. With entries A (bad port) and B, the first
  // call goes from null to A, skips it and requests B. The position stays on B so that SetupAnswer
  // knows what was answered; the next call moves past B, finds the end and goes on to the agent.
  for (;;) {
    if (c->current_remote_forward == nullptr)
      c->current_remote_forward = config != nullptr ? config->RemoteForward : nullptr;
    else
      c->current_remote_forward = c->current_remote_forward->next;
    SshForward f = c->current_remote_forward;
    if (f == nullptr) {
      SSH_DEBUG(5, ("No more remote forwards."));
      // The chain is walked once: a later step must not start it again.
      c->current_remote_forward = nullptr;
      return StepAgent(c);
    }
    uint32_t server_port = 0, host_port = 0;
    if (!ssh1_forward_port(f->local_port, &server_port) ||
        !ssh1_forward_port(f->remote_port, &host_port)) {
      ssh_warning("Remote forward %s:%s:%s has no valid port; skipped.", f->local_port,
                  f->remote_host, f->remote_port);
      continue;
    }
    SSH_DEBUG(2, ("Requesting remote forward %u:%s:%u.", server_port, f->remote_host, host_port));
    SshBuffer msg = ssh1_new_message(SSH1_CMSG_PORT_FORWARD_REQUEST);
    ssh1_encode_int(msg, server_port);
    ssh1_encode_string(msg, f->remote_host, strlen(f->remote_host));
    ssh1_encode_int(msg, host_port);
    c->state = SSH1_STATE_REMOTE_FORWARD;
    return ssh1_send_message(c, msg);
  }
}

int StepAgent(Ssh1Connection* c) {
  SshConfig config = Config(c);
  if (config == nullptr || !config->ForwardAgent) return StepX11(c);
  SSH_DEBUG(2, ("Requesting agent forward."));
  c->state = SSH1_STATE_AGENT_FORWARDING;
  return SendEmpty(c, SSH1_CMSG_AGENT_REQUEST_FORWARDING);
}

// Writes two lower-case digits for a byte: 0a ff becomes "0aff". Every snprintf also writes a
// terminating zero that the next one overwrites, so out needs 2 * len + 1 bytes. With len 0
// nothing is written, not even the zero.
void HexText(const unsigned char* data, size_t len, char* out) {
  for (size_t i = 0; i < len; i++) snprintf(out + 2 * i, 3, "%02x", data[i]);
}

int StepX11(Ssh1Connection* c) {
  SshConfig config = Config(c);
  if (config == nullptr || !config->ForwardX11) return StepLocalForwards(c);
  SSH_DEBUG(2, ("Requesting X11 forwarding with authentication spoofing."));
  char display[256];
  snprintf(display, sizeof display, "localhost:%d.0", config->x11_display);
  int screen = 0;
  const char* colon = strchr(display, ':');
  // The dot is looked for after the colon, so that dots in a host name would not count. For
  // "localhost:3.0" this finds ".0" and gives screen 0.
  const char* dot = colon != nullptr ? strchr(colon, '.') : nullptr;
  if (dot == nullptr || sscanf(dot + 1, "%d", &screen) != 1) screen = 0;
  c->x11_screen_number = screen;
  static const char kProtocol[] = "MIT-MAGIC-COOKIE-1";
  c->x11_fake_proto_len = c->x11_real_proto_len = strlen(kProtocol);
  // Only the 18 characters are copied, without a terminating zero; the length fields say where the
  // names end.
  memcpy(c->x11_fake_proto, kProtocol, c->x11_fake_proto_len);
  memcpy(c->x11_real_proto, kProtocol, c->x11_real_proto_len);
  // The real cookie stays random: the local X server is reached with the
  // cookie that the X client presents once it has been swapped.
  ssh_random_get_bytes(c->x11_real_data, sizeof c->x11_real_data);
  c->x11_real_data_len = sizeof c->x11_real_data;
  ssh_random_get_bytes(c->x11_fake_data, sizeof c->x11_fake_data);
  c->x11_fake_data_len = sizeof c->x11_fake_data;
  // The server is given the fake cookie, as hex text. The real one is not part of the request.
  HexText(c->x11_fake_data, c->x11_fake_data_len, c->x11_fake_data_hex);
  SSH_DEBUG(2, ("Requesting X11 forward."));
  SshBuffer msg = ssh1_new_message(SSH1_CMSG_X11_REQUEST_FORWARDING);
  ssh1_encode_string(msg, c->x11_fake_proto, c->x11_fake_proto_len);
  ssh1_encode_string(msg, c->x11_fake_data_hex, strlen(c->x11_fake_data_hex));
  // The screen number is an optional last field: without the flag the message ends after the
  // cookie.
  if (c->protocol_flags & SSH1_PROTOFLAG_SCREEN_NUMBER)
    ssh1_encode_int(msg, static_cast<uint32_t>(screen));
  c->state = SSH1_STATE_X11_FORWARDING;
  return ssh1_send_message(c, msg);
}

int StepLocalForwards(Ssh1Connection* c) {
  SshConfig config = Config(c);
  // Listeners are opened on this side and need no answer from the server, so the whole list is
  // handled in one pass. An entry that fails gives a warning and does not stop the session.
  for (SshForward f = config != nullptr ? config->LocalForward : nullptr; f != nullptr;
       f = f->next) {
    if (f->protocol != nullptr && strcasecmp(f->protocol, "tcp") != 0)
      ssh_warning("forwarding protocol \"%s\" defaults to \"tcp\" in ssh1 compatibility mode",
                  f->protocol);
    uint32_t listen_port = 0, host_port = 0;
    if (!ssh1_forward_port(f->local_port, &listen_port) ||
        !ssh1_forward_port(f->remote_port, &host_port)) {
      ssh_warning("Local forward %s:%s:%s has no valid port; skipped.", f->local_port,
                  f->remote_host, f->remote_port);
      continue;
    }
    SSH_DEBUG(2, ("Initializing local forward %u:%s:%u.", listen_port, f->remote_host, host_port));
    // Without GatewayPorts the listener is bound to the loopback address, where only programs on
    // this machine can connect. The configuration cannot be null here, as the entry came from it.
    const char* address = config->GatewayPorts ? f->local_host : "127.0.0.1";
    if (!ssh1_local_forward_start(c, f, address))
      ssh_warning("Local TCP/IP forwarding for port %s failed.", f->local_port);
  }
  SSH_DEBUG(5, ("No more local forwards."));
  return StepStart(c);
}

int SendWindowSize(Ssh1Connection* c) {
  // The protocol wants rows first, while ssh1_session_window_change receives columns first; take
  // care not to swap them.
  SshBuffer msg = ssh1_new_message(SSH1_CMSG_WINDOW_SIZE);
  ssh1_encode_int(msg, static_cast<uint32_t>(c->window_rows));
  ssh1_encode_int(msg, static_cast<uint32_t>(c->window_columns));
  ssh1_encode_int(msg, static_cast<uint32_t>(c->window_width_pixels));
  ssh1_encode_int(msg, static_cast<uint32_t>(c->window_height_pixels));
  return ssh1_send_message(c, msg);
}

int StepStart(Ssh1Connection* c) {
  const char* command = c->client != nullptr ? c->client->ssh1Command : nullptr;
  // Only a null command asks for a shell; an empty string is still sent as a command.
  if (command != nullptr) {
    SSH_DEBUG(2, ("Requesting command."));
    if (!SendData(c, SSH1_CMSG_EXEC_CMD, reinterpret_cast<const unsigned char*>(command),
                  strlen(command)))
      return 0;
  } else {
    SSH_DEBUG(2, ("Requesting shell."));
    if (!SendEmpty(c, SSH1_CMSG_EXEC_SHELL)) return 0;
  }
  // No answer to the start request is awaited. From here a success or failure message is a
  // protocol error in SetupAnswer, and output from the server is accepted.
  c->state = SSH1_STATE_INTERACTIVE;
  // A size given before the session started goes out once now, unless it
  // is the one the pty was asked with.
  if (c->window_size_set &&
      (c->window_columns != kDefaultColumns || c->window_rows != kDefaultRows) &&
      !SendWindowSize(c))
    return 0;
  // The stored input goes out before anything new is read. For example, 10000 bytes leave as
  // packets of 4096, 4096 and 1808.
  while (ssh_buffer_len(c->pending_stdin) > 0) {
    size_t len = ssh_buffer_len(c->pending_stdin);
    if (len > kInitialDataChunk) len = kInitialDataChunk;
    SSH_DEBUG(5, ("Initial data %d bytes.", static_cast<int>(len)));
    if (!SendData(c, SSH1_CMSG_STDIN_DATA, ssh_buffer_ptr(c->pending_stdin), len)) return 0;
    ssh_buffer_consume(c->pending_stdin, len);
  }
  // An end of input seen during the set-up is sent only now, behind the stored bytes; sent before
  // them it would cut them off.
  if (c->stdin_eof_seen) {
    if (!SendEof(c)) return 0;
    SSH_DEBUG(3, ("Sent stdin EOF to the server."));
    return 1;
  }
  SSH_DEBUG(3, ("Entering interactive mode."));
  return ReadTerminal(c);
}

// SSH_SMSG_SUCCESS or SSH_SMSG_FAILURE during the set-up.
int SetupAnswer(Ssh1Connection* c, bool success) {
  // Picks up the chain where the last request left it. A refusal never ends the connection: the
  // feature stays off and the next step runs. Only an answer that no request is waiting for is an
  // error.
  switch (c->state) {
    case SSH1_STATE_COMPRESSION:
      if (success) {
        SSH_DEBUG(3, ("Compression turned on."));
        c->statistics.compression_c_to_s = "zlib";
        c->statistics.compression_s_to_c = "zlib";
      } else {
        ssh_warning("Remote server denied compression.");
        // The server will neither inflate nor deflate, so the compressors must be gone before
        // StepPty sends its message.
        FreeCompressors(c);
      }
      return StepPty(c);
    case SSH1_STATE_PTY:
      if (success) {
        SSH_DEBUG(3, ("Pseudo terminal allocated."));
        c->pty_allocated = 1;
      } else {
        ssh_warning("Remote server can't allocate pty.");
      }
      return c->full_protocol ? StepRemoteForward(c) : StepStart(c);
    case SSH1_STATE_REMOTE_FORWARD: {
      // This is the entry StepRemoteForward stopped at. It is set whenever this state is, and its
      // ports were found valid then; they are parsed again just for the log.
      SshForward f = c->current_remote_forward;
      uint32_t server_port = 0, host_port = 0;
      ssh1_forward_port(f->local_port, &server_port);
      ssh1_forward_port(f->remote_port, &host_port);
      if (success) {
        Ssh1RemoteForward* rf =
            static_cast<Ssh1RemoteForward*>(ssh_xcalloc(1, sizeof(Ssh1RemoteForward)));
        // The record points to the configuration's entry and does not copy it, so the
        // configuration must live as long as the list. New records go to the front, the latest
        // accepted first.
        rf->entry = f;
        rf->next = c->remote_forwards;
        c->remote_forwards = rf;
        SSH_DEBUG(3, ("Remote forward %u:%s:%u initialized.", server_port, f->remote_host,
                      host_port));
      } else {
        SSH_DEBUG(1, ("Remote server denied remote forward %u:%s:%u.", server_port,
                      f->remote_host, host_port));
      }
      return StepRemoteForward(c);
    }
    case SSH1_STATE_AGENT_FORWARDING:
      if (success) {
        SSH_DEBUG(3, ("Agent forward on."));
        c->agent_forwarding_on = 1;
      } else {
        SSH_DEBUG(1, ("Agent forward request failed."));
      }
      return StepX11(c);
    case SSH1_STATE_X11_FORWARDING:
      if (success) {
        SSH_DEBUG(3, ("X11 forward on."));
        c->x11_forwarding_on = 1;
      } else {
        SSH_DEBUG(1, ("X11 forward request failed."));
      }
      return StepLocalForwards(c);
    default:
      return ssh1_protocol_error(success ? "Unexpected success message."
                                         : "Unexpected failure message.",
                                 c);
  }
}

// ---------------------------------------------------------------------------
// The server's output and exit status

int Trash(Ssh1Connection* c) { return ssh1_protocol_error("Trash in the tail of the packet.", c); }

bool Interactive(const Ssh1Connection* c) {
  // The end of our input does not end the session; the server may still send output for as long as
  // it likes.
  return c->state == SSH1_STATE_INTERACTIVE || c->state == SSH1_STATE_INTERACTIVE_EOF;
}

int OutputData(Ssh1Connection* c, bool to_stderr, const unsigned char* data, size_t len) {
  if (!Interactive(c))
    return ssh1_protocol_error(to_stderr ? "Unexpected stderr_data." : "Unexpected stdout_data.",
                               c);
  sshwire::Reader r(data, len);
  const unsigned char* text = nullptr;
  size_t text_len = 0;
  if (!ssh1_decode_string(r, &text, &text_len))
    return ssh1_protocol_error(
        to_stderr ? "Malformed stderr_data packet." : "Malformed stdout_data packet.", c);
  if (ssh1_decode_bytes_left(r) != 0) return Trash(c);
  if (to_stderr) {
    // New bytes queue behind what the stream has not yet taken, so the order holds. Whatever the
    // flush leaves waits for the next can-output event.
    ssh_buffer_append(c->stderr_buf, text, text_len);
    FlushStderr(c);
  } else {
    ssh_buffer_append(c->stdout_buf, text, text_len);
    FlushStdout(c);
  }
  return 1;
}

int ExitStatus(Ssh1Connection* c, const unsigned char* data, size_t len) {
  if (!Interactive(c)) return ssh1_protocol_error("Unexpected exitstatus.", c);
  sshwire::Reader r(data, len);
  uint32_t status = 0;
  if (!ssh1_decode_int(r, &status)) return ssh1_protocol_error("Malformed exitvalue packet.", c);
  if (ssh1_decode_bytes_left(r) != 0) return Trash(c);
  // The confirmation has to go out before the connection is torn down, and the status is stored
  // before that as well, since nothing may be done with the connection afterwards.
  if (!SendEmpty(c, SSH1_CMSG_EXIT_CONFIRMATION)) return 0;
  // The unsigned value is read as a signed one, so 0xFFFFFFFF becomes -1.
  c->exit_status = static_cast<int32_t>(status);
  SSH_DEBUG(3, ("Exit status %d from the server.", static_cast<int>(c->exit_status)));
  return ssh1_protocol_destroy(c, 0);
}

}  // namespace

int ssh1_session_start(Ssh1Connection* c) {
  AttachTerminalCallbacks(c);
  return StepCompression(c);
}

int ssh1_session_dispatch(Ssh1Connection* c, unsigned type, const unsigned char* data,
                          size_t len) {
  switch (type) {
    case SSH1_SMSG_SUCCESS:
    case SSH1_SMSG_FAILURE:
      // Both answers have an empty body, so any byte in it is an error.
      if (len != 0) return Trash(c);
      return SetupAnswer(c, type == SSH1_SMSG_SUCCESS);
    case SSH1_SMSG_STDOUT_DATA:
      return OutputData(c, false, data, len);
    case SSH1_SMSG_STDERR_DATA:
      return OutputData(c, StderrStream(c) != nullptr, data, len);
    case SSH1_SMSG_EXITSTATUS:
      return ExitStatus(c, data, len);
    default:
      return ssh1_protocol_error("Unknown packet type.", c);
  }
}

void ssh1_terminal_callback(SshStreamNotification notification, void* context) {
  Ssh1Connection* c = static_cast<Ssh1Connection*>(context);
  Ssh1Entry entry(c);
  switch (notification) {
    case SSH_STREAM_INPUT_AVAILABLE:
      ReadTerminal(c);
      break;
    case SSH_STREAM_CAN_OUTPUT:
      FlushStdout(c);
      break;
    case SSH_STREAM_DISCONNECTED:
      // While the connection is being destroyed a broken stream is no news; at any other time it
      // ends the session with an error.
      if (c->state != SSH1_STATE_DESTROYING)
        ssh1_protocol_error("StdIO stream unexpectedly broken.", c);
      break;
    default:
      ssh_warning("Unexpected stream event (%d).", static_cast<int>(notification));
      break;
  }
}

void ssh1_stderr_callback(SshStreamNotification notification, void* context) {
  Ssh1Connection* c = static_cast<Ssh1Connection*>(context);
  Ssh1Entry entry(c);
  switch (notification) {
    case SSH_STREAM_INPUT_AVAILABLE:
      // This stream is only written to, so input on it is left unread.
      break;
    case SSH_STREAM_CAN_OUTPUT:
      FlushStderr(c);
      break;
    case SSH_STREAM_DISCONNECTED:
      if (c->state != SSH1_STATE_DESTROYING)
        ssh1_protocol_error("StdErr stream unexpectedly broken.", c);
      break;
    default:
      ssh_warning("Unexpected stream event (%d).", static_cast<int>(notification));
      break;
  }
}

void ssh1_session_window_change(Ssh1Connection* c, int columns, int rows, int width_pixels,
                                int height_pixels) {
  Ssh1Entry entry(c);
  if (c->state == SSH1_STATE_DESTROYING) return;
  // The flag tells StepStart that a size was given at all. A change to 120 columns and 40 rows
  // during the set-up is sent once the session starts; only the latest size is kept.
  c->window_size_set = 1;
  c->window_columns = columns;
  c->window_rows = rows;
  c->window_width_pixels = width_pixels;
  c->window_height_pixels = height_pixels;
  // Before the session runs the size is only remembered: sent earlier it
  // would break the key exchange or be taken for a set-up answer.
  if (Interactive(c)) SendWindowSize(c);
}

void ssh1_session_output_drained(Ssh1Connection* c) {
  Ssh1Entry entry(c);
  // ReadTerminal returns without setting its timeout while the server's side is congested, so this
  // call is what starts the reading again.
  if (Interactive(c)) ReadTerminal(c);
}

bool ssh1_terminal_flushed(Ssh1Connection* c) {
  // Both flushes run before the results are combined; joined directly with && a full terminal
  // would keep stderr from being flushed. A missing stream counts as flushed, because its bytes
  // are dropped.
  bool out = FlushStdout(c);
  bool err = FlushStderr(c);
  return out && err;
}

// Cancels the terminal re-read with the other timeouts of the session and
// channels (first step of destruction).
void ssh1_session_cancel_timeouts(Ssh1Connection* c) { ssh_cancel_timeouts(TerminalReread, c); }
