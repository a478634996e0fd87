// The agent's request protocol: the field encoding of requests and replies,
// the source chain, key entries on the wire, and the four request handlers
// (list, private-key operation, add, delete) with the dispatch that turns
// one received record into the frame the request window sends back.
//
// Field encoding.  A request or reply is a sequence of fields: a
// little-endian 32-bit kind (0 integer, 1 bytes), a little-endian 32-bit
// length, then that many bytes; an integer field has length 4 and a
// little-endian signed 32-bit value.  Every request with data starts with
// an integer field, the request id; every reply starts with the same field.
//
//   AgentBuffer request(frame.data);
//   AgentBuffer reply;
//   int32_t id;
//   if (!request.ReadIntField(&id)) ... undecodable ...
//   reply.AppendIntField(id);
//   requests.HandleListKeys(request, reply);   // false: undecodable
//
// All reading goes through AgentBuffer: every pop checks what is left, and
// a field that cannot be read fails the request cleanly (the caller answers
// with the failure notice 0x428 and nothing has changed).
//
// The handlers run on the event loop's thread.  A handler that prompts
// (unlock, confirmation) lets the loop serve further requests inside the
// prompt, and such a request may delete keys; the handlers therefore never
// keep a key of the store across a prompt, but look it up again after it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "agent/core/agentservices.h"

class CKeyStore;
struct AgentKeyEntry;

// Message codes of the request window.
constexpr uint32_t kAgentRequestList = 0x40D;
constexpr uint32_t kAgentReplyList = 0x40E;
constexpr uint32_t kAgentRequestPrivateKeyOp = 0x411;
constexpr uint32_t kAgentReplyPrivateKeyOp = 0x412;
constexpr uint32_t kAgentRequestAdd = 0x414;  // the reply has the same code
constexpr uint32_t kAgentRequestDelete = 0x415;
constexpr uint32_t kAgentRequestOpenWindow = 0x416;
constexpr uint32_t kAgentFailureNotice = 0x428;

// Field kinds.
constexpr uint32_t kAgentFieldInt = 0;
constexpr uint32_t kAgentFieldBytes = 1;

// Statuses of the replies.
constexpr int32_t kAgentStatusOk = 0;
constexpr int32_t kAgentStatusNotDone = 1;     // add, delete
constexpr int32_t kAgentStatusOpFailed = 3;    // operation failed or denied
constexpr int32_t kAgentStatusKeyUnknown = 4;  // key unknown or private half unreadable

// The delete target that names every key pair.
extern const char kAgentDeleteAllTarget[];  // "*all*"

// The growable byte buffer of one request or reply, read from the front.
// Its bytes are wiped when it is cleared or destroyed (an add request
// carries a private key).
class AgentBuffer {
 public:
  AgentBuffer() = default;
  AgentBuffer(const void* data, size_t n) { Append(data, n); }
  explicit AgentBuffer(const std::string& data) : AgentBuffer(data.data(), data.size()) {}
  ~AgentBuffer();
  AgentBuffer(const AgentBuffer&) = delete;
  AgentBuffer& operator=(const AgentBuffer&) = delete;

  // Appends n bytes (nothing when n is 0).
  void Append(const void* bytes, size_t n);
  // Removes the first 4 bytes and returns them as a little-endian signed
  // 32-bit value; -1, with the buffer left as it is, when fewer remain.
  int32_t PopInt();
  // Removes the first n bytes into *out; false, with the buffer left as it
  // is, when n is 0 or less or larger than what remains.
  bool PopBytes(int32_t n, std::string* out);
  // Releases (wipes) the data.
  void Clear();

  // Fields.  Reading skips the kind word without checking it; an integer
  // field also skips its length word.  ReadIntField fails when fewer than
  // 12 bytes remain; ReadBytesField when the length is 0 or less or more
  // than remains.  A failed read leaves the buffer as it was.
  bool ReadIntField(int32_t* value);
  bool ReadBytesField(std::string* out);
  void AppendIntField(int32_t value);
  void AppendBytesField(const void* data, size_t n);
  void AppendBytesField(const std::string& data) { AppendBytesField(data.data(), data.size()); }

  // The bytes not yet read.
  const unsigned char* data() const { return bytes_.data() + start_; }
  // A reading position, to go back to after a failed multi-part read.
  typedef size_t Mark;
  Mark GetMark() const { return start_; }
  void Restore(Mark mark) { start_ = mark; }
  size_t length() const { return bytes_.size() - start_; }
  std::string ToString() const;

 private:
  std::vector<unsigned char> bytes_;
  size_t start_ = 0;
};

// A text field's text: its bytes up to the first NUL.
std::string AgentFieldText(const std::string& bytes);

// The source chain: skips the kind and length words, reads the count
// (negative, or no data: false), then count byte fields.  *chain becomes
// {"local client", names in wire order}.
bool ReadSourceChain(AgentBuffer& request, AgentSourceChain* chain);
// Appends a chain of forwarding hosts (without "local client"): the count
// field, then one byte field per host.  For clients and tests.
void WriteSourceChain(AgentBuffer& out, const std::vector<std::string>& hosts);

// A key entry: integer kind (must be 1), bytes blob, bytes comment (length
// 0 allowed: no comment), integer lifetime (-1 never), integer SSH1 flag
// (-1 fails).  False when undecodable.
bool ReadKeyEntry(AgentBuffer& request, AgentKeyEntry* entry);
// Appends an entry of kind 1 (others append nothing).
void WriteKeyEntry(AgentBuffer& out, const AgentKeyEntry& entry);

// What the request window does with one received record.
struct AgentResponse {
  enum Kind {
    kNothing,     // ignored code, or nothing to send
    kReply,       // send {code, data} to the requester
    kOpenWindow,  // open or raise the main window; nothing is sent
  };
  Kind kind = kNothing;
  uint32_t code = 0;
  std::string data;
};

// The four handlers over the store, and the dispatch of one record.
class CAgentRequests {
 public:
  CAgentRequests(AgentServices& services, CKeyStore& store);

  // Serves one record {code, data} of a sender that may be answered:
  // 0x40D, 0x411, 0x414, 0x415 give their reply or the failure notice
  // 0x428 (empty data), 0x416 kOpenWindow, every other code kNothing.
  AgentResponse Dispatch(uint32_t code, const std::string& data);

  // Each gets the request positioned after the id and the reply holding
  // the id field; reads the source chain itself; appends its result
  // fields.  False only when the request cannot be decoded (nothing has
  // changed then); the outcome is otherwise in the reply's status.
  bool HandleListKeys(AgentBuffer& request, AgentBuffer& reply);
  bool HandlePrivateKeyOp(AgentBuffer& request, AgentBuffer& reply);
  bool HandleAddKey(AgentBuffer& request, AgentBuffer& reply);
  bool HandleDeleteKeys(AgentBuffer& request, AgentBuffer& reply);

 private:
  // The parts after decoding; each returns the reply's status.
  int32_t AddKey(const AgentSourceChain& chain, const AgentKeyEntry& entry,
                 std::string* private_blob);
  int32_t DeleteAll(const AgentSourceChain& chain);
  int32_t DeleteOne(const AgentSourceChain& chain, const std::string& blob,
                    const std::string& name);

  AgentServices& services_;
  CKeyStore& store_;
};
