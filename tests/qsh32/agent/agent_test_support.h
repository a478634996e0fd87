// Helpers of the agent transport's tests: SSH agent packets and the
// agent's little-endian fields built and taken apart, and a stand-in agent
// that listens on the agent's message window and answers frames as told.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/fdio.h"
#include "platform/msgwindow.h"
#include "qsh32/agent/sshagentbridge.h"
#include "qsh32/agent/sshagentconnect.h"
#include "qsh32/core/ssheloop.h"
#include "qsh32/net/sshfdstream.h"
#include "qsh32/util/sshwire.h"
#include "tests/qsh32/net/net_test_support.h"

namespace agenttest {

// SSH-style payload fields.
inline std::string U32(uint32_t v) {
  sshwire::Writer w;
  w.Uint32(v);
  return std::string(reinterpret_cast<const char*>(w.data()), w.size());
}
inline std::string Str(const std::string& s) { return U32(static_cast<uint32_t>(s.size())) + s; }
// One packet: length, type, payload.
inline std::string Packet(unsigned type, const std::string& payload = "") {
  return U32(static_cast<uint32_t>(payload.size() + 1)) + static_cast<char>(type) + payload;
}

// The agent's fields.
inline std::string Int(int32_t v) { return sshagent::FieldWriter().Int(v).data(); }
inline std::string Bytes(const std::string& s) { return sshagent::FieldWriter().Bytes(s).data(); }
// The head of a request: id and source chain.
inline std::string Head(int32_t id, const std::vector<std::string>& chain = {}) {
  std::string h = Int(id) + Int(static_cast<int32_t>(chain.size()));
  for (const std::string& host : chain) h += Bytes(host);
  return h;
}

// Cuts the packets out of bytes a client received: "type:payload" each;
// "!" marks bytes that are not a whole packet.
inline std::vector<std::string> Packets(const std::string& bytes) {
  std::vector<std::string> out;
  sshwire::Reader r(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  while (r.remaining() > 0) {
    const unsigned char* body;
    size_t len;
    if (!r.View(&body, &len) || len == 0) {
      out.push_back("!");
      break;
    }
    out.push_back(std::to_string(body[0]) + ":" +
                  std::string(reinterpret_cast<const char*>(body) + 1, len - 1));
  }
  return out;
}

inline std::string Reply(unsigned type, const std::string& payload = "") {
  return std::to_string(type) + ":" + payload;
}

// A stand-in for the agent program: listens on its message window in the
// current runtime folder and hands every frame to `answer`, whose result
// (encoded frames, possibly none) goes back on that connection.  Runs on the
// library's event loop.
class FramePeer {
 public:
  struct Received {
    platform::MsgFrame frame;
    int connection;
  };
  using Answer = std::function<std::string(const platform::MsgFrame&)>;

  explicit FramePeer(const std::string& title = KV_AGENT_WINDOW_TITLE) : title_(title) {
    ssh_event_loop_initialize();
    fd_ = platform::MessageWindowListen(title);
    if (fd_ >= 0) {
      ssh_io_register_fd(fd_, Accept, this);
      ssh_io_set_fd_request(fd_, SSH_IO_READ);
    }
  }
  ~FramePeer() {
    conns_.clear();
    if (fd_ >= 0) ssh_io_unregister_fd(fd_, false);
    unlink(platform::MessageWindowSocketPath(title_).c_str());
  }
  bool ok() const { return fd_ >= 0; }

  Answer answer = [](const platform::MsgFrame&) { return std::string(); };
  std::vector<Received> received;
  int connections() const { return static_cast<int>(conns_.size()); }
  // Ends every connection (as an agent that exits would).
  void CloseAll() {
    for (auto& c : conns_) c->conn.reset();
  }
  // Sends bytes on connection i.
  void Send(int i, const std::string& bytes) {
    if (conns_.at(i)->conn) conns_.at(i)->conn->Send(bytes);
  }
  // Ends connection i.
  void Close(int i) { conns_.at(i)->conn.reset(); }
  bool ended(int i) const { return !conns_.at(i)->conn || conns_.at(i)->conn->ended; }

 private:
  struct Connection {
    std::unique_ptr<nettest::Conn> conn;
    platform::MsgFrameReader reader;
  };

  static void Accept(unsigned, void* context) {
    FramePeer* self = static_cast<FramePeer*>(context);
    int fd;
    while ((fd = platform::MessageWindowAccept(self->fd_, nullptr)) >= 0) {
      auto c = std::make_unique<Connection>();
      const int index = static_cast<int>(self->conns_.size());
      c->conn = std::make_unique<nettest::Conn>(ssh_stream_fd_wrap(fd, true));
      Connection* raw = c.get();
      c->conn->on_input = [self, raw, index](nettest::Conn* conn) {
        raw->reader.Feed(conn->received.data(), conn->received.size());
        conn->received.clear();
        platform::MsgFrame frame;
        while (raw->reader.Next(&frame) == platform::MsgFrameReader::kFrame) {
          self->received.push_back({frame, index});
          std::string out = self->answer(frame);
          if (!out.empty()) conn->Send(out);
        }
      };
      self->conns_.push_back(std::move(c));
    }
  }

  std::string title_;
  int fd_ = -1;
  std::vector<std::unique_ptr<Connection>> conns_;
};

}  // namespace agenttest
