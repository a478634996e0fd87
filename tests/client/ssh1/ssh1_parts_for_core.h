// Test-only definitions of what the authentication, session and channel
// modules give the connection and the packet layer, for the tests of those
// two alone: they record each call and do the least the callers rely on.
// Include in exactly one source file of a test program.
#pragma once

#include <string>
#include <vector>

#include "client/session/sshprotocolclient.h"
#include "client/ssh1/ssh1conn.h"
#include "qsh32/net/sshstream.h"
#include "qsh32/util/sshbuffer.h"

namespace ssh1test {

struct PartCall {
  std::string what;
  unsigned type;
  int state;
  std::string data;
};

struct PartCalls {
  std::vector<PartCall> calls;
  int auth_free = 0;
  int listeners_closed = 0;
  int channels_deleted = 0;
  int output_drained = 0;
  int channels_drained = 0;
  // What the next dispatched message does: 0 nothing, 1 the connection
  // ends with this exit status.
  int end_with_status = 0;
  int end_status = 0;
  void Clear() { *this = PartCalls(); }
  int Count(const std::string& what) const {
    int n = 0;
    for (const PartCall& c : calls) n += c.what == what;
    return n;
  }
};

inline PartCalls& Calls() {
  static PartCalls calls;
  return calls;
}

inline int Record(const char* what, Ssh1Connection* c, unsigned type, const unsigned char* data,
                  size_t len) {
  Calls().calls.push_back(
      {what, type, c->state, std::string(reinterpret_cast<const char*>(data), len)});
  if (Calls().end_with_status) {
    Calls().end_with_status = 0;
    c->exit_status = Calls().end_status;
    return ssh1_protocol_destroy(c, 0);
  }
  return 1;
}

}  // namespace ssh1test

int ssh1_auth_dispatch(Ssh1Connection* c, unsigned type, const unsigned char* data, size_t len) {
  return ssh1test::Record("auth", c, type, data, len);
}

void ssh1_auth_free(Ssh1Connection* c) {
  ssh1test::Calls().auth_free++;
  ssh_user_key_file_list_free(c->key_files);
  c->key_files = nullptr;
}

int ssh1_session_dispatch(Ssh1Connection* c, unsigned type, const unsigned char* data,
                          size_t len) {
  return ssh1test::Record("session", c, type, data, len);
}

int ssh1_channel_dispatch(Ssh1Connection* c, unsigned type, const unsigned char* data,
                          size_t len) {
  return ssh1test::Record("channel", c, type, data, len);
}

int ssh1_session_start(Ssh1Connection* c) { return ssh1test::Record("start", c, 0, nullptr, 0); }

void ssh1_terminal_callback(SshStreamNotification, void*) {}
void ssh1_stderr_callback(SshStreamNotification, void*) {}

void ssh1_session_window_change(Ssh1Connection* c, int columns, int rows, int, int) {
  c->window_size_set = 1;
  c->window_columns = columns;
  c->window_rows = rows;
}

void ssh1_session_output_drained(Ssh1Connection*) { ssh1test::Calls().output_drained++; }
void ssh1_channels_output_drained(Ssh1Connection*) { ssh1test::Calls().channels_drained++; }
void ssh1_close_listeners(Ssh1Connection*) { ssh1test::Calls().listeners_closed++; }
void ssh1_channel_delete_all(Ssh1Connection*) { ssh1test::Calls().channels_deleted++; }

// Offers stdout to the terminal stream (stderr is dropped: the client
// gives none); without a terminal stream the bytes have nowhere to go.
bool ssh1_terminal_flushed(Ssh1Connection* c) {
  SshStream terminal = c->client ? c->client->ssh1TerminalStream : nullptr;
  if (terminal == nullptr) {
    ssh_buffer_clear(c->stdout_buf);
  } else {
    while (ssh_buffer_len(c->stdout_buf) > 0) {
      int n = ssh_stream_write(terminal, ssh_buffer_ptr(c->stdout_buf),
                               ssh_buffer_len(c->stdout_buf));
      if (n <= 0) break;
      ssh_buffer_consume(c->stdout_buf, static_cast<size_t>(n));
    }
  }
  ssh_buffer_clear(c->stderr_buf);
  return ssh_buffer_len(c->stdout_buf) == 0;
}
