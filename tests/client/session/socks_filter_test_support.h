// A "socks" tunnel without the SSH connection: a loopback listener whose
// connections go to the SOCKS filter, with a forwarding stand-in that
// records each hand-over and either keeps the handed stream or connects it
// to the named target over local TCP in place of the channel.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "client/session/sshsocksfilter.h"
#include "qsh32/core/sshoperation.h"
#include "qsh32/net/sshtcp.h"
#include "tests/qsh32/net/net_test_support.h"

namespace sockstest {

// Copies two streams into each other until both have ended.
class Relay {
 public:
  Relay(SshStream a, SshStream b) {
    side_[0] = {a, {}, false, false};
    side_[1] = {b, {}, false, false};
    for (int i = 0; i < 2; i++) {
      ssh_buffer_init(&side_[i].out);
      ssh_stream_set_callback(side_[i].stream, i == 0 ? Event<0> : Event<1>, this);
    }
  }
  ~Relay() {
    for (auto& s : side_) {
      if (s.stream) ssh_stream_destroy(s.stream);
      ssh_buffer_uninit(&s.out);
    }
  }
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

 private:
  struct Side {
    SshStream stream;
    SshBufferStruct out;  // waiting to be written into this side
    bool in_ended;
    bool out_ended;
  };
  template <int kI>
  static void Event(SshStreamNotification, void* context) {
    Relay* r = static_cast<Relay*>(context);
    r->Pump(kI);
    r->Pump(1 - kI);
  }
  // Moves what side i can give into the other side, until a read or a
  // write would block (each is then reported again by its stream).
  void Pump(int i) {
    Side& from = side_[i];
    Side& to = side_[1 - i];
    unsigned char buf[16384];
    while (to.stream) {
      while (ssh_buffer_len(&to.out) > 0) {
        int n = ssh_stream_write(to.stream, ssh_buffer_ptr(&to.out), ssh_buffer_len(&to.out));
        if (n <= 0) return;
        ssh_buffer_consume(&to.out, n);
      }
      if (from.in_ended) {
        if (!to.out_ended) {
          to.out_ended = true;
          ssh_stream_output_eof(to.stream);
        }
        return;
      }
      int n = from.stream ? ssh_stream_read(from.stream, buf, sizeof buf) : -1;
      if (n < 0) return;
      if (n == 0)
        from.in_ended = true;
      else
        ssh_buffer_append(&to.out, buf, n);
    }
  }
  Side side_[2];
};

// One forwarded connection as the forwarding code would keep it.
struct FakeForward {
  SshActiveForwardHead head{};
  bool in_list = false;
  int opened = 0;
  std::string target_host, target_port, originator;
  SshStream handed = nullptr;  // the stream the channel would get
};

class SocksTunnel {
 public:
  // connect_targets: hand-overs connect to the target and relay.
  explicit SocksTunnel(bool connect_targets) : connect_targets_(connect_targets) {
    listener_ = ssh_tcp_make_listener("127.0.0.1", "0", nullptr, Accept, this);
  }
  ~SocksTunnel() {
    if (listener_) ssh_tcp_destroy_listener(listener_);
    for (auto& f : forwards_) {
      if (f->handed) ssh_stream_destroy(f->handed);
    }
    relays_.clear();
  }
  bool ok() const { return listener_ != nullptr; }
  std::string port() const { return nettest::Port(listener_); }

  std::vector<std::unique_ptr<FakeForward>> forwards_;
  std::vector<SshOperationHandle> handles_;
  int done_calls = 0;

 private:
  static void AddToList(ActiveForward forward) {
    reinterpret_cast<FakeForward*>(forward)->in_list = true;
  }
  static SocksTunnel* current_;

  static void Open(SshCommon, SshStream stream, const char* host, const char* port,
                   const char* originator_address, const char*, ActiveForward forward) {
    FakeForward* f = reinterpret_cast<FakeForward*>(forward);
    f->opened++;
    f->target_host = host;
    f->target_port = port;
    f->originator = originator_address;
    if (!current_->connect_targets_) {
      f->handed = stream;
      return;
    }
    struct Pending {
      SocksTunnel* tunnel;
      SshStream stream;
    };
    ssh_tcp_connect(host, port, nullptr,
                    [](SshTcpError error, SshStream target, void* context) {
                      std::unique_ptr<Pending> p(static_cast<Pending*>(context));
                      if (error != SSH_TCP_OK) {
                        ssh_stream_destroy(p->stream);
                        return;
                      }
                      p->tunnel->relays_.push_back(std::make_unique<Relay>(p->stream, target));
                    },
                    new Pending{current_, stream});
  }
  static void Done(void* context) { static_cast<SocksTunnel*>(context)->done_calls++; }

  static void Accept(SshTcpError, SshStream stream, void* context) {
    SocksTunnel* self = static_cast<SocksTunnel*>(context);
    current_ = self;
    auto f = std::make_unique<FakeForward>();
    char address[64], port[16];
    ssh_tcp_get_remote_address(stream, address, sizeof address);
    ssh_tcp_get_remote_port(stream, port, sizeof port);
    std::string listen_port = self->port();
    SshSocksFilterForward info{address, port, listen_port.c_str(), AddToList, Open};
    SshOperationHandle h = ssh_socks_filter_create(
        stream, nullptr, reinterpret_cast<ActiveForward>(f.get()), Done, self, &info);
    self->handles_.push_back(h);
    self->forwards_.push_back(std::move(f));
  }

  bool connect_targets_;
  SshTcpListener listener_ = nullptr;
  std::vector<std::unique_ptr<Relay>> relays_;
};

inline SocksTunnel* SocksTunnel::current_ = nullptr;

}  // namespace sockstest
