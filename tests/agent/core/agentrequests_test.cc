// The agent's request protocol over a real key store in a private registry:
// the field reader, the undecodable requests, the handlers' statuses and
// log entries, and keys that go away or expire while a request is served.
#include "agent/core/agentrequests.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

#include "agent/core/agentkey.h"
#include "agent/core/agentsettings.h"
#include "tests/agent/core/request_test_support.h"

namespace {

using namespace agenttest;

// Sends framed requests to the agent's dispatcher and then checks the reply, the keys left in the
// store, and what the services recorded. The plain buffer tests come first because the later
// requests are built from the fields they pin down. Store, settings and services live as long as
// one test, so the rows of a table share them: a row starts from what the row before it left, and
// their order matters where keys are added or removed. Hooks on the services run code in the
// middle of a request, which is how a key can vanish while it is being asked for.
class RequestsTest : public RequestsFixture {};

// ---------------------------------------------------------------------------
// The field reader

TEST(AgentBufferTest, ShortReadsFailAndLeaveTheBufferAsItWas) {
  // Three bytes are one short of an int. PopInt reports that with -1, which is also a legal value,
  // so the unchanged length is what tells the two apart. ReadIntField has a separate result for it
  // and leaves its output alone, here the 5.
  const unsigned char three[] = {1, 2, 3};
  AgentBuffer b(three, sizeof three);
  EXPECT_EQ(b.PopInt(), -1);
  EXPECT_EQ(b.length(), 3u);
  int32_t value = 5;
  EXPECT_FALSE(b.ReadIntField(&value));
  EXPECT_EQ(value, 5);
  EXPECT_EQ(b.length(), 3u);

  std::string out;
  // A pop must ask for at least one byte and at most what is left. With 3 bytes held, 0, -1 and 4
  // are refused and take nothing, and 3 empties the buffer. A new buffer for each row keeps a
  // successful pop from affecting the next one.
  struct Case {
    int32_t n;
    bool ok;
  } cases[] = {{0, false}, {-1, false}, {4, false}, {3, true}};
  for (const Case& c : cases) {
    AgentBuffer again(three, sizeof three);
    EXPECT_EQ(again.PopBytes(c.n, &out), c.ok) << c.n;
    EXPECT_EQ(again.length(), c.ok ? 0u : 3u) << c.n;
  }

  // A byte field whose length is larger than what follows, or 0.
  for (int32_t len : {5, 0, -3}) {
    // An int field takes 12 bytes, 4 each for kind, length and value, so the three pops of 4 bytes
    // empty the buffer again. The field under test is then appended to a buffer that has already
    // been read from.
    AgentBuffer field;
    field.AppendIntField(0);  // anything before is read away below
    field.PopInt();
    field.PopInt();
    field.PopInt();
    // The field is laid out by hand because AppendBytesField would write the true length. The
    // header claims len bytes while 3 follow: 5 is too many, 0 is refused although bytes follow,
    // and -3 goes out as fd ff ff ff.
    const unsigned char header[] = {1,
                                    0,
                                    0,
                                    0,
                                    static_cast<unsigned char>(len & 0xff),
                                    static_cast<unsigned char>((len >> 8) & 0xff),
                                    static_cast<unsigned char>((len >> 16) & 0xff),
                                    static_cast<unsigned char>((len >> 24) & 0xff),
                                    'a',
                                    'b',
                                    'c'};
    field.Append(header, sizeof header);
    // A refused field has to be left whole, its kind and length included. All 11 bytes are still
    // there, so a caller that goes on reading does not start in the middle of a field.
    EXPECT_FALSE(field.ReadBytesField(&out)) << len;
    EXPECT_EQ(field.length(), sizeof header) << len;
  }
}

// Compares the written bytes with a literal and then reads them back, so a mistake made the same
// way in writer and reader still shows. The int field is 12 bytes with -2 as fe ff ff ff; the byte
// field is 8 bytes of header and 4 of value, 24 in all.
TEST(AgentBufferTest, FieldsAreLittleEndianKindLengthValue) {
  AgentBuffer b;
  b.AppendIntField(-2);
  // The explicit length 4 keeps the NUL inside the value. The byte field carries it through
  // unharmed, while AgentFieldText stops at it and gives "ab".
  b.AppendBytesField(std::string("ab\0c", 4));
  const std::string expected(
      "\x00\x00\x00\x00\x04\x00\x00\x00\xfe\xff\xff\xff"
      "\x01\x00\x00\x00\x04\x00\x00\x00"
      "ab\0c",
      24);
  EXPECT_EQ(b.ToString(), expected);
  int32_t v;
  std::string bytes;
  ASSERT_TRUE(b.ReadIntField(&v));
  ASSERT_TRUE(b.ReadBytesField(&bytes));
  EXPECT_EQ(v, -2);
  EXPECT_EQ(bytes, std::string("ab\0c", 4));
  EXPECT_EQ(AgentFieldText(bytes), "ab");
  EXPECT_EQ(b.length(), 0u);
}

// The chain on the wire is a count followed by that many hosts. The reader puts "local client" in
// front by itself, so two written hosts come back as three entries and a chain of no hosts still
// names a source.
TEST(AgentBufferTest, SourceChainStartsWithTheLocalClient) {
  AgentBuffer b;
  WriteSourceChain(b, {"first.example", "second.example"});
  AgentSourceChain chain;
  ASSERT_TRUE(ReadSourceChain(b, &chain));
  EXPECT_EQ(chain, (AgentSourceChain{"local client", "first.example", "second.example"}));

  // A negative count must fail before any host is read, and a buffer without even a count fails as
  // well rather than passing for an empty chain.
  AgentBuffer negative;
  negative.AppendIntField(-1);
  EXPECT_FALSE(ReadSourceChain(negative, &chain));
  AgentBuffer empty;
  EXPECT_FALSE(ReadSourceChain(empty, &chain));
}

// ---------------------------------------------------------------------------
// Dispatch

TEST_F(RequestsTest, CodesOutsideTheFourRequestsGetNothingAndOpenGetsTheWindow) {
  // The body is a well-formed list request, so it is the code alone that decides. Were the body
  // broken, a code that is wrongly accepted could not be told from one that is turned away.
  const std::string list = Frame(1, {});
  for (uint32_t code : {0x40Cu, 0x40Eu, 0x40Fu, 0x410u, 0x412u, 0x413u, 0x417u, 0x428u, 0u}) {
    AgentResponse response = requests_->Dispatch(code, list);
    EXPECT_EQ(response.kind, AgentResponse::kNothing) << std::hex << code;
  }
  // Opening the window needs no frame: empty data is accepted here, while the same empty data sent
  // as a list request gets the failure notice. Neither this nor the unknown codes leave a log
  // entry.
  EXPECT_EQ(requests_->Dispatch(kAgentRequestOpenWindow, "").kind, AgentResponse::kOpenWindow);
  EXPECT_TRUE(services_.log.empty());
}

// The id is the first field of the reply, written as a whole int field, so id 7 gives the 12 bytes
// of kind 0, length 4 and value 7. The size is asserted first because the prefix comparison needs
// all 12.
TEST_F(RequestsTest, ReplyRepeatsTheRequestId) {
  AgentResponse response = requests_->Dispatch(kAgentRequestList, Frame(7, {}));
  ASSERT_EQ(response.kind, AgentResponse::kReply);
  EXPECT_EQ(response.code, kAgentReplyList);
  ASSERT_GE(response.data.size(), 12u);
  EXPECT_EQ(response.data.substr(0, 12), std::string("\0\0\0\0\4\0\0\0\7\0\0\0", 12));
}

TEST_F(RequestsTest, UndecodableRequestsGetTheFailureNoticeAndChangeNothing) {
  // Deleting is allowed so that the delete rows reach the decoding of their target. With the
  // setting off they would be refused earlier, with a status in place of the failure notice.
  services_.settings.SetBool(kSetAllowAgentREMOVE, true);
  Add(KeyA(), "kept: a key");
  services_.log.clear();
  services_.notified.clear();
  const std::string blob = KeyA().blob;

  // Writes a key entry field by field, since the values under test are ones that a proper entry
  // would not have. Everything but kind and the SSH1 flag is valid, and the key is KeyB, so an
  // entry accepted by mistake would show up as a second stored name.
  auto entry_with = [&](int32_t kind, int32_t ssh1) {
    return Frame(3, {}, [&](AgentBuffer& b) {
      b.AppendIntField(kind);
      b.AppendBytesField(KeyB().blob);
      b.AppendBytesField(std::string("x: y"));
      b.AppendIntField(-1);
      b.AppendIntField(ssh1);
      b.AppendBytesField(KeyB().private_blob);
    });
  };
  // Both chains start with a sound id field of 3, so the fault lies in the chain itself. The
  // second one promises 2 hosts and brings one.
  std::string negative_chain;
  {
    AgentBuffer b;
    b.AppendIntField(3);
    b.AppendIntField(-1);
    negative_chain = b.ToString();
  }
  std::string chain_short_of_hosts;
  {
    AgentBuffer b;
    b.AppendIntField(3);
    b.AppendIntField(2);
    b.AppendBytesField(std::string("only.one"));
    chain_short_of_hosts = b.ToString();
  }
  // Frame writes the id and then the chain count, 12 bytes each when there are no hosts. Cutting
  // it to 10 therefore breaks the id, and cutting it to 12 leaves a good id with no chain. Cutting
  // 20 bytes from an operation takes its 12-byte data field and the last 8 bytes of the blob, so
  // the blob's length reaches past the end.
  struct Case {
    const char* what;
    uint32_t code;
    std::string data;
  } cases[] = {
      {"no data at all", kAgentRequestList, ""},
      {"an id cut short", kAgentRequestList, Frame(3, {}).substr(0, 10)},
      {"no source chain", kAgentRequestList, Frame(3, {}).substr(0, 12)},
      {"a negative chain count", kAgentRequestList, negative_chain},
      {"fewer hosts than counted", kAgentRequestList, chain_short_of_hosts},
      {"a byte after a list's chain", kAgentRequestList, Frame(3, {}) + "x"},
      {"an operation without data", kAgentRequestPrivateKeyOp,
       Frame(3, {},
             [&](AgentBuffer& b) {
               b.AppendBytesField(std::string("sign"));
               b.AppendBytesField(blob);
             })},
      {"an empty operation name", kAgentRequestPrivateKeyOp,
       Frame(3, {},
             [&](AgentBuffer& b) {
               b.AppendBytesField(std::string());
               b.AppendBytesField(blob);
               b.AppendBytesField(std::string("data"));
             })},
      {"a blob longer than the request", kAgentRequestPrivateKeyOp,
       OpRequest("sign", blob, "data").substr(0, OpRequest("sign", blob, "data").size() - 20)},
      {"a key entry of kind 2", kAgentRequestAdd, entry_with(2, 1)},
      {"a key entry with SSH1 flag -1", kAgentRequestAdd, entry_with(1, -1)},
      {"an add without the private key", kAgentRequestAdd,
       Frame(3, {},
             [&](AgentBuffer& b) {
               // WriteKeyEntry writes the entry alone. The private key is a separate field after
               // it, and leaving it out makes the request undecodable even though the entry is
               // good.
               AgentKeyEntry entry;
               entry.blob.assign(KeyB().blob.begin(), KeyB().blob.end());
               WriteKeyEntry(b, entry);
             })},
      {"a delete without a target", kAgentRequestDelete, Frame(3, {})},
      {"a delete by blob without a name", kAgentRequestDelete, DeleteRequest(blob)},
  };
  for (const Case& c : cases) {
    // The notice has a code but no data, not even the request id, because a request that fails to
    // decode may not have had a readable one.
    AgentResponse response = requests_->Dispatch(c.code, c.data);
    EXPECT_EQ(response.kind, AgentResponse::kReply) << c.what;
    EXPECT_EQ(response.code, kAgentFailureNotice) << c.what;
    EXPECT_TRUE(response.data.empty()) << c.what;
  }
  // The checks after the loop cover all rows together: a request must be decoded to its end before
  // anything is logged, asked, announced or changed.
  EXPECT_EQ(StoredNames(), std::vector<std::string>{"kept"});
  EXPECT_TRUE(services_.log.empty());
  EXPECT_TRUE(services_.notified.empty());
  EXPECT_TRUE(services_.confirmations.empty());
}

// ---------------------------------------------------------------------------
// List

TEST_F(RequestsTest, ListOfAnEmptyStoreIsStatusZeroCountZero) {
  // An empty store is a success and not an error: status 0, then an int field with the count 0 and
  // nothing after it. The request is logged all the same.
  Reply r = Send(kAgentRequestList, Frame(2, {}));
  EXPECT_EQ(r.code, kAgentReplyList);
  EXPECT_EQ(r.status, 0);
  AgentBuffer rest(r.rest);
  int32_t count = -1;
  ASSERT_TRUE(rest.ReadIntField(&count));
  EXPECT_EQ(count, 0);
  EXPECT_EQ(rest.length(), 0u);
  EXPECT_EQ(services_.Entries(),
            (std::vector<std::pair<int, std::string>>{{kAgentLogList, "Get key list"}}));
}

TEST_F(RequestsTest, ListWhileLockedGivesEveryKeyWithoutAPrompt) {
  Add(KeyA(), "office: work key");
  Add(KeyB(), "home: laptop", 3600);
  store_->LockStore();
  // Cleared after the keys are added and the store is locked, so that a reason found later can
  // come only from the list request.
  services_.reasons.clear();
  Reply r = Send(kAgentRequestList, Frame(2, {"gateway"}));
  ASSERT_EQ(r.status, 0);
  EXPECT_TRUE(services_.reasons.empty());
  AgentBuffer rest(r.rest);
  int32_t count;
  ASSERT_TRUE(rest.ReadIntField(&count));
  ASSERT_EQ(count, 2);
  // The entries follow the count back to back with no separators, and they come in the order the
  // keys were added. An empty buffer after the second one shows that no field was left unread.
  AgentKeyEntry first, second;
  ASSERT_TRUE(ReadKeyEntry(rest, &first));
  ASSERT_TRUE(ReadKeyEntry(rest, &second));
  EXPECT_EQ(rest.length(), 0u);
  EXPECT_EQ(std::string(first.blob.begin(), first.blob.end()), KeyA().blob);
  EXPECT_EQ(first.comment, "work key");  // the name is not carried
  // A key added without a lifetime is sent with -1, so 0 stays free to mean that less than a
  // second is left. The clock has not moved, so the second key still has its full 3600.
  EXPECT_EQ(first.lifetime, -1);
  EXPECT_EQ(std::string(second.blob.begin(), second.blob.end()), KeyB().blob);
  EXPECT_EQ(second.lifetime, 3600);
  ASSERT_EQ(services_.log.back().text, "Get key list");
  EXPECT_EQ(services_.log.back().chain, (AgentSourceChain{"local client", "gateway"}));
}

TEST_F(RequestsTest, ExpiredKeyIsListedWithLifetimeZeroAndIsUnknownToOperations) {
  Add(KeyA(), "short: lived", 10);
  now_ += 9 * kAgentTimePerSecond + kAgentTimePerSecond / 2;  // 0.5 s left
  // Asks again on each call, so the same question can be put before and after the clock moves. The
  // checks inside are EXPECT because the fatal ASSERT forms need a function that returns void.
  auto lifetime = [&] {
    Reply r = Send(kAgentRequestList, Frame(2, {}));
    AgentBuffer rest(r.rest);
    int32_t count;
    AgentKeyEntry entry;
    EXPECT_TRUE(rest.ReadIntField(&count));
    EXPECT_TRUE(ReadKeyEntry(rest, &entry));
    return entry.lifetime;
  };
  EXPECT_EQ(lifetime(), 0);         // whole seconds left, truncated
  // The clock now stands 14.5 seconds after the add, 4.5 past the end of the key's 10. The listing
  // gives 0 and not a negative number, as -1 would read as a key without a lifetime.
  now_ += 5 * kAgentTimePerSecond;  // past the expiry; the tick has not run
  EXPECT_EQ(lifetime(), 0);
  services_.log.clear();
  // Expiry is judged when the key is looked up, not when the key is removed. The key is still in
  // the list, yet the operation does not find it and nobody is asked to confirm.
  Reply op = Send(kAgentRequestPrivateKeyOp, OpRequest("hash-and-sign", KeyA().blob, "data"));
  EXPECT_EQ(op.status, kAgentStatusKeyUnknown);
  EXPECT_TRUE(services_.confirmations.empty());
  ASSERT_FALSE(services_.log.empty());
  EXPECT_EQ(services_.log[0].text, "Cannot perform private key operation - key unknown");
}

// ---------------------------------------------------------------------------
// Private-key operations

// True when sig is a PKCS #1 v1.5 signature with SHA-1 over data by the
// key whose PKCS #8 body is given (checked by OpenSSL directly).
bool VerifiesWithSha1(const std::string& private_blob, const std::string& data,
                      const std::string& sig) {
  // d2i_AutoPrivateKey moves the pointer it is given past the bytes it has read, so it gets a
  // local copy.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(private_blob.data());
  EVP_PKEY* pkey = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(private_blob.size()));
  if (!pkey) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Both calls must return exactly 1. A bad signature gives 0 and other errors can be negative,
  // which a plain truth test would take for success. RSA keys default to PKCS #1 v1.5 padding
  // here, so none is set.
  bool ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha1(), nullptr, pkey) == 1 &&
            EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                             reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  return ok;
}

TEST_F(RequestsTest, OperationSignsAndLogsWithItsChainAndSource) {
  Add(KeyA(), "office: work key");
  services_.log.clear();
  Reply r = Send(kAgentRequestPrivateKeyOp,
                 OpRequest("hash-and-sign[pkcs1,sha1]", KeyA().blob, "to be signed",
                           {"first.example", "second.example"}));
  ASSERT_EQ(r.code, kAgentReplyPrivateKeyOp);
  ASSERT_EQ(r.status, kAgentStatusOk);
  AgentBuffer rest(r.rest);
  std::string signature;
  ASSERT_TRUE(rest.ReadBytesField(&signature));
  EXPECT_EQ(rest.length(), 0u);
  EXPECT_TRUE(VerifiesWithSha1(KeyA().private_blob, "to be signed", signature));
  // The reason for access and the confirmation both use the key's name, the part before the colon.
  // The confirmation names just the last host of the chain as the source, while the log entry
  // keeps the whole chain.
  EXPECT_EQ(services_.reasons.back(),
            "Request to perform operation (hash-and-sign[pkcs1,sha1]) with private key (office)");
  EXPECT_EQ(services_.confirmations,
            std::vector<std::string>{"office|hash-and-sign[pkcs1,sha1]|second.example"});
  ASSERT_EQ(services_.log.size(), 1u);
  EXPECT_EQ(services_.log[0].level, kAgentLogOperation);
  EXPECT_EQ(services_.log[0].text,
            "Private key operation (hash-and-sign[pkcs1,sha1]) with public key (office)");
  EXPECT_EQ(services_.log[0].chain,
            (AgentSourceChain{"local client", "first.example", "second.example"}));
}

TEST_F(RequestsTest, OperationOutcomesTable) {
  Add(KeyA(), "office: work key");
  // When id_alone is set, the reply carries the request id and no status at all, so the status
  // column is not compared for that row. The last two rows end alike: an unknown operation name
  // and a denied confirmation both give OpFailed and the same " Failed" line, so the client cannot
  // tell which it was.
  struct Case {
    const char* what;
    bool locked;
    bool unlock_on_access;
    bool allow;
    std::string operation;
    std::string blob;
    bool id_alone;
    int32_t status;
    std::vector<std::pair<int, std::string>> log;
  } cases[] = {
      {"unknown blob",
       false,
       true,
       true,
       "sign",
       KeyB().blob,
       false,
       kAgentStatusKeyUnknown,
       {{kAgentLogError, "Cannot perform private key operation - key unknown"}}},
      {"locked, UnlockOnAccess off",
       true,
       false,
       true,
       "hash-and-sign",
       KeyA().blob,
       true,
       0,
       {{kAgentLogError, "Ignoring private key operation (hash-and-sign) - agent locked"}}},
      {"locked, unlocked by the prompt",
       true,
       true,
       true,
       "hash-and-sign",
       KeyA().blob,
       false,
       kAgentStatusOk,
       {{kAgentLogOperation, "Private key operation (hash-and-sign) with public key (office)"}}},
      {"unknown operation name",
       false,
       true,
       true,
       "signature",
       KeyA().blob,
       false,
       kAgentStatusOpFailed,
       {{kAgentLogOperation, "Private key operation (signature) with public key (office)"},
        {kAgentLogContinuation, " Failed"}}},
      {"confirmation denied",
       false,
       true,
       false,
       "hash-and-sign",
       KeyA().blob,
       false,
       kAgentStatusOpFailed,
       {{kAgentLogOperation, "Private key operation (hash-and-sign) with public key (office)"},
        {kAgentLogContinuation, " Failed"}}},
  };
  for (const Case& c : cases) {
    // Locking comes before the log is cleared, or the entries it makes itself would be counted as
    // the request's.
    if (c.locked) store_->LockStore();
    services_.unlock_on_access = c.unlock_on_access;
    services_.allow = c.allow;
    services_.log.clear();
    services_.notified.clear();
    Reply r = Send(kAgentRequestPrivateKeyOp, OpRequest(c.operation, c.blob, "data"));
    EXPECT_EQ(r.code, kAgentReplyPrivateKeyOp) << c.what;
    EXPECT_EQ(r.id, 11) << c.what;
    EXPECT_EQ(r.id_alone, c.id_alone) << c.what;
    if (!c.id_alone) {
      EXPECT_EQ(r.status, c.status) << c.what;
    }
    // A signature comes with success and with nothing else: any other outcome must leave the reply
    // empty after its status.
    if (r.status == kAgentStatusOk) {
      EXPECT_FALSE(r.rest.empty()) << c.what;
    }
    if (r.status != kAgentStatusOk) {
      EXPECT_TRUE(r.rest.empty()) << c.what;
    }
    // LockStore notifies and logs by itself; only the request's entries count.
    auto entries = services_.Entries();
    EXPECT_EQ(entries, c.log) << c.what;
    // A continuation line belongs to the entry before it and so has no chain of its own; the other
    // lines must say where the request came from. Unlock lines are passed over.
    for (const LogLine& line : services_.log) {
      if (line.level == kAgentLogUnlock) continue;
      EXPECT_EQ(line.has_chain, line.level != kAgentLogContinuation) << c.what;
    }
    // The row that is refused leaves the store locked. It is opened here because later rows expect
    // an unlocked store and lock it themselves if they need to.
    if (store_->IsLocked()) {
      ASSERT_TRUE(store_->UnlockStore(kAgentPassphrase));
    }
  }
}

TEST_F(RequestsTest, KeyDeletedWhileTheConfirmationIsOpenIsUnknown) {
  // Without this setting the nested delete would be refused, the key would stay, and the operation
  // would sign as usual.
  services_.settings.SetBool(kSetAllowAgentREMOVE, true);
  Add(KeyA(), "office: work key");
  std::string name = "office";
  // A delete request served by the loop inside the confirmation.
  services_.during_confirmation = [&] {
    Reply deleted = Send(kAgentRequestDelete, DeleteRequest(KeyA().blob, &name));
    EXPECT_EQ(deleted.status, kAgentStatusOk);
  };
  // The confirmation lets other requests run, so the key found before it may be gone afterwards
  // and has to be looked up again. The answer is KeyUnknown and not OpFailed, and a key object
  // held across the wait would no longer be valid.
  Reply r = Send(kAgentRequestPrivateKeyOp, OpRequest("hash-and-sign", KeyA().blob, "data"));
  EXPECT_EQ(r.status, kAgentStatusKeyUnknown);
  EXPECT_TRUE(r.rest.empty());
  EXPECT_EQ(store_->Count(), 0u);
  EXPECT_EQ(services_.confirmations.size(), 1u);
}

TEST_F(RequestsTest, KeyDeletedWhileTheUnlockPromptIsOpenIsNotUsed) {
  Add(KeyA(), "office: work key");
  // DeleteKeyPair takes the key's own index, not its position in the store, so it is read while
  // the key is there.
  const int index = store_->KeyAt(0)->GetIndex();
  store_->LockStore();
  // While the prompt is open the key goes.
  services_.during_prompt = [&] { ASSERT_TRUE(store_->DeleteKeyPair(index)); };
  Reply r = Send(kAgentRequestPrivateKeyOp, OpRequest("hash-and-sign", KeyA().blob, "data"));
  EXPECT_EQ(r.status, kAgentStatusKeyUnknown);
  // Here the key goes one step earlier, at the unlock prompt. The lookup after it fails, so the
  // user is not asked to confirm an operation that cannot be done.
  EXPECT_TRUE(services_.confirmations.empty());
}

// ---------------------------------------------------------------------------
// Add and delete

TEST_F(RequestsTest, AddOutcomesTable) {
  // The rows run on one store that stays empty until the last, successful one, so stored is a
  // running count and a new row that adds a key changes what later rows must expect.
  struct Case {
    const char* what;
    bool allow_add;
    bool locked;
    bool unlock_on_access;
    bool garbage_private;
    int32_t status;
    std::vector<std::pair<int, std::string>> log;
    size_t stored;
  } cases[] = {
      {"ADD off",
       false,
       false,
       true,
       false,
       kAgentStatusNotDone,
       {{kAgentLogInfo, "Ignoring ADD command from an agent (configuration setting)"}},
       0},
      {"locked, UnlockOnAccess off",
       true,
       true,
       false,
       false,
       kAgentStatusNotDone,
       {{kAgentLogError, "Ignoring ADD command (agent is locked)"}},
       0},
      {"an unreadable private key",
       true,
       false,
       true,
       true,
       kAgentStatusNotDone,
       {{kAgentLogContinuation, " error decoding private key"}},
       0},
      {"default settings",
       true,
       false,
       true,
       false,
       kAgentStatusOk,
       {{kAgentLogAdd, "Adding private keypair (office)"}},
       1},
  };
  for (const Case& c : cases) {
    services_.settings.SetBool(kSetAllowAgentADD, c.allow_add);
    if (c.locked) store_->LockStore();
    services_.unlock_on_access = c.unlock_on_access;
    services_.log.clear();
    services_.notified.clear();
    TestKey key = KeyA();
    // The request still decodes, because any bytes will do for the field. The key is refused
    // later, so the client gets a normal reply with NotDone and not the failure notice.
    if (c.garbage_private) key.private_blob = "not a key";
    Reply r = Send(kAgentRequestAdd, AddRequest(key, "office: work key"));
    // An add is answered with its own request code, unlike the list and the private-key operation,
    // which have reply codes of their own.
    EXPECT_EQ(r.code, kAgentRequestAdd) << c.what;
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_TRUE(r.rest.empty()) << c.what;
    EXPECT_EQ(services_.Entries(), c.log) << c.what;
    EXPECT_EQ(store_->Count(), c.stored) << c.what;
    EXPECT_EQ(services_.notified,
              c.stored ? std::vector<int>{kAgentStoreAdded} : std::vector<int>{})
        << c.what;
    if (store_->IsLocked()) {
      ASSERT_TRUE(store_->UnlockStore(kAgentPassphrase));
    }
  }
  // The stored pair signs under the agent passphrase.
  Reply op = Send(kAgentRequestPrivateKeyOp, OpRequest("hash-and-sign", KeyA().blob, "x"));
  EXPECT_EQ(op.status, kAgentStatusOk);
}

TEST_F(RequestsTest, DeleteWithDefaultSettingsIsRefusedWhateverTheTarget) {
  Add(KeyA(), "office: work key");
  services_.log.clear();
  std::string name = "office";
  // The third request has no target at all, yet it is refused like the others. The setting is
  // looked at before the target is decoded; with deleting allowed, the same frame gets the failure
  // notice.
  for (const std::string& data :
       {DeleteRequest("*all*"), DeleteRequest(KeyA().blob, &name), Frame(13, {})}) {
    Reply r = Send(kAgentRequestDelete, data);
    EXPECT_EQ(r.status, kAgentStatusNotDone);
  }
  EXPECT_EQ(store_->Count(), 1u);
  ASSERT_EQ(services_.log.size(), 3u);
  for (const LogLine& line : services_.log) {
    EXPECT_EQ(line.level, kAgentLogInfo);
    EXPECT_EQ(line.text, "Ignoring DELETE command from an agent (configuration setting)");
  }
}

TEST_F(RequestsTest, DeleteByBlobAndNameTable) {
  services_.settings.SetBool(kSetAllowAgentREMOVE, true);
  // Blob and name must both match, and the name to the letter: "Office" does not find "office".
  // The first three rows remove nothing, so the last one still finds both copies and deletes them
  // with a single request.
  struct Case {
    const char* what;
    std::string target;
    std::string name;
    int32_t status;
    std::vector<std::string> left;
    std::string last_log;
  } cases[] = {
      {"a name differing in case",
       KeyA().blob,
       "Office",
       kAgentStatusNotDone,
       {"office", "office", "home"},
       " Failed"},
      {"the name of another key",
       KeyA().blob,
       "home",
       kAgentStatusNotDone,
       {"office", "office", "home"},
       " Failed"},
      {"the blob of another key",
       KeyB().blob,
       "office",
       kAgentStatusNotDone,
       {"office", "office", "home"},
       " Failed"},
      {"two keys with the same blob and name",
       KeyA().blob,
       "office",
       kAgentStatusOk,
       {"home"},
       "Deleting private keypair (office)"},
  };
  Add(KeyA(), "office: first");
  Add(KeyA(), "office: second");
  Add(KeyB(), "home: laptop");
  for (const Case& c : cases) {
    services_.notified.clear();
    Reply r = Send(kAgentRequestDelete, DeleteRequest(c.target, &c.name));
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(StoredNames(), c.left) << c.what;
    EXPECT_EQ(services_.log.back().text, c.last_log) << c.what;
    // One notification goes out for each deleted key, so two for the last row and none for a
    // refusal.
    EXPECT_EQ(services_.notified.size(), c.status == kAgentStatusOk ? 2u : 0u) << c.what;
  }
}

TEST_F(RequestsTest, DeleteAll) {
  services_.settings.SetBool(kSetAllowAgentREMOVE, true);
  Add(KeyA(), "office: work key");
  Add(KeyB(), "home: laptop");

  store_->LockStore();
  services_.unlock_on_access = false;
  services_.log.clear();
  // "*all*" followed by a NUL and more still names every key.
  Reply refused = Send(kAgentRequestDelete, DeleteRequest(std::string("*all*\0x", 7)));
  EXPECT_EQ(refused.status, kAgentStatusNotDone);
  EXPECT_EQ(services_.reasons.back(), "Request to delete all keys stored in Agent");
  EXPECT_EQ(services_.Entries(),
            (std::vector<std::pair<int, std::string>>{
                {kAgentLogError, "Ignoring DELETE command (agent is locked)"}}));
  EXPECT_EQ(store_->Count(), 2u);

  // The store is still locked from the refusal above. This time the prompt may unlock it, so the
  // same request goes through.
  services_.unlock_on_access = true;
  services_.log.clear();
  services_.notified.clear();
  Reply done = Send(kAgentRequestDelete, DeleteRequest("*all*"));
  EXPECT_EQ(done.status, kAgentStatusOk);
  EXPECT_EQ(store_->Count(), 0u);
  EXPECT_EQ(services_.Entries(),
            (std::vector<std::pair<int, std::string>>{{kAgentLogDelete, "Deleting all keypairs"}}));
  // Two keys are gone but there is one notification, where deletion by blob and name sends one per
  // key.
  EXPECT_EQ(services_.notified, std::vector<int>{kAgentStoreDeleted});
}

}  // namespace
