// A test's end of a library stream: queues what it writes until the
// stream takes it, keeps what it reads, and can end its output.
#pragma once

#include <functional>
#include <string>

#include "qsh32/net/sshstream.h"

namespace ssh2test {

class Endpoint {
 public:
  explicit Endpoint(SshStream stream) : stream_(stream) {
    ssh_stream_set_callback(stream_, Event, this);
  }
  ~Endpoint() { Close(); }
  Endpoint(const Endpoint&) = delete;
  Endpoint& operator=(const Endpoint&) = delete;

  void Write(const std::string& data) {
    out_ += data;
    Flush();
  }
  // Ends the output once everything queued is written.
  void EndOutput() {
    end_requested_ = true;
    Flush();
  }
  void Close() {
    if (stream_) ssh_stream_destroy(stream_);
    stream_ = nullptr;
  }

  std::string received;
  bool input_ended = false;
  bool write_failed = false;
  // Called after new input (or its end) was read.
  std::function<void(Endpoint&)> on_input;

  size_t pending() const { return out_.size(); }

 private:
  static void Event(SshStreamNotification, void* context) {
    Endpoint* e = static_cast<Endpoint*>(context);
    e->Read();
    if (e->stream_) e->Flush();
  }
  void Read() {
    unsigned char buffer[16384];
    bool got = false;
    while (stream_ && !input_ended) {
      int n = ssh_stream_read(stream_, buffer, sizeof buffer);
      if (n < 0) break;
      got = true;
      if (n == 0) {
        input_ended = true;
        break;
      }
      received.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
    }
    if (got && on_input) on_input(*this);
  }
  void Flush() {
    while (stream_ && !out_.empty()) {
      int n = ssh_stream_write(stream_, reinterpret_cast<const unsigned char*>(out_.data()),
                               out_.size());
      if (n < 0) return;
      if (n == 0) {
        write_failed = true;
        out_.clear();
        break;
      }
      out_.erase(0, static_cast<size_t>(n));
    }
    if (stream_ && end_requested_ && !ended_ && out_.empty()) {
      ended_ = true;
      ssh_stream_output_eof(stream_);
    }
  }

  SshStream stream_;
  std::string out_;
  bool end_requested_ = false;
  bool ended_ = false;
};

}  // namespace ssh2test
