// Test tool: speaks the agent's request frames to a running agent and
// prints what comes back, one line each, for tests to parse.
//
//   kv_agent_client [options] list
//   kv_agent_client [options] op NAME BLOB DATA
//   kv_agent_client [options] add BLOB COMMENT LIFETIME SSH1 PRIVATE
//   kv_agent_client [options] delete all
//   kv_agent_client [options] delete BLOB NAME
//   kv_agent_client [options] open
//   kv_agent_client [options] raw BYTES...
//
// BLOB, DATA, PRIVATE and BYTES are hexadecimal, or "@path" for the bytes
// of a file.  raw writes its arguments as they are (whole frames, or not)
// and then reads until the timeout or the end of the stream.
//
// Options:
//   --title T       the agent window's title (default: the agent's)
//   --chain HOST    a forwarding host (repeatable, in wire order)
//   --no-sender     send without the sender flag
//   --id N          the request id (default 1)
//   --timeout S     seconds to wait for an answer (default 10)
//   --half-close    raw: shut the writing side after sending
//   --list-after    raw: then send a list request on the same connection
//
// Output lines:
//   CONNECTED | NO-AGENT
//   FRAME code=0x40e flags=N len=N       every frame received
//   FAILURE                              the failure notice 0x428
//   ID n                                 the reply's id
//   STATUS n
//   COUNT n
//   KEY blob=HEX lifetime=N ssh1=N comment=TEXT
//   RESULT HEX
//   LOCKED                               an operation's reply with the id alone
//   MALFORMED                            a reply that does not decode
//   EOF | TIMEOUT                        how the wait ended
// Exit status: 0 when the awaited reply came (or, for raw and open, when
// sending worked), 1 otherwise, 2 for a usage error or no agent.
#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "agent/core/agentkey.h"
#include "agent/core/agentrequests.h"
#include "agent/res/agentstrings.h"
#include "platform/msgwindow.h"

namespace {

struct Options {
  std::string title;
  std::vector<std::string> chain;
  bool sender = true;
  int32_t id = 1;
  double timeout = 10;
  bool half_close = false;
  bool list_after = false;
};

int Usage() {
  std::fprintf(stderr,
               "usage: kv_agent_client [--title T] [--chain HOST]... [--no-sender] [--id N]\n"
               "       [--timeout S] [--half-close] [--list-after]\n"
               "       list | op NAME BLOB DATA | add BLOB COMMENT LIFETIME SSH1 PRIVATE |\n"
               "       delete all | delete BLOB NAME | open | raw BYTES...\n");
  return 2;
}

bool Bytes(const std::string& arg, std::string* out) {
  if (!arg.empty() && arg[0] == '@') {
    std::ifstream in(arg.substr(1), std::ios::binary);
    if (!in) return false;
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
  }
  if (arg.size() % 2) return false;
  out->clear();
  for (size_t i = 0; i < arg.size(); i += 2) {
    char pair[3] = {arg[i], arg[i + 1], 0};
    char* end;
    long v = std::strtol(pair, &end, 16);
    if (*end) return false;
    out->push_back(static_cast<char>(v));
  }
  return true;
}

std::string Hex(const void* data, size_t len) {
  static const char digits[] = "0123456789abcdef";
  const unsigned char* p = static_cast<const unsigned char*>(data);
  std::string out;
  for (size_t i = 0; i < len; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

double Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd p = {fd, POLLOUT, 0};
      poll(&p, 1, 1000);
      continue;
    }
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Prints the fields of one reply.
void PrintReply(const platform::MsgFrame& frame) {
  if (frame.code == kAgentFailureNotice) {
    std::printf("FAILURE\n");
    return;
  }
  AgentBuffer reply(frame.data);
  int32_t id, status;
  if (!reply.ReadIntField(&id)) {
    std::printf("MALFORMED\n");
    return;
  }
  std::printf("ID %d\n", id);
  if (frame.code == kAgentReplyPrivateKeyOp && reply.length() == 0) {
    std::printf("LOCKED\n");
    return;
  }
  if (!reply.ReadIntField(&status)) {
    std::printf("MALFORMED\n");
    return;
  }
  std::printf("STATUS %d\n", status);
  if (frame.code == kAgentReplyList) {
    int32_t count;
    if (!reply.ReadIntField(&count)) {
      std::printf("MALFORMED\n");
      return;
    }
    std::printf("COUNT %d\n", count);
    for (int32_t i = 0; i < count; ++i) {
      AgentKeyEntry entry;
      if (!ReadKeyEntry(reply, &entry)) {
        std::printf("MALFORMED\n");
        return;
      }
      std::printf("KEY blob=%s lifetime=%d ssh1=%d comment=%s\n",
                  Hex(entry.blob.data(), entry.blob.size()).c_str(), entry.lifetime, entry.ssh1,
                  entry.comment.c_str());
    }
  } else if (frame.code == kAgentReplyPrivateKeyOp && status == kAgentStatusOk) {
    std::string result;
    if (!reply.ReadBytesField(&result)) {
      std::printf("MALFORMED\n");
      return;
    }
    std::printf("RESULT %s\n", Hex(result.data(), result.size()).c_str());
  }
  if (reply.length() != 0) std::printf("MALFORMED\n");
}

constexpr uint32_t kUntilEnd = 0;            // read until the time is up or the stream ends
constexpr uint32_t kAnyFrame = 0xFFFFFFFFu;  // stop at the first frame

// Prints frames until one with code `stop` (or any, kAnyFrame) came, the
// stream ends or the time is up; true when the awaited frame came.
bool Await(int fd, uint32_t stop, double timeout) {
  platform::MsgFrameReader reader;
  double deadline = Now() + timeout;
  for (;;) {
    platform::MsgFrame frame;
    while (reader.Next(&frame) == platform::MsgFrameReader::kFrame) {
      std::printf("FRAME code=0x%x flags=%u len=%zu\n", frame.code, frame.flags, frame.data.size());
      PrintReply(frame);
      if (stop == kAnyFrame || (stop != kUntilEnd && frame.code == stop)) {
        std::fflush(stdout);
        return true;
      }
    }
    std::fflush(stdout);
    double left = deadline - Now();
    if (left <= 0) {
      std::printf("TIMEOUT\n");
      return false;
    }
    pollfd p = {fd, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left * 1000) + 1);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) continue;
    char buffer[65536];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      std::printf("EOF\n");
      return false;
    }
    reader.Feed(buffer, static_cast<size_t>(n));
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  options.title = LoadAgentString(57344);
  int i = 1;
  for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
    std::string opt = argv[i];
    bool has_value = i + 1 < argc;
    if (opt == "--title" && has_value) {
      options.title = argv[++i];
    } else if (opt == "--chain" && has_value) {
      options.chain.push_back(argv[++i]);
    } else if (opt == "--no-sender") {
      options.sender = false;
    } else if (opt == "--id" && has_value) {
      options.id = std::atoi(argv[++i]);
    } else if (opt == "--timeout" && has_value) {
      options.timeout = std::atof(argv[++i]);
    } else if (opt == "--half-close") {
      options.half_close = true;
    } else if (opt == "--list-after") {
      options.list_after = true;
    } else {
      return Usage();
    }
  }
  if (i >= argc) return Usage();
  std::string command = argv[i++];
  std::vector<std::string> args(argv + i, argv + argc);

  // The request's frame (or the raw bytes).
  uint32_t code = 0;
  AgentBuffer request;
  request.AppendIntField(options.id);
  WriteSourceChain(request, options.chain);
  std::string raw;
  if (command == "list" && args.empty()) {
    code = kAgentRequestList;
  } else if (command == "op" && args.size() == 3) {
    std::string blob, data;
    if (!Bytes(args[1], &blob) || !Bytes(args[2], &data)) return Usage();
    code = kAgentRequestPrivateKeyOp;
    request.AppendBytesField(args[0]);
    request.AppendBytesField(blob);
    request.AppendBytesField(data);
  } else if (command == "add" && args.size() == 5) {
    std::string blob, private_blob;
    if (!Bytes(args[0], &blob) || !Bytes(args[4], &private_blob)) return Usage();
    code = kAgentRequestAdd;
    AgentKeyEntry entry;
    entry.blob.assign(blob.begin(), blob.end());
    entry.comment = args[1];
    entry.lifetime = std::atoi(args[2].c_str());
    entry.ssh1 = std::atoi(args[3].c_str());
    WriteKeyEntry(request, entry);
    request.AppendBytesField(private_blob);
  } else if (command == "delete" && args.size() == 1 && args[0] == "all") {
    code = kAgentRequestDelete;
    request.AppendBytesField(std::string(kAgentDeleteAllTarget));
  } else if (command == "delete" && args.size() == 2) {
    std::string blob;
    if (!Bytes(args[0], &blob)) return Usage();
    code = kAgentRequestDelete;
    request.AppendBytesField(blob);
    request.AppendBytesField(args[1]);
  } else if (command == "open" && args.empty()) {
    code = kAgentRequestOpenWindow;
    request.Clear();
    options.sender = false;
  } else if (command == "raw" && !args.empty()) {
    for (const std::string& arg : args) {
      std::string bytes;
      if (!Bytes(arg, &bytes)) return Usage();
      raw += bytes;
    }
  } else {
    return Usage();
  }

  int fd = platform::MessageWindowConnect(options.title);
  if (fd < 0) {
    std::printf("NO-AGENT\n");
    return 2;
  }
  std::printf("CONNECTED\n");
  std::fflush(stdout);
  const uint32_t flags = options.sender ? platform::kMsgFrameHasSender : 0;
  int rc;
  if (command == "raw") {
    if (!WriteAll(fd, raw)) {
      std::printf("EOF\n");
      close(fd);
      return 1;
    }
    if (options.list_after) {
      AgentBuffer list;
      list.AppendIntField(options.id);
      WriteSourceChain(list, options.chain);
      WriteAll(fd, platform::EncodeMsgFrame(kAgentRequestList, platform::kMsgFrameHasSender,
                                            list.ToString()));
    }
    if (options.half_close) shutdown(fd, SHUT_WR);
    // raw reads everything until the time is up or the stream ends; with
    // --list-after it stops at the list's reply.
    bool listed = Await(fd, options.list_after ? kAgentReplyList : kUntilEnd, options.timeout);
    rc = listed || !options.list_after ? 0 : 1;
  } else if (!WriteAll(fd, platform::EncodeMsgFrame(code, flags, request.ToString()))) {
    std::printf("EOF\n");
    rc = 1;
  } else if (!options.sender) {
    // Nothing comes back to a request without the sender flag; wait a
    // little only when asked to, to show that.
    rc = 0;
    if (options.timeout > 0 && command != "open") Await(fd, kUntilEnd, options.timeout);
  } else {
    rc = Await(fd, kAnyFrame, options.timeout) ? 0 : 1;
  }
  std::fflush(stdout);
  close(fd);
  return rc;
}
