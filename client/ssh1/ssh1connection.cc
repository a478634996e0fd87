// The SSH1 client's connection: the take-over of a protocol-1 server's
// stream, the server's version, the record's set-up, the entries the rest
// of the client calls (statistics, terminal size, abort) and destruction.
#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "client/session/sshprotocolclient.h"
#include "client/ssh1/ssh1conn.h"
#include "client/ssh1/ssh1protocol.h"
#include "qsh32/core/sshdebug.h"
#include "qsh32/core/ssheloop.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/util/sshrand.h"
#include "qsh32/util/sshzlib.h"

// Builds a connection record from the server's version text and stream, hands it to the packet
// layer, and tears it down in stages. Control enters from callers, the abort function or the retry
// timeout, and each path that can end the connection holds an Ssh1Entry. Destruction therefore
// only sets freed, and the outermost entry releases the memory through ssh1_connection_last_out.
// Outside callers hold an operation handle, which is mapped back to a record only while it is
// still current. Teardown without immediate may take several passes, with the state staying at
// SSH1_STATE_DESTROYING between them.
#define SSH_DEBUG_MODULE "Ssh1Protocol"

namespace {

// What a freed record is overwritten with.
const int kFreedFill = 'F';

// Indexed directly by Ssh1State, so the order must follow the enum: entry 14 is "pty" and entry 17
// "destroying". A state added to the enum needs its name at the same position.
const char* const kStateNames[] = {
    "building",           "version sent",       "session key sent", "user sent",
    "password sent",      "rsa file",           "rsa agent",        "agent response",
    "rsa response sent",  "authenticated",      "compression",      "remote forward",
    "agent forwarding",   "x11 forwarding",     "pty",              "interactive",
    "interactive eof",    "destroying"};

// Releases only the struct itself. What it owns must be released first, and no Ssh1Entry may still
// be running on it.
void FreeRecord(Ssh1Connection* c) {
  memset(c, kFreedFill, sizeof *c);
  ssh_xfree(c);
}

// The names point at string literals, so nothing here is owned or freed, and a plain copy of the
// block stays usable after the connection is gone.
void ResetStatistics(Ssh1Statistics* s) {
  memset(s, 0, sizeof *s);
  s->kex_name = "ssh-rsa";
  s->host_key_algorithm = "ssh-rsa";
  s->host_key_type = "ssh-rsa";
  s->cipher_c_to_s = s->cipher_s_to_c = "none";
  s->mac_c_to_s = s->mac_s_to_c = "crc32";
  s->compression_c_to_s = s->compression_s_to_c = "none";
}

SshBuffer NewBuffer() {
  SshBuffer b = ssh_xbuffer_allocate();
  // The largest size_t value, so the buffer has no practical cap of its own; the high-water marks
  // hold growth back by pausing readers.
  ssh_buffer_set_max_size(b, static_cast<size_t>(-1));
  return b;
}

void FreeBuffer(SshBuffer* b) {
  ssh_buffer_free(*b);
  *b = nullptr;
}

// The 100 ms retry of a destruction that waits for the terminal.
void DestroyRetry(void* context) {
  Ssh1Connection* c = static_cast<Ssh1Connection*>(context);
  Ssh1Entry entry(c);
  // Cleared before the call, because destruction registers the next retry only while this flag is
  // 0. Left at 1, a terminal still holding output would get no further attempt.
  c->destroy_retry_pending = 0;
  ssh1_protocol_destroy(c, 0);
}

// Step 5 of destruction: everything the record owns besides the channels.
void ReleaseResources(Ssh1Connection* c) {
  ssh1_crc_detector_free(&c->crc_detector);
  for (int i = 0; i < 3; i++) {
    ssh_cipher_free(c->in_cipher[i]);
    ssh_cipher_free(c->out_cipher[i]);
    c->in_cipher[i] = c->out_cipher[i] = nullptr;
  }
  ssh_zlib_free(c->in_zlib);
  ssh_zlib_free(c->out_zlib);
  c->in_zlib = c->out_zlib = nullptr;
  ssh_public_key_free(c->host_key);
  ssh_public_key_free(c->server_key);
  c->host_key = c->server_key = nullptr;
  if (c->input) {
    ssh_memzero(c->input, c->input_size);
    ssh_xfree(c->input);
    c->input = nullptr;
  }
  FreeBuffer(&c->outgoing);
  FreeBuffer(&c->stdout_buf);
  FreeBuffer(&c->stderr_buf);
  FreeBuffer(&c->pending_stdin);
  // Wiped here as well as in FreeRecord, since the record can stay in memory until the outermost
  // entry returns.
  ssh_memzero(c->session_key, sizeof c->session_key);
  ssh_memzero(c->session_id, sizeof c->session_id);
  if (c->encrypted_session_key) {
    ssh_memzero(c->encrypted_session_key, c->encrypted_session_key_len);
    ssh_xfree(c->encrypted_session_key);
    c->encrypted_session_key = nullptr;
    c->encrypted_session_key_len = 0;
  }
}

Ssh1Connection* FromHandle(SshOperationHandle handle) {
  if (handle == nullptr) return nullptr;
  Ssh1Connection* c = static_cast<Ssh1Connection*>(ssh_operation_get_context(handle));
  // A handle counts only while the record still names it. Abort and the last stage of destruction
  // clear c->handle, so from then on the lookup gives null.
  if (c == nullptr || c->freed || c->handle != handle) return nullptr;
  return c;
}

}  // namespace

const char* ssh1_state_name(int state) {
  // The table has 18 entries, so 17 gives "destroying" while -1 and 18 give "?".
  if (state < 0 || state >= static_cast<int>(sizeof kStateNames / sizeof kStateNames[0]))
    return "?";
  return kStateNames[state];
}

void ssh1_connection_last_out(Ssh1Connection* c) {
  if (c->freed) FreeRecord(c);
}

// Takes over stream and key_files even on failure. An unsupported version runs done with -1 before
// null is returned, so the caller must be ready for that callback inside this call.
SshOperationHandle ssh1_client_wrap(SshStream stream, const char* version, SshClient* client,
                                    Ssh1ProtocolDoneCB done, UserKeyFileEntry* key_files,
                                    SshKeyCheckCB key_check, Ssh1AskPasswordCB ask_password,
                                    Ssh1AskPassphraseCB ask_passphrase, void* context) {
  if (version == nullptr) version = "";
  std::string lower(version);
  for (char& ch : lower) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));

  Ssh1Connection* c = static_cast<Ssh1Connection*>(ssh_xcalloc(1, sizeof(Ssh1Connection)));
  for (int d = 0; d <= 9; d++) {
    char text[16];
    snprintf(text, sizeof text, "SSH-1.%d-", d);
    // Eight characters cover the digit and the dash after it. "SSH-1.5-x" gives version 15,
    // whereas "SSH-1.99-x" differs from "SSH-1.9-" at the eighth character and matches nothing,
    // leaving version 0.
    if (strncmp(version, text, 8) == 0) {
      c->major_matched = 1;
      c->minor = d;
      c->version = 10 + d;
      break;
    }
  }

  if (c->version >= 10 && c->version <= 14) {
    ssh_warning("Remote server talks SSH-%d.%d protocol.  (terminal mode emulation only)", 1,
                c->minor);
    c->full_protocol = 0;
  } else if (c->version == 15) {
    ssh_warning("Remote server talks SSH-%d.%d protocol.", 1, c->minor);
    c->full_protocol = 1;
  } else {
    if (c->major_matched)
      ssh_warning("Protocol version %d.%d is not supported.", 1, c->minor);
    else
      ssh_warning("Unrecognized server version.");
    // No Ssh1Entry exists yet and the record owns nothing so far, so it is freed directly; the
    // stream and key list are still separate arguments and are released one by one.
    FreeRecord(c);
    ssh_stream_destroy(stream);
    ssh_user_key_file_list_free(key_files);
    if (done) done(-1, context);
    return nullptr;
  }

  // Held from here on, so a connection destroyed during the first write keeps its memory until
  // this function returns.
  Ssh1Entry entry(c);
  c->state = SSH1_STATE_BUILDING;
  c->client = client;
  c->server_stream = stream;
  c->cipher_number = -1;
  c->outgoing = NewBuffer();
  c->stdout_buf = NewBuffer();
  c->stderr_buf = NewBuffer();
  c->pending_stdin = NewBuffer();
  ResetStatistics(&c->statistics);
  ssh_random_get_bytes(c->session_key, sizeof c->session_key);
  c->done = done;
  c->host_key_check = key_check;
  c->password_prompt = ask_password;
  c->passphrase_prompt = ask_passphrase;
  c->key_files = key_files;
  c->context = context;
  c->exit_status = 0;

  // Searches the lower-cased copy, so "Cisco" in any letter case matches. The setting goes into
  // the shared client's configuration, not into this record.
  if (lower.find("cisco") != std::string::npos && client && client->config)
    client->config->Ssh1MaskPasswordLength = 1;

  ssh1_crc_detector_init(&c->crc_detector);

  if (client) client->ssh1 = 1;
  ssh_stream_set_callback(c->server_stream, ssh1_server_stream_callback, c);
  if (client && client->ssh1TerminalStream)
    ssh_stream_set_callback(client->ssh1TerminalStream, ssh1_terminal_callback, c);
  if (client && client->ssh1Reserved)
    ssh_stream_set_callback(client->ssh1Reserved, ssh1_stderr_callback, c);

  char line[64];
  // Answers with the server's own minor number: a 1.3 server gets a line starting "SSH-1.3-", a
  // 1.5 server one starting "SSH-1.5-".
  int n = snprintf(line, sizeof line, "SSH-%d.%d-1.%d.%d KELVARIN\n", 1, c->minor, 5, 4);
  ssh_buffer_append(c->outgoing, reinterpret_cast<unsigned char*>(line),
                    static_cast<size_t>(n));
  memset(line, kFreedFill, sizeof line);

  c->state = SSH1_STATE_VERSION_SENT;
  if (!ssh1_write_to_server(c)) return nullptr;

  // Registered only after the write succeeded; a connection destroyed during the write has no
  // handle to retire, and the caller gets null.
  c->handle = ssh_operation_register(ssh1_protocol_abort, c);
  return c->handle;
}

void ssh1_client_get_info(SshOperationHandle handle, SshTransportStatisticsStruct* block) {
  Ssh1Connection* c = FromHandle(handle);
  if (c == nullptr || block == nullptr) return;
  // Copies the block by value, so the caller sees a snapshot. It still works while destruction
  // waits for the terminal, because the handle is retired only after that wait.
  memcpy(block, &c->statistics, sizeof *block);
}

void ssh1_client_window_change(SshOperationHandle handle, int columns, int rows,
                               int width_pixels, int height_pixels) {
  Ssh1Connection* c = FromHandle(handle);
  if (c == nullptr || c->state == SSH1_STATE_DESTROYING) return;
  Ssh1Entry entry(c);
  ssh1_session_window_change(c, columns, rows, width_pixels, height_pixels);
}

void ssh1_client_register() {
  // Static, so the pointer passed on stays valid after this function returns.
  static const Ssh1ProtocolEntries kEntries = {ssh1_client_wrap, ssh1_client_get_info,
                                               ssh1_client_window_change};
  ssh1_protocol_set_entries(&kEntries);
}

void ssh1_protocol_abort(void* context) {
  Ssh1Connection* c = static_cast<Ssh1Connection*>(context);
  Ssh1Entry entry(c);
  // Must be set before destruction, which checks it to suppress the done callback. A connection
  // already waiting for the terminal is finished at once by this path, dropping the wait.
  c->aborted = 1;
  c->handle = nullptr;  // the library retires it
  ssh1_protocol_destroy(c, 1);
}

int ssh1_protocol_destroy(Ssh1Connection* c, int immediate) {
  if (c->freed) return 0;
  Ssh1Entry entry(c);
  // The first pass closes the inputs and changes the state; later passes, from the retry or an
  // abort, skip this block and go straight to the flush check.
  if (c->state != SSH1_STATE_DESTROYING) {
    SSH_DEBUG(3, ("Attempting to destroy the protocol object."));
    ssh1_close_listeners(c);
    // The terminal re-read and the reader pause.
    ssh_cancel_timeouts(SSH_ALL_CALLBACKS, c);
    c->reader_paused = 0;
    if (c->server_stream) {
      SshStream s = c->server_stream;
      // Cleared and detached from its callback before it is destroyed, so nothing run by the
      // destruction finds the stream through the record.
      c->server_stream = nullptr;
      ssh_stream_set_callback(s, nullptr, nullptr);
      ssh_stream_destroy(s);
    }
    ssh1_auth_free(c);
    c->saved_state = c->state;
    c->state = SSH1_STATE_DESTROYING;
  } else {
    SSH_DEBUG(3, ("Reattempting to destroy the protocol object."));
  }

  // With immediate 0, unwritten terminal output keeps the record alive: its handle, channels and
  // buffers stay until a later pass finds both buffers empty.
  if (!immediate && !ssh1_terminal_flushed(c)) {
    SSH_DEBUG(3, ("Stdout and stderr not flushed; rescheduling."));
    // One retry at a time, however often destruction is asked for.
    if (!c->destroy_retry_pending) {
      c->destroy_retry_pending = 1;
      ssh_register_timeout(0, SSH1_READER_PAUSE_USEC, DestroyRetry, c);
    }
    return 0;
  }
  SSH_DEBUG(3, ("All flushed; let's flush the protocol."));
  // Nothing of the record may run once it is gone.
  ssh_cancel_timeouts(SSH_ALL_CALLBACKS, c);
  c->destroy_retry_pending = 0;

  // Already null after an abort, where the library retires the handle itself; unregistering it
  // here too would retire it twice.
  if (c->handle) {
    SshOperationHandle h = c->handle;
    c->handle = nullptr;
    ssh_operation_unregister(h);
  }
  if (c->client) {
    if (c->client->ssh1TerminalStream)
      ssh_stream_set_callback(c->client->ssh1TerminalStream, nullptr, nullptr);
    if (c->client->ssh1Reserved) ssh_stream_set_callback(c->client->ssh1Reserved, nullptr, nullptr);
  }
  // Channels go before ReleaseResources and while the record is still whole, since each one points
  // back to its connection.
  ssh1_channel_delete_all(c);

  const Ssh1Statistics& s = c->statistics;
  SSH_DEBUG(4, ("incoming: %lu packets, %lu bytes (%lu bytes compressed)",
                static_cast<unsigned long>(s.incoming_packets),
                static_cast<unsigned long>(s.uncompressed_incoming_bytes),
                static_cast<unsigned long>(s.compressed_incoming_bytes)));
  SSH_DEBUG(4, ("outgoing: %lu packets, %lu bytes (%lu bytes compressed)",
                static_cast<unsigned long>(s.outgoing_packets),
                static_cast<unsigned long>(s.uncompressed_outgoing_bytes),
                static_cast<unsigned long>(s.compressed_outgoing_bytes)));

  ReleaseResources(c);
  // Set before done runs, so a call back into destruction from there returns at the top. The
  // record is still readable for exit_status and context because this function's entry is held.
  c->freed = 1;
  if (!c->aborted && c->done) c->done(c->exit_status, c->context);
  return 0;  // the entry frees the record as the outermost one returns
}
