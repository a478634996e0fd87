// The agent's request protocol: fields, source chain, key entries and the
// request handlers.
#include "agent/core/agentrequests.h"

#include <string.h>

#include <algorithm>

#include "qsh32/core/sshwipe.h"

const char kAgentDeleteAllTarget[] = "*all*";

AgentBuffer::~AgentBuffer() { Clear(); }

void AgentBuffer::Append(const void* bytes, size_t n) {
  if (n == 0) return;
  const unsigned char* p = static_cast<const unsigned char*>(bytes);
  if (bytes_.size() + n > bytes_.capacity()) {
    // Grow by hand so that no copy of the old bytes is freed unwiped.
    std::vector<unsigned char> grown;
    grown.reserve(std::max(bytes_.size() + n, 2 * bytes_.capacity()));
    grown.assign(bytes_.begin(), bytes_.end());
    ssh_wipe_vector(&bytes_);
    bytes_.swap(grown);
  }
  bytes_.insert(bytes_.end(), p, p + n);
}

int32_t AgentBuffer::PopInt() {
  if (length() < 4) return -1;
  const unsigned char* p = data();
  uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  start_ += 4;
  return static_cast<int32_t>(v);
}

bool AgentBuffer::PopBytes(int32_t n, std::string* out) {
  if (n <= 0 || static_cast<size_t>(n) > length()) return false;
  if (out) out->assign(reinterpret_cast<const char*>(data()), static_cast<size_t>(n));
  start_ += static_cast<size_t>(n);
  return true;
}

void AgentBuffer::Clear() {
  ssh_wipe_vector(&bytes_);
  start_ = 0;
}

std::string AgentBuffer::ToString() const {
  return std::string(reinterpret_cast<const char*>(data()), length());
}

CAgentRequests::CAgentRequests(AgentServices& services, CKeyStore& store)
    : services_(services), store_(store) {}
