// The agent's request protocol: fields, source chain, key entries and the
// request handlers.
#include "agent/core/agentrequests.h"

#include <string.h>

#include <algorithm>

#include "agent/core/agentkey.h"
#include "agent/core/agentsettings.h"
#include "agent/core/keystore.h"
#include "agent/res/agentstrings.h"
#include "platform/byteorder.h"
#include "qsh32/core/sshwipe.h"

// Answers client requests: Dispatch takes a code and a byte string, picks a handler and returns a
// reply code with bytes. AgentBuffer reads requests front to back as fields of a kind word, a
// length word and the content, with little-endian integers, and replies are built from the same
// fields after the echoed request id. A handler returns false only for a request it cannot accept
// as well formed, while refusals and failed operations travel inside a normal reply. Prompts may
// let other requests change the shared key store, so state needed across them is copied or looked
// up again.
const char kAgentDeleteAllTarget[] = "*all*";

AgentBuffer::~AgentBuffer() { Clear(); }

void AgentBuffer::Append(const void* bytes, size_t n) {
  // Also lets a caller pass a null pointer with a length of 0, as an empty vector may give.
  if (n == 0) return;
  const unsigned char* p = static_cast<const unsigned char*>(bytes);
  if (bytes_.size() + n > bytes_.capacity()) {
    // Grow by hand so that no copy of the old bytes is freed unwiped.
    std::vector<unsigned char> grown;
    // Doubling keeps many small appends cheap: with capacity 16, 14 bytes held and 4 to add, room
    // for max(18, 32) = 32 is reserved.
    grown.reserve(std::max(bytes_.size() + n, 2 * bytes_.capacity()));
    // Bytes already read are copied too, so start_ and any mark taken earlier still point at the
    // same place.
    grown.assign(bytes_.begin(), bytes_.end());
    ssh_wipe_vector(&bytes_);
    bytes_.swap(grown);
  }
  // There is room by now, so the insert does not reallocate and leaves no stray copy.
  bytes_.insert(bytes_.end(), p, p + n);
}

// A result of -1 can mean too few bytes or a stored FF FF FF FF, so callers test length() first.
// Nothing is consumed when bytes are short.
int32_t AgentBuffer::PopInt() {
  if (length() < 4) return -1;
  uint32_t v = platform::GetLe32(data());
  start_ += 4;
  return static_cast<int32_t>(v);
}

bool AgentBuffer::PopBytes(int32_t n, std::string* out) {
  // The sign is tested before the cast, which would turn -1 into a huge size. A length of 0 is
  // refused as well, so a caller that permits empty content must handle it itself.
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

bool AgentBuffer::ReadIntField(int32_t* value) {
  // Kind, length and value take 4 bytes each. Testing for all 12 at once means that a failure
  // consumes nothing.
  if (length() < 12) return false;
  PopInt();  // kind, not checked
  PopInt();  // length, always 4
  int32_t v = PopInt();
  if (value) *value = v;
  return true;
}

bool AgentBuffer::ReadBytesField(std::string* out) {
  // The kind and length words are gone before the length proves bad. With a length of 10 and only
  // 6 bytes behind it, the position returns to the kind word.
  size_t mark = start_;
  if (length() < 8) return false;
  PopInt();  // kind, not checked
  if (!PopBytes(PopInt(), out)) {
    start_ = mark;
    return false;
  }
  return true;
}

static void AppendWord(AgentBuffer& out, uint32_t v) {
  unsigned char b[4];
  platform::PutLe32(b, v);
  out.Append(b, sizeof b);
}

void AgentBuffer::AppendIntField(int32_t value) {
  AppendWord(*this, kAgentFieldInt);
  AppendWord(*this, 4);
  AppendWord(*this, static_cast<uint32_t>(value));
}

// Content of 0 bytes is written as a bare header, which ReadBytesField refuses to read back.
void AgentBuffer::AppendBytesField(const void* data, size_t n) {
  AppendWord(*this, kAgentFieldBytes);
  AppendWord(*this, static_cast<uint32_t>(n));
  Append(data, n);
}

// Without a NUL, find gives npos and substr keeps the whole text.
std::string AgentFieldText(const std::string& bytes) { return bytes.substr(0, bytes.find('\0')); }

bool ReadSourceChain(AgentBuffer& request, AgentSourceChain* chain) {
  int32_t count;
  if (!request.ReadIntField(&count) || count < 0) return false;
  // The hosts follow this first entry in the order sent, so the chain is never empty: its last
  // element is the last host named, or "local client" for a count of 0.
  AgentSourceChain hosts{"local client"};
  // The count is not used to reserve memory, so an exaggerated one just fails at the first field
  // that is not there.
  for (int32_t i = 0; i < count; ++i) {
    std::string host;
    if (!request.ReadBytesField(&host)) return false;
    hosts.push_back(AgentFieldText(host));
  }
  if (chain) chain->swap(hosts);
  return true;
}

// Writes the hosts exactly as given. A chain from ReadSourceChain passed on whole would be read
// back with a second "local client" in front.
void WriteSourceChain(AgentBuffer& out, const std::vector<std::string>& hosts) {
  out.AppendIntField(static_cast<int32_t>(hosts.size()));
  for (const std::string& host : hosts) out.AppendBytesField(host);
}

// The fields gather in a local entry, so the caller's entry changes only when all of them were
// read. After a failure the request may stand partway through the entry.
bool ReadKeyEntry(AgentBuffer& request, AgentKeyEntry* entry) {
  AgentKeyEntry read;
  std::string blob, comment;
  if (!request.ReadIntField(&read.kind) || read.kind != 1) return false;
  if (!request.ReadBytesField(&blob)) return false;
  // The comment may be absent: a byte field of length 0.
  if (request.length() < 8) return false;
  AgentBuffer::Mark mark = request.GetMark();
  request.PopInt();  // kind, not checked
  int32_t n = request.PopInt();
  // A length of 0 skips the pop and leaves the comment empty. A negative one goes to PopBytes,
  // which refuses it.
  if (n != 0 && !request.PopBytes(n, &comment)) {
    request.Restore(mark);
    return false;
  }
  if (!request.ReadIntField(&read.lifetime)) return false;
  if (!request.ReadIntField(&read.ssh1) || read.ssh1 == -1) return false;
  read.comment = AgentFieldText(comment);
  read.blob.assign(blob.begin(), blob.end());
  *entry = std::move(read);
  return true;
}

void WriteKeyEntry(AgentBuffer& out, const AgentKeyEntry& entry) {
  if (entry.kind != 1) return;
  out.AppendIntField(1);
  out.AppendBytesField(entry.blob.data(), entry.blob.size());
  out.AppendBytesField(entry.comment);
  out.AppendIntField(entry.lifetime);
  out.AppendIntField(entry.ssh1);
}

// ---------------------------------------------------------------------------
// The handlers

namespace {

bool SameBlob(const CAgentKey& key, const std::string& blob) {
  const std::vector<unsigned char>& stored = key.GetBlob();
  // The sizes must be compared first, because std::equal reads as many bytes from the second range
  // as the first one has.
  return stored.size() == blob.size() &&
         std::equal(stored.begin(), stored.end(),
                    reinterpret_cast<const unsigned char*>(blob.data()));
}

// The stored key with this blob that has not expired, or null.
const CAgentKey* FindLiveKey(const CKeyStore& store, const std::string& blob) {
  for (size_t i = 0; i < store.Count(); ++i) {
    const CAgentKey* key = store.KeyAt(i);
    // An expired match does not end the search, since another stored key may carry the same blob
    // and still be live.
    if (key && SameBlob(*key, blob) && !key->IsExpired()) return key;
  }
  return nullptr;
}

// The key with index n if it is still stored with this blob and has not
// expired (a request served inside a prompt may have deleted it), or null.
const CAgentKey* FindAgain(const CKeyStore& store, int n, const std::string& blob) {
  const CAgentKey* key = store.FindByIndex(n);
  // Comparing the blob as well keeps a different key that now has this index from passing.
  return key && SameBlob(*key, blob) && !key->IsExpired() ? key : nullptr;
}

}  // namespace

CAgentRequests::CAgentRequests(AgentServices& services, CKeyStore& store)
    : services_(services), store_(store) {}

AgentResponse CAgentRequests::Dispatch(uint32_t code, const std::string& data) {
  AgentResponse response;
  // The pointer lets the id handling and the failure notice below be written once for the four
  // codes that have a handler.
  bool (CAgentRequests::*handler)(AgentBuffer&, AgentBuffer&) = nullptr;
  uint32_t reply_code = 0;
  switch (code) {
    case kAgentRequestList:
      handler = &CAgentRequests::HandleListKeys;
      reply_code = kAgentReplyList;
      break;
    case kAgentRequestPrivateKeyOp:
      handler = &CAgentRequests::HandlePrivateKeyOp;
      reply_code = kAgentReplyPrivateKeyOp;
      break;
    case kAgentRequestAdd:
      handler = &CAgentRequests::HandleAddKey;
      reply_code = kAgentRequestAdd;
      break;
    case kAgentRequestDelete:
      handler = &CAgentRequests::HandleDeleteKeys;
      reply_code = kAgentRequestDelete;
      break;
    // Returns before any parsing, so this request needs no id and its data is not looked at.
    case kAgentRequestOpenWindow: response.kind = AgentResponse::kOpenWindow; return response;
    default: return response;  // ignored
  }
  AgentBuffer request(data);
  AgentBuffer reply;
  int32_t id;
  response.kind = AgentResponse::kReply;
  if (!request.ReadIntField(&id)) {
    response.code = kAgentFailureNotice;
    return response;
  }
  reply.AppendIntField(id);
  // Whatever the handler had already appended is dropped with the reply; the notice carries only
  // its code.
  if (!(this->*handler)(request, reply)) {
    response.code = kAgentFailureNotice;
    return response;
  }
  response.code = reply_code;
  response.data = reply.ToString();
  return response;
}

bool CAgentRequests::HandleListKeys(AgentBuffer& request, AgentBuffer& reply) {
  AgentSourceChain chain;
  if (!ReadSourceChain(request, &chain)) return false;
  // Bytes left after the chain make a list request malformed.
  if (request.length() != 0) return false;
  reply.AppendIntField(kAgentStatusOk);
  // Expired keys are counted and listed as well; ToWireEntry gives them a lifetime of 0.
  reply.AppendIntField(static_cast<int32_t>(store_.Count()));
  for (size_t i = 0; i < store_.Count(); ++i) {
    const CAgentKey* key = store_.KeyAt(i);
    if (key) WriteKeyEntry(reply, key->ToWireEntry());
  }
  services_.LogEvent(kAgentLogList, LoadAgentString(147), &chain);
  return true;
}

bool CAgentRequests::HandlePrivateKeyOp(AgentBuffer& request, AgentBuffer& reply) {
  AgentSourceChain chain;
  std::string operation_bytes, blob, data;
  if (!ReadSourceChain(request, &chain) || !request.ReadBytesField(&operation_bytes) ||
      !request.ReadBytesField(&blob) || !request.ReadBytesField(&data)) {
    return false;
  }
  const std::string operation = AgentFieldText(operation_bytes);
  const CAgentKey* found = FindLiveKey(store_, blob);
  if (!found) {
    services_.LogEvent(kAgentLogError, LoadAgentString(151), &chain);
    reply.AppendIntField(kAgentStatusKeyUnknown);
    return true;
  }
  // Copies: the prompts below run the event loop, which may delete the key.
  const int index = found->GetIndex();
  CAgentKey key;
  // From here on only the copy, the index and the blob may be used, since found can point at a
  // deleted key once a prompt has run.
  key.CopyFrom(*found);

  if (!services_.RequestUnlock(FormatAgentString(156, {operation, key.GetName()}), true)) {
    services_.LogEvent(kAgentLogError, FormatAgentString(148, {operation}), &chain);
    return true;  // the reply holds the id alone
  }
  std::unique_ptr<CAgentPrivateKey> stored;
  // Fetched only after the unlock request has succeeded, and still tested for null before use.
  const std::string* held = store_.GetPassphrase();
  if (!FindAgain(store_, index, blob)) {
    services_.LogEvent(kAgentLogError, LoadAgentString(151), &chain);
    reply.AppendIntField(kAgentStatusKeyUnknown);
    return true;
  }
  if (!held || !store_.ReadPrivateKey(index, &stored) || !stored) {
    services_.LogEvent(kAgentLogError, FormatAgentString(150, {key.GetName()}), &chain);
    reply.AppendIntField(kAgentStatusKeyUnknown);
    return true;
  }
  services_.LogEvent(kAgentLogOperation, FormatAgentString(149, {operation, key.GetName()}),
                     &chain);

  // The private half and the passphrase are this request's own, tied to
  // the copy of the key, so a confirmation may outlive the stored ones.
  CAgentPrivateKey private_key(&key);
  private_key.SetBlob(stored->GetBlob().data(), stored->GetBlob().size());
  stored.reset();
  std::string passphrase = *held;
  std::vector<unsigned char> result;
  // The confirmation names the last host of the chain, or "local client" when the request listed
  // none.
  bool done = private_key.PerformPrivateKeyOp(services_, operation, chain.back(), passphrase,
                                              reinterpret_cast<const unsigned char*>(data.data()),
                                              data.size(), &result);
  // Wiped ahead of the branches below, so that no return path can skip it.
  ssh_wipe_string(&passphrase);
  ssh_wipe_string(&data);

  // Checked even when the operation succeeded: a result made with a key that has since gone is
  // wiped and not sent.
  if (!FindAgain(store_, index, blob)) {
    // Deleted (or expired) while the confirmation was open.
    ssh_wipe_vector(&result);
    services_.LogEvent(kAgentLogError, LoadAgentString(151), &chain);
    reply.AppendIntField(kAgentStatusKeyUnknown);
    return true;
  }
  if (done) {
    reply.AppendIntField(kAgentStatusOk);
    reply.AppendBytesField(result.data(), result.size());
  } else {
    reply.AppendIntField(kAgentStatusOpFailed);
    services_.LogEvent(kAgentLogContinuation, LoadAgentString(144));
  }
  // The reply holds its own copy of the result, so this one can go.
  ssh_wipe_vector(&result);
  return true;
}

bool CAgentRequests::HandleAddKey(AgentBuffer& request, AgentBuffer& reply) {
  AgentSourceChain chain;
  AgentKeyEntry entry;
  std::string private_blob;
  // The short circuit keeps the order of the wire: chain, key entry, private blob.
  if (!ReadSourceChain(request, &chain) || !ReadKeyEntry(request, &entry) ||
      !request.ReadBytesField(&private_blob)) {
    ssh_wipe_string(&private_blob);
    return false;
  }
  // AddKey turns every outcome into a status, so a refused key still makes a normal reply.
  reply.AppendIntField(AddKey(chain, entry, &private_blob));
  ssh_wipe_string(&private_blob);
  return true;
}

int32_t CAgentRequests::AddKey(const AgentSourceChain& chain, const AgentKeyEntry& entry,
                               std::string* private_blob) {
  // Tested before the unlock request, so a client cannot raise a prompt while adding is switched
  // off.
  if (!services_.Settings().GetBool(kSetAllowAgentADD)) {
    services_.LogEvent(kAgentLogInfo, LoadAgentString(216), &chain);
    return kAgentStatusNotDone;
  }
  if (!services_.RequestUnlock(FormatAgentString(158, {entry.comment}), true)) {
    services_.LogEvent(kAgentLogError, LoadAgentString(145), &chain);
    return kAgentStatusNotDone;
  }
  CAgentKey key;
  key.FromWireEntry(entry);
  CAgentPrivateKey private_key(&key);
  private_key.SetBlob(reinterpret_cast<const unsigned char*>(private_blob->data()),
                      private_blob->size());
  const std::string* held = store_.GetPassphrase();
  // The blob arrives under the empty passphrase and is put under the store's one before AddKeyPair
  // sees it. A blob that does not import ends here, with the store untouched.
  if (!held || !private_key.Reencrypt("", *held)) {
    services_.LogEvent(kAgentLogContinuation, LoadAgentString(212));
    return kAgentStatusNotDone;
  }
  // Logged before the store is tried, so that a failure can follow as a continuation line.
  services_.LogEvent(kAgentLogAdd, FormatAgentString(146, {key.GetName()}), &chain);
  if (store_.AddKeyPair(private_key, key) < 0) {
    services_.LogEvent(kAgentLogContinuation, LoadAgentString(144));
    return kAgentStatusNotDone;
  }
  services_.NotifyStoreChanged(kAgentStoreAdded);
  return kAgentStatusOk;
}

bool CAgentRequests::HandleDeleteKeys(AgentBuffer& request, AgentBuffer& reply) {
  AgentSourceChain chain;
  if (!ReadSourceChain(request, &chain)) return false;
  // Answered before the target is read, so with deleting switched off even a request without a
  // target gets a status and not a failure notice.
  if (!services_.Settings().GetBool(kSetAllowAgentREMOVE)) {
    services_.LogEvent(kAgentLogInfo, LoadAgentString(217), &chain);
    reply.AppendIntField(kAgentStatusNotDone);
    return true;
  }
  std::string target;
  if (!request.ReadBytesField(&target)) return false;
  // The target is either this text or a public key blob. Only the comparison cuts it at a NUL;
  // DeleteOne gets all the bytes, because a blob may contain zeros.
  if (AgentFieldText(target) == kAgentDeleteAllTarget) {
    reply.AppendIntField(DeleteAll(chain));
    return true;
  }
  std::string name_bytes;
  if (!request.ReadBytesField(&name_bytes)) return false;
  reply.AppendIntField(DeleteOne(chain, target, AgentFieldText(name_bytes)));
  return true;
}

int32_t CAgentRequests::DeleteAll(const AgentSourceChain& chain) {
  if (!services_.RequestUnlock(LoadAgentString(160), true)) {
    services_.LogEvent(kAgentLogError, LoadAgentString(141), &chain);
    return kAgentStatusNotDone;
  }
  services_.LogEvent(kAgentLogDelete, LoadAgentString(142), &chain);
  // The count shows partial success: if 3 keys become 1 and the store reports failure, the change
  // is announced but the client still gets kAgentStatusNotDone.
  const size_t before = store_.Count();
  const bool deleted = store_.DeleteAllKeyPairs();
  // Keys that did go are announced even when others could not be deleted.
  if (deleted || store_.Count() != before) services_.NotifyStoreChanged(kAgentStoreDeleted);
  if (!deleted) {
    services_.LogEvent(kAgentLogContinuation, LoadAgentString(144));
    return kAgentStatusNotDone;
  }
  return kAgentStatusOk;
}

int32_t CAgentRequests::DeleteOne(const AgentSourceChain& chain, const std::string& blob,
                                  const std::string& name) {
  // Nothing has been looked up yet, so the prompt shows the name the client sent, whether or not
  // such a key is stored.
  if (!services_.RequestUnlock(FormatAgentString(159, {name}), true)) {
    services_.LogEvent(kAgentLogError, LoadAgentString(141), &chain);
    return kAgentStatusNotDone;
  }
  services_.LogEvent(kAgentLogDelete, FormatAgentString(143, {name}), &chain);
  // Indexes are collected first because a deletion inside the walk could change the count and the
  // positions it relies on. The walk comes after the prompt, so it sees the store as it is then.
  std::vector<int> matches;
  for (size_t i = 0; i < store_.Count(); ++i) {
    const CAgentKey* key = store_.KeyAt(i);
    // Blob and name must both match, so the same key stored under another name stays. Expired keys
    // can be deleted too.
    if (key && SameBlob(*key, blob) && key->GetName() == name) matches.push_back(key->GetIndex());
  }
  bool any = false;
  for (int index : matches) {
    if (store_.DeleteKeyPair(index)) {
      any = true;
      services_.NotifyStoreChanged(kAgentStoreDeleted);
    }
  }
  // One deletion is enough for success: with two matches of which one fails, the client gets
  // kAgentStatusOk and one change is announced.
  if (!any) {
    services_.LogEvent(kAgentLogContinuation, LoadAgentString(144));
    return kAgentStatusNotDone;
  }
  return kAgentStatusOk;
}
