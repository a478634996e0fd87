// The session and channel modules of the SSH1 client on their own: a
// connection record in the state authentication leaves it, with the packet
// layer and the connection's destruction replaced by a recorder of what
// the modules send, report and destroy.  Include in one test program only:
// it defines the packet layer's functions.
#pragma once

#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "client/session/sshprotocolclient.h"
#include "client/ssh1/ssh1channel.h"
#include "client/ssh1/ssh1conn.h"
#include "qsh32/core/sshdebug.h"
#include "qsh32/core/ssheloop.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/util/ssh1encode.h"
#include "tests/qsh32/net/net_test_support.h"

namespace ssh1test {

using nettest::RunPending;
using nettest::RunUntil;

// One message the modules sent: its type and its fields.
struct Sent {
  unsigned type;
  std::string data;
};

// What the replaced packet layer saw.
struct CoreRecord {
  std::vector<Sent> sent;
  std::vector<std::string> errors;    // protocol error texts
  std::vector<std::string> warnings;  // every ssh_warning
  int destroyed = 0;                  // calls of ssh1_protocol_destroy
  int reads = 0;                      // calls of ssh1_read_packet
  bool congested = false;             // what ssh1_output_congested answers
};

inline CoreRecord* g_core = nullptr;

// Field builders of the server's messages.
inline std::string U32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; i++) s[i] = static_cast<char>(v >> (24 - 8 * i));
  return s;
}
inline std::string Str(const std::string& s) { return U32(static_cast<uint32_t>(s.size())) + s; }

// A reader of a sent message's fields.
class Fields {
 public:
  explicit Fields(const std::string& data)
      : data_(data), r_(reinterpret_cast<const unsigned char*>(data_.data()), data_.size()) {}
  uint32_t U32() {
    uint32_t v = 0xFFFFFFFFu;
    EXPECT_TRUE(ssh1_decode_int(r_, &v));
    return v;
  }
  std::string Str() {
    std::string s;
    EXPECT_TRUE(ssh1_decode_string(r_, &s));
    return s;
  }
  unsigned Byte() {
    unsigned v = 0xFFFF;
    EXPECT_TRUE(ssh1_decode_byte(r_, &v));
    return v;
  }
  bool Done() const { return ssh1_decode_done(r_); }

 private:
  std::string data_;
  sshwire::Reader r_;
};

inline void RecordWarning(const char* text, void*) {
  if (g_core != nullptr) g_core->warnings.push_back(text);
}

// A connection just authenticated, its client record and configuration,
// and a terminal stream whose far end the test holds.
class SessionFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ssh_event_loop_initialize();
    g_core = &core_;
    ssh_debug_register_callbacks(nullptr, RecordWarning, nullptr, nullptr);
    config_ = ssh_config_allocate(1);
    config_->Compression = 0;
    config_->ForwardAgent = 0;
    config_->ForwardX11 = 0;
    client_.config = config_;
    client_.ssh1AllocatePty = 1;
    ssh_stream_pair_create(&terminal_, &user_);
    client_.ssh1TerminalStream = terminal_;
    c_ = static_cast<Ssh1Connection*>(ssh_xcalloc(1, sizeof(Ssh1Connection)));
    c_->client = &client_;
    c_->state = SSH1_STATE_AUTHENTICATED;
    c_->full_protocol = 1;
    c_->version = 15;
    c_->outgoing = ssh_xbuffer_allocate();
    c_->stdout_buf = ssh_xbuffer_allocate();
    c_->stderr_buf = ssh_xbuffer_allocate();
    c_->pending_stdin = ssh_xbuffer_allocate();
    c_->statistics.compression_c_to_s = "none";
    c_->statistics.compression_s_to_c = "none";
  }

  void TearDown() override {
    ssh1_channel_delete_all(c_);
    ssh1_session_cancel_timeouts(c_);
    if (c_->in_zlib) ssh_zlib_free(c_->in_zlib);
    if (c_->out_zlib) ssh_zlib_free(c_->out_zlib);
    if (terminal_) ssh_stream_set_callback(terminal_, nullptr, nullptr);
    ssh_buffer_free(c_->outgoing);
    ssh_buffer_free(c_->stdout_buf);
    ssh_buffer_free(c_->stderr_buf);
    ssh_buffer_free(c_->pending_stdin);
    ssh_xfree(c_);
    if (terminal_) ssh_stream_destroy(terminal_);
    if (user_) ssh_stream_destroy(user_);
    RunPending();
    client_.config = nullptr;
    ssh_config_free(config_);
    ssh_debug_register_callbacks(nullptr, nullptr, nullptr, nullptr);
    g_core = nullptr;
  }

  // The server's message of a type with its fields; the module's answer.
  int Server(unsigned type, const std::string& fields = "") {
    if (type >= SSH1_MSG_CHANNEL_OPEN_CONFIRMATION && type != SSH1_SMSG_EXITSTATUS)
      return ssh1_channel_dispatch(c_, type, reinterpret_cast<const unsigned char*>(fields.data()),
                                   fields.size());
    return ssh1_session_dispatch(c_, type, reinterpret_cast<const unsigned char*>(fields.data()),
                                 fields.size());
  }

  // Types of the messages sent since the last call.
  std::vector<unsigned> NewTypes() {
    std::vector<unsigned> types;
    for (size_t i = seen_; i < core_.sent.size(); i++) types.push_back(core_.sent[i].type);
    seen_ = core_.sent.size();
    return types;
  }
  const Sent& Last() { return core_.sent.back(); }

  void AddForward(SshForward* chain, const std::string& spec) {
    ASSERT_EQ(ssh_config_parse_forward(chain, spec.c_str()), 0) << spec;
  }

  // What the user's end of the terminal stream has received so far.
  std::string TerminalOutput() {
    unsigned char buf[65536];
    for (;;) {
      int n = ssh_stream_read(user_, buf, sizeof buf);
      if (n <= 0) break;
      terminal_text_.append(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
    }
    return terminal_text_;
  }

  CoreRecord core_;
  SshClient client_;
  SshConfig config_ = nullptr;
  SshStream terminal_ = nullptr;  // the client's end
  SshStream user_ = nullptr;      // the terminal view's end
  Ssh1Connection* c_ = nullptr;
  size_t seen_ = 0;
  std::string terminal_text_;
};

}  // namespace ssh1test

// ---------------------------------------------------------------------------
// The packet layer and destruction, replaced

int ssh1_send_packet(SshBuffer msg, Ssh1Connection* c) {
  if (c->state == SSH1_STATE_DESTROYING) return 0;
  const unsigned char* p = ssh_buffer_ptr(msg);
  size_t len = ssh_buffer_len(msg);
  EXPECT_GT(len, 0u);
  if (len == 0) return 1;
  ssh1test::g_core->sent.push_back({p[0], std::string(reinterpret_cast<const char*>(p) + 1, len - 1)});
  return 1;
}

int ssh1_read_packet(Ssh1Connection* c) {
  ssh1test::g_core->reads++;
  return c->state == SSH1_STATE_DESTROYING ? 0 : 1;
}

int ssh1_write_to_server(Ssh1Connection* c) { return c->state == SSH1_STATE_DESTROYING ? 0 : 1; }

int ssh1_protocol_destroy(Ssh1Connection* c, int) {
  ssh1test::g_core->destroyed++;
  if (c->state != SSH1_STATE_DESTROYING) {
    c->saved_state = c->state;
    c->state = SSH1_STATE_DESTROYING;
    ssh1_close_listeners(c);
  }
  return 0;
}

int ssh1_protocol_error(const char* text, Ssh1Connection* c) {
  ssh1test::g_core->errors.push_back(text);
  c->exit_status = -1;
  return ssh1_protocol_destroy(c, 0);
}

bool ssh1_output_congested(const Ssh1Connection*) { return ssh1test::g_core->congested; }

void ssh1_connection_last_out(Ssh1Connection*) {}
