// Fuzz target for the FTP control-line filter.  Every line is read on its
// own; then the whole input runs through one of the two filters in chunks,
// as the filter stream would feed it.  The first byte picks the filter,
// the chunk size and how data tunnels answer.  Every answer must lie within
// the unjudged bytes, and what passes must be the input with at most the
// PORT and 227 lines rewritten to 127.0.0.1.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "client/session/sshftpfilter.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/util/sshbuffer.h"

namespace {

struct Driver {
  bool sync_answers = false;
  bool refuse = false;
  SshConnGlobalReplyProc result = nullptr;
  void* result_context = nullptr;
  int answer = 0;  // the filter's last answer
  bool answered = false;
};
Driver* g_driver = nullptr;

bool StartLocal(SshCommon, const char*, const char* port, const char*, const char*, const char*,
                SshCommonTrafficCallback, void*) {
  return !g_driver->refuse || atoi(port) % 7 == 0;
}

void StartRemote(SshCommon, const char*, const char* port, const char*, const char*, const char*,
                 SshConnGlobalReplyProc result, void* result_context, SshCommonTrafficCallback,
                 void*) {
  bool ok = !g_driver->refuse || atoi(port) % 7 == 0;
  if (g_driver->sync_answers) {
    result(ok, nullptr, 0, result_context);
    return;
  }
  g_driver->result = result;
  g_driver->result_context = result_context;
}

void Completion(int result, void* context) {
  Driver* d = static_cast<Driver*>(context);
  d->answer = result;
  d->answered = true;
}

bool PassedLineIsSound(const std::string& line) {
  return line.compare(0, 15, "PORT 127,0,0,1,") == 0 ||
         line.compare(0, 37, "227 Entering Passive Mode (127,0,0,1,") == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  data++;
  size--;

  // Line by line.
  for (size_t start = 0; start < size;) {
    size_t end = start;
    while (end < size && data[end] != '\n') end++;
    size_t len = end < size ? end - start + 1 : end - start;
    char host[32];
    int port = 0;
    SshFtpLineKind kind = ssh_ftp_filter_parse_line(data + start, len, host, &port);
    if ((kind == SSH_FTP_LINE_PORT || kind == SSH_FTP_LINE_PASSIVE) && (port < 1 || port > 65535))
      abort();
    start += len;
  }

  // The stream as a filter sees it.
  Driver driver;
  driver.sync_answers = (mode & 2) != 0;
  driver.refuse = (mode & 4) != 0;
  g_driver = &driver;
  const bool local = (mode & 1) != 0;
  const size_t chunk = 1 + (mode >> 3);
  const SshFtpForwarder forwarder = {StartLocal, StartRemote};
  FtpFilterState* f = static_cast<FtpFilterState*>(ssh_xcalloc(1, sizeof(FtpFilterState)));
  f->forwarder = forwarder;
  f->bufferSize = SSH_FTP_FILTER_BUFFER_SIZE;
  SshBuffer buf = ssh_buffer_allocate();
  const std::string input(reinterpret_cast<const char*>(data), size);
  size_t in_pos = 0;  // input bytes accounted for by what passed
  size_t fed = 0;
  int eof = 0;
  for (int rounds = 0; rounds < 100000; rounds++) {
    if (ssh_buffer_len(buf) == 0) {
      if (fed == size && eof) break;
      if (fed == size) {
        eof = 1;
      } else {
        size_t n = size - fed < chunk ? size - fed : chunk;
        ssh_buffer_append(buf, data + fed, n);
        fed += n;
      }
    }
    driver.answered = false;
    (local ? ssh_ftp_filter_via_local_forward : ssh_ftp_filter_via_remote_forward)(
        buf, 0, eof, Completion, &driver, f);
    // Answer outstanding data-tunnel requests until the filter answers.
    while (!driver.answered && driver.result != nullptr) {
      SshConnGlobalReplyProc r = driver.result;
      driver.result = nullptr;
      r(!driver.refuse || (rounds & 1), nullptr, 0, driver.result_context);
    }
    if (!driver.answered) abort();
    if (driver.answer > 0) {
      if (static_cast<size_t>(driver.answer) > ssh_buffer_len(buf)) abort();
      std::string passed(reinterpret_cast<char*>(ssh_buffer_ptr(buf)), driver.answer);
      if (input.compare(in_pos, passed.size(), passed) == 0) {
        in_pos += passed.size();
      } else {
        // A rewritten line: a sound replacement standing for one whole
        // PORT or 227 line of the input.
        size_t crlf = input.find("\r\n", in_pos);
        if (!PassedLineIsSound(passed) || crlf == std::string::npos) abort();
        std::string original = input.substr(in_pos, crlf + 2 - in_pos);
        char host[32];
        int port = 0;
        SshFtpLineKind kind = ssh_ftp_filter_parse_line(
            reinterpret_cast<const unsigned char*>(original.data()), original.size(), host, &port);
        if (kind != SSH_FTP_LINE_PORT && kind != SSH_FTP_LINE_PASSIVE) abort();
        in_pos += original.size();
      }
      ssh_buffer_consume(buf, driver.answer);
    } else if (eof) {
      ssh_buffer_clear(buf);
    } else if (fed == size) {
      eof = 1;
    } else {
      size_t n = size - fed < chunk ? size - fed : chunk;
      ssh_buffer_append(buf, data + fed, n);
      fed += n;
    }
  }
  ssh_ftp_filter_destroy(f);
  ssh_xfree(f);
  ssh_buffer_free(buf);
  g_driver = nullptr;
  return 0;
}
