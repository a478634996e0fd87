// The SFTP client against our own server in process, and against a
// scripted server for the replies no sound server sends: completions come
// once and later, statuses pass through, directory names are checked,
// hashes match sha1sum, and a lost stream or a destroyed client completes
// what is pending with "connection lost".
#include "qsh32/sftp/sshfileclient.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "qsh32/net/sshfdstream.h"
#include "qsh32/sftp/sshfileserver.h"
#include "qsh32/sftp/sshfilexfer_wire.h"
#include "tests/fixtures/test_sshd.h"
#include "tests/qsh32/sftp/sftp_test_support.h"

namespace {

using kvtest::ReadTextFile;
using kvtest::RunCommand;
using kvtest::TempDir;
using kvtest::WriteTextFile;
using kvtest::sftp::PipelinedCopy;
using kvtest::sftp::Reply;
using kvtest::sftp::RunFor;
using kvtest::sftp::RunUntil;
using kvtest::sftp::ScriptedServer;
using kvtest::sftp::Sync;

// Runs client and server on one event loop in the test's own process, joined by a stream pair.
// Requests go through helpers built on Sync, which hands the callback a Reply to fill and gives it
// back with the status, the data and how the callback came. Tests can therefore check not only the
// answer but also that it came once and not from inside the call.
class SftpClientTest : public ::testing::Test {
 protected:
  void SetUp() override { ssh_event_loop_initialize(); }
  // The order matters: destroying the client leaves completions that come later from the loop, so
  // the loop has to settle before it is taken down.
  void TearDown() override {
    if (client_) ssh_file_client_destroy(client_);
    kvtest::sftp::SettleLoop();
    ssh_event_loop_uninitialize();
  }

  // A client on our server, ready.
  void Connect(const SshFileServerTestOptions* options = nullptr) {
    // End b goes to the server and end a to the client. With null options the server behaves
    // plainly; a test passes options to make it misbehave in a chosen way. A test may call this
    // more than once if it destroys the previous client first.
    SshStream a, b;
    ssh_stream_pair_create(&a, &b);
    ssh_file_server_wrap_with_options(b, options);
    bool ok = false;
    client_ = kvtest::sftp::WrapAndWait(a, &ok);
    ASSERT_TRUE(ok);
  }

  Reply Stat(const std::string& path) { return kvtest::sftp::StatPath(client_, path); }
  Reply Open(const std::string& path, unsigned int flags) {
    return kvtest::sftp::OpenPath(client_, path, flags);
  }
  // The buffer belongs to the caller and lives across the whole Sync call. StartWrite further down
  // covers the case where the data is gone once the call returns.
  Reply Write(SshFileHandle h, uint64_t offset, const std::string& data) {
    return Sync([&](Reply* r) {
      ssh_file_client_write(h, offset, reinterpret_cast<const unsigned char*>(data.data()),
                            data.size(), Reply::OnStatus, r);
    });
  }
  Reply Read(SshFileHandle h, uint64_t offset, size_t len) {
    return Sync([&](Reply* r) { ssh_file_client_read(h, offset, len, Reply::OnData, r); });
  }
  Reply Close(SshFileHandle h) { return kvtest::sftp::CloseHandle(h); }
  Reply ReadDir(SshFileHandle h) {
    return Sync([&](Reply* r) { ssh_file_client_readdir(h, Reply::OnName, r); });
  }

  // Every name of a folder, read one entry per call until EOF.
  std::vector<std::string> ListFolder(const std::string& path) {
    // Returns names in the order delivered, duplicates included, so a caller can compare the count
    // as well as the set. Any status but OK ends the loop: an error fails the EOF check but cannot
    // make the listing run for ever. The checks are EXPECTs because gtest's ASSERT macros need a
    // function that returns void.
    Reply d = Sync([&](Reply* r) {
      ssh_file_client_opendir(client_, path.c_str(), Reply::OnHandle, r);
    });
    EXPECT_EQ(d.status, SSH_FX_OK);
    std::vector<std::string> names;
    for (;;) {
      Reply e = ReadDir(d.handle);
      EXPECT_FALSE(e.during_call);
      EXPECT_EQ(e.count, 1);
      if (e.status != SSH_FX_OK) {
        EXPECT_EQ(e.status, SSH_FX_EOF);
        EXPECT_FALSE(e.has_name);
        break;
      }
      EXPECT_TRUE(e.has_name && e.has_attrs);
      EXPECT_TRUE(e.attrs.flags & SSH_FILEXFER_ATTR_OWNERGROUP) << e.name;
      names.push_back(e.name);
    }
    Close(d.handle);
    return names;
  }

  TempDir dir_;
  // Null means TearDown has nothing to destroy. A test that destroys the client itself, directly
  // or from a callback, must reset this, or the client would be destroyed twice.
  SshFileClient client_ = nullptr;
};

TEST_F(SftpClientTest, ReadyComesLaterAndRequestsBeforeItGetNoConnection) {
  SshStream a, b;
  ssh_stream_pair_create(&a, &b);
  ssh_file_server_wrap(b);
  kvtest::sftp::ReadyFlag flag;
  client_ = ssh_file_client_wrap(a, kvtest::sftp::ReadyFlag::On, &flag);
  // Wrapping must not call back from inside the call, since the caller has not yet received the
  // client it returns. Until the version exchange is done, the version reads 0.
  EXPECT_FALSE(flag.ready);
  EXPECT_EQ(ssh_file_client_get_version(client_), 0u);
  // A request made too early is refused, not queued until the client is ready. Sync runs the loop,
  // so the exchange may move on meanwhile, but the status reflects the state at the time of the
  // call.
  Reply early = Sync([&](Reply* r) {
    ssh_file_client_stat(client_, dir_.path().c_str(), 0, Reply::OnAttrs, r);
  });
  EXPECT_FALSE(early.during_call);
  EXPECT_EQ(early.status, SSH_FX_NO_CONNECTION);
  ASSERT_TRUE(RunUntil([&] { return flag.ready; }));
  EXPECT_EQ(ssh_file_client_get_version(client_), 3u);
  const unsigned char* data = nullptr;
  size_t len = 0;
  ASSERT_TRUE(ssh_file_client_get_extension_data(client_, SSH_FILEXFER_NEWLINE_EXTENSION, &data,
                                                 &len));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), len), "\n");
  // Both output pointers may be null when the caller only asks whether the server announced the
  // extension.
  EXPECT_TRUE(ssh_file_client_get_extension_data(client_, "check-file", nullptr, nullptr));
  EXPECT_FALSE(ssh_file_client_get_extension_data(client_, "nothing@example.org", &data, &len));
  EXPECT_EQ(Stat(dir_.path()).status, SSH_FX_OK);
}

TEST_F(SftpClientTest, ASessionOfEveryRequestCompletesLaterWithTheServersAnswers) {
  Connect();
  std::vector<Reply> all;
  // Passes a reply through unchanged and stores a copy, so that the loop at the end can check the
  // count and the timing of all the kept requests in one place. A new request in this test should
  // be wrapped in it too.
  auto keep = [&all](const Reply& r) {
    all.push_back(r);
    return r;
  };
  std::string d = dir_.file("d");
  EXPECT_EQ(keep(Sync([&](Reply* r) {
              ssh_file_client_mkdir(client_, d.c_str(), nullptr, Reply::OnStatus, r);
            })).status,
            SSH_FX_OK);
  Reply f = keep(Open(d + "/f", SSH_FXF_WRITE | SSH_FXF_CREATE));
  ASSERT_EQ(f.status, SSH_FX_OK);
  EXPECT_EQ(keep(Write(f.handle, 0, "hello world")).status, SSH_FX_OK);
  Reply fs = keep(Sync([&](Reply* r) { ssh_file_client_fstat(f.handle, 0, Reply::OnAttrs, r); }));
  EXPECT_EQ(fs.attrs.size, 11u);
  EXPECT_EQ(fs.attrs.type, SSH_FILEXFER_TYPE_REGULAR);
  EXPECT_EQ(keep(Close(f.handle)).status, SSH_FX_OK);

  // Writing with the copy engine's flags keeps what is there.
  Reply g = keep(Open(d + "/f", SSH_FXF_WRITE | SSH_FXF_CREATE));
  // No truncate flag was given, so two bytes written at offset 0 replace only the first two of the
  // eleven: "hello world" becomes "HEllo world".
  EXPECT_EQ(keep(Write(g.handle, 0, "HE")).status, SSH_FX_OK);
  EXPECT_EQ(keep(Close(g.handle)).status, SSH_FX_OK);
  EXPECT_EQ(ReadTextFile(d + "/f"), "HEllo world");

  Reply rd = keep(Open(d + "/f", 0));
  // Asking for 100 bytes at offset 2 of an 11-byte file gives the 9 that are left, as a success.
  // Only a read that starts at the end, offset 11, gets EOF.
  Reply data = keep(Read(rd.handle, 2, 100));
  EXPECT_EQ(data.data, "llo world");
  EXPECT_EQ(keep(Read(rd.handle, 11, 100)).status, SSH_FX_EOF);
  // Opened for reading only.
  EXPECT_EQ(keep(Write(rd.handle, 0, "x")).status, SSH_FX_FAILURE);
  EXPECT_EQ(keep(Close(rd.handle)).status, SSH_FX_OK);

  // The link's target is relative, so it resolves inside d. Stat follows the link and reports a
  // regular file, while lstat reports the link itself.
  symlink("f", (d + "/link").c_str());
  EXPECT_EQ(keep(Stat(d + "/link")).attrs.type, SSH_FILEXFER_TYPE_REGULAR);
  Reply l = keep(Sync([&](Reply* r) {
    ssh_file_client_lstat(client_, (d + "/link").c_str(), 0, Reply::OnAttrs, r);
  }));
  EXPECT_EQ(l.attrs.type, SSH_FILEXFER_TYPE_SYMLINK);

  SshFileAttributesStruct perms{};
  perms.flags = SSH_FILEXFER_ATTR_PERMISSIONS;
  perms.permissions = 0600;
  EXPECT_EQ(keep(Sync([&](Reply* r) {
              ssh_file_client_setstat(client_, (d + "/f").c_str(), &perms, Reply::OnStatus, r);
            })).status,
            SSH_FX_OK);
  // The permissions carry the whole mode word: 0100000 for a regular file plus the 0600 just set.
  EXPECT_EQ(Stat(d + "/f").attrs.permissions, 0100600u);

  // The server runs in this process, so the empty path resolves to the test's own working
  // directory.
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  Reply home = keep(Sync([&](Reply* r) {
    ssh_file_client_realpath(client_, "", Reply::OnName, r);
  }));
  EXPECT_EQ(home.name, cwd);

  auto rename = [&](const std::string& from, const std::string& to) {
    return keep(Sync([&](Reply* r) {
      ssh_file_client_rename(client_, from.c_str(), to.c_str(), Reply::OnStatus, r);
    }));
  };
  EXPECT_EQ(rename(d + "/f", d + "/g").status, SSH_FX_OK);
  // The target now exists, so the second rename must fail instead of replacing it. That is why the
  // listing afterwards shows both g and h.
  WriteTextFile(d + "/h", "h");
  EXPECT_EQ(rename(d + "/g", d + "/h").status, SSH_FX_FAILURE);
  std::vector<std::string> names = ListFolder(d);
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
            (std::set<std::string>{".", "..", "g", "h", "link"}));

  // The folder must be empty before rmdir can succeed. By now the link points at nothing, as f was
  // renamed, and remove still works because it acts on the link, not on its target.
  for (const char* name : {"/g", "/h", "/link"}) {
    EXPECT_EQ(keep(Sync([&](Reply* r) {
                ssh_file_client_remove(client_, (d + name).c_str(), Reply::OnStatus, r);
              })).status,
              SSH_FX_OK);
  }
  EXPECT_EQ(keep(Sync([&](Reply* r) {
              ssh_file_client_rmdir(client_, d.c_str(), Reply::OnStatus, r);
            })).status,
            SSH_FX_OK);
  EXPECT_EQ(keep(Stat(d)).status, SSH_FX_NO_SUCH_FILE);
  for (const Reply& r : all) {
    EXPECT_EQ(r.count, 1);
    EXPECT_FALSE(r.during_call);
  }
}

TEST_F(SftpClientTest, ReaddirGivesHundredsOfEntriesOneByOne) {
  std::set<std::string> made = {".", ".."};
  for (int i = 0; i < 345; i++) {
    std::string name = "entry-" + std::to_string(i);
    WriteTextFile(dir_.file(name), "");
    made.insert(name);
  }
  Connect();
  std::vector<std::string> names = ListFolder(dir_.path());
  // The count is compared as well as the set, because a set would hide an entry delivered twice.
  // Here 345 files plus "." and ".." make 347.
  EXPECT_EQ(names.size(), made.size());
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), made);
}

TEST_F(SftpClientTest, HostileDirectoryNamesAreNeverDelivered) {
  WriteTextFile(dir_.file("plain"), "");
  const std::string hostile[] = {"", "a/b", "../../.bashrc", std::string("x\0y", 3), "/etc/passwd",
                                 "/"};
  std::vector<SshFileServerName> extra;
  // Each entry points into the strings of the array above, so the loop must bind by reference: a
  // copy would die at the end of its turn and leave a dangling pointer. The length travels
  // separately because one name contains a null byte.
  for (const auto& h : hostile) extra.push_back({h.data(), h.size()});
  // An ordinary name sent in the same way must arrive. It shows that the extra names really reach
  // the client, so the absence of the others is due to the client's check.
  extra.push_back({"harmless", 8});
  SshFileServerTestOptions options{};
  options.extra_names = extra.data();
  options.extra_name_count = extra.size();
  Connect(&options);
  std::vector<std::string> names = ListFolder(dir_.path());
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
            (std::set<std::string>{".", "..", "plain", "harmless"}));
}

struct StatusCase {
  uint32_t injected;
  SshFileClientError delivered;
};

TEST_F(SftpClientTest, ServerStatusesPassThroughAndUnknownOnesBecomeFailure) {
  const StatusCase cases[] = {
      {1, SSH_FX_EOF},
      {2, SSH_FX_NO_SUCH_FILE},
      {3, SSH_FX_PERMISSION_DENIED},
      {4, SSH_FX_FAILURE},
      {5, SSH_FX_BAD_MESSAGE},
      {6, SSH_FX_NO_CONNECTION},
      {7, SSH_FX_CONNECTION_LOST},
      {8, SSH_FX_OP_UNSUPPORTED},
      {9, SSH_FX_INVALID_HANDLE},
      {10, SSH_FX_NO_SUCH_PATH},
      {11, SSH_FX_FILE_ALREADY_EXISTS},
      {12, SSH_FX_WRITE_PROTECT},
      {13, SSH_FX_NO_MEDIA},
      {129, SSH_FX_FAILURE},  // the library's own out-of-memory status
      {200, SSH_FX_FAILURE},
      {0, SSH_FX_BAD_MESSAGE},  // success where attributes were due
  };
  for (const StatusCase& c : cases) {
    // The second request on the connection gets the injected status, so the first Stat succeeds,
    // the next one fails and the third shows that the client carries on. Each case needs a fresh
    // connection for the count to start again.
    SshFileServerTestOptions options{};
    options.fail_request = 2;
    options.fail_status = c.injected;
    Connect(&options);
    EXPECT_EQ(Stat(dir_.path()).status, SSH_FX_OK);
    Reply r = Stat(dir_.path());
    EXPECT_EQ(r.status, c.delivered) << c.injected;
    EXPECT_FALSE(r.has_attrs);
    EXPECT_TRUE(r.has_message) << c.injected;
    // The connection goes on.
    EXPECT_EQ(Stat(dir_.path()).status, SSH_FX_OK) << c.injected;
    // The pointer is cleared so that the next Connect can fill it and TearDown does not destroy
    // the last client again.
    ssh_file_client_destroy(client_);
    client_ = nullptr;
  }
}

// Gives an independent digest to compare with. Tail counts bytes from 1, hence the added one:
// offset 12345 becomes "tail -c +12346". Head then cuts the range to its length, and the first 40
// characters of sha1sum's output are the digest in hex. The path stands in single quotes, so it
// must not contain one.
std::string Sha1sumOfRange(const std::string& path, uint64_t offset, uint64_t len) {
  std::string cmd = "tail -c +" + std::to_string(offset + 1) + " '" + path + "' 2>/dev/null | head -c " +
                    std::to_string(len) + " | sha1sum";
  return RunCommand({"/bin/sh", "-c", cmd}).output.substr(0, 40);
}

std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // Bytes are taken as unsigned char so that values from 0x80 up do not turn into negative
  // indexes: 0xa7 gives digits[10] and digits[7], "a7".
  for (unsigned char ch : bytes) {
    out += digits[ch >> 4];
    out += digits[ch & 15];
  }
  return out;
}

TEST_F(SftpClientTest, HashesEqualSha1sumOfTheSameRanges) {
  std::string content;
  for (int i = 0; i < 1000003; i++) content += static_cast<char>((i * 2654435761u) >> 13);
  std::string path = dir_.file("hashed");
  WriteTextFile(path, content);
  Connect();
  Reply h = Open(path, 0);
  ASSERT_EQ(h.status, SSH_FX_OK);
  const uint64_t size = content.size();
  // The ranges cover the whole file, a stretch from the middle, the last 100 bytes and a single
  // byte at offset 1, so an offset or a length that is off by one changes at least one digest.
  const std::pair<uint64_t, uint32_t> ranges[] = {
      {0, static_cast<uint32_t>(size)}, {12345, 65536}, {size - 100, 100}, {1, 1}};
  for (const auto& range : ranges) {
    Reply d = Sync([&](Reply* r) {
      ssh_file_client_hash(h.handle, range.first, range.second, "sha1", Reply::OnData, r);
    });
    ASSERT_EQ(d.status, SSH_FX_OK);
    EXPECT_FALSE(d.during_call);
    EXPECT_EQ(Hex(d.data), Sha1sumOfRange(path, range.first, range.second)) << range.first;
  }
  // The server offers hashing, but not with this algorithm, so the request fails by itself and the
  // file handle stays usable.
  Reply md5 = Sync([&](Reply* r) {
    ssh_file_client_hash(h.handle, 0, 10, "md5", Reply::OnData, r);
  });
  EXPECT_EQ(md5.status, SSH_FX_OP_UNSUPPORTED);
  Close(h.handle);
}

TEST_F(SftpClientTest, WritesLargerThanOneRequestArriveWhole) {
  std::string content;
  // The pattern repeats every 251 bytes, which does not divide the 261120 bytes of the largest
  // request, so pieces that land in the wrong place change the contents. This write goes out as
  // 261120, 261120 and 177761 bytes.
  for (int i = 0; i < 700001; i++) content += static_cast<char>(i % 251);
  Connect();
  Reply f = Open(dir_.file("big"), SSH_FXF_WRITE | SSH_FXF_CREATE);
  ASSERT_EQ(f.status, SSH_FX_OK);
  // Starting at offset 10 in a new file leaves a gap that reads back as ten zero bytes. The caller
  // sees one completion, however many requests were sent.
  Reply w = Write(f.handle, 10, content);
  EXPECT_EQ(w.status, SSH_FX_OK);
  EXPECT_EQ(w.count, 1);
  Close(f.handle);
  EXPECT_TRUE(ReadTextFile(dir_.file("big")) == std::string(10, '\0') + content);
}

TEST_F(SftpClientTest, SettingOneTimeKeepsTheOtherAsTheFileHasIt) {
  std::string path = dir_.file("times");
  WriteTextFile(path, "t");
  Connect();
  // The pair is access time, then modification time. Version 3 of the protocol sends both under
  // one flag, so a client asked to set one of them must supply the other with its present value.
  const std::pair<time_t, time_t> kept(1000000000, 1200000000);
  EXPECT_EQ(kvtest::sftp::SetModifyTimeAlone(client_, path), kept);

  // The same through an open handle and the other way round: the access time is set and the
  // modification time must survive, with a truncation in the same request.
  Reply f = Open(path, SSH_FXF_WRITE);
  SshFileAttributesStruct a{};
  a.flags = SSH_FILEXFER_ATTR_ACCESSTIME | SSH_FILEXFER_ATTR_SIZE;
  a.atime = 1300000000;
  a.size = 0;
  EXPECT_EQ(Sync([&](Reply* r) {
              ssh_file_client_fsetstat(f.handle, &a, Reply::OnStatus, r);
            }).status,
            SSH_FX_OK);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
  EXPECT_EQ(st.st_atime, 1300000000);
  // The truncation touched the modification time before the times were set.
  EXPECT_EQ(st.st_mtime, 1200000000);
  Close(f.handle);
}

TEST_F(SftpClientTest, PipelinedCopiesAreByteIdentical) {
  std::string content;
  for (unsigned i = 0; i < 3000017; i++) content += static_cast<char>((i * 7919u) >> 5);
  WriteTextFile(dir_.file("src"), content);
  SshFileServerTestOptions options{};
  // A request for 32768 bytes gets at most 20000, so the copy must ask again for the missing 12768
  // while other reads are in flight.
  options.max_read_len = 20000;  // short reads on every request
  Connect(&options);
  PipelinedCopy down(client_, 32768, 10);
  EXPECT_EQ(down.Download(dir_.file("src"), dir_.file("down")), SSH_FX_OK);
  EXPECT_TRUE(ReadTextFile(dir_.file("down")) == content);
  // Chunks of 300000 bytes exceed one request and are split by the client into 261120 and 38880.
  // The source is the file just downloaded, and comparing the result with the original contents
  // checks both directions.
  PipelinedCopy up(client_, 300000, 4);
  EXPECT_EQ(up.Upload(dir_.file("down"), dir_.file("up")), SSH_FX_OK);
  EXPECT_TRUE(ReadTextFile(dir_.file("up")) == content);
}

TEST_F(SftpClientTest, AbortedRequestsNeverComplete) {
  Connect();
  WriteTextFile(dir_.file("f"), "x");
  Reply stat_reply, open_reply;
  // Each request is aborted as soon as it is issued, before the loop can deliver anything. An
  // aborted operation must never touch its Reply again, and the later stat shows that answers
  // still find their own requests.
  ssh_operation_abort(ssh_file_client_stat(client_, dir_.path().c_str(), 0, Reply::OnAttrs,
                                           &stat_reply));
  ssh_operation_abort(ssh_file_client_open(client_, dir_.file("f").c_str(), 0, nullptr,
                                           Reply::OnHandle, &open_reply));
  // The one after them still completes.
  Reply last = Sync([&](Reply* r) {
    ssh_file_client_stat(client_, dir_.path().c_str(), 0, Reply::OnAttrs, r);
  });
  EXPECT_EQ(last.status, SSH_FX_OK);
  RunFor(20);
  EXPECT_EQ(stat_reply.count, 0);
  EXPECT_EQ(open_reply.count, 0);
}

TEST_F(SftpClientTest, DestroyCompletesPendingRequestsWithConnectionLostLater) {
  WriteTextFile(dir_.file("f"), "contents");
  Connect();
  Reply f = Open(dir_.file("f"), 0);
  Reply d = Sync([&](Reply* r) {
    ssh_file_client_opendir(client_, dir_.path().c_str(), Reply::OnHandle, r);
  });
  ASSERT_EQ(f.status, SSH_FX_OK);
  ASSERT_EQ(d.status, SSH_FX_OK);
  Reply stat_reply, read_reply, dir_reply, aborted, write_reply;
  // Three requests of different kinds are left pending and a fourth is aborted. Destroying the
  // client must complete the three, but from the loop and not inside the destroy call, which is
  // why their counts are still 0 right after it. The aborted one must stay silent.
  ssh_file_client_stat(client_, dir_.path().c_str(), 0, Reply::OnAttrs, &stat_reply);
  ssh_file_client_read(f.handle, 0, 100, Reply::OnData, &read_reply);
  ssh_file_client_readdir(d.handle, Reply::OnName, &dir_reply);
  ssh_operation_abort(
      ssh_file_client_stat(client_, dir_.path().c_str(), 0, Reply::OnAttrs, &aborted));
  ssh_file_client_destroy(client_);
  client_ = nullptr;
  for (Reply* r : {&stat_reply, &read_reply, &dir_reply}) EXPECT_EQ(r->count, 0);
  ASSERT_TRUE(RunUntil([&] { return stat_reply.done() && read_reply.done() && dir_reply.done(); }));
  for (Reply* r : {&stat_reply, &read_reply, &dir_reply}) {
    EXPECT_EQ(r->status, SSH_FX_CONNECTION_LOST);
    EXPECT_FALSE(r->has_message);
  }
  // Calls on the handles of the gone client do the same.
  ssh_file_client_write(f.handle, 0, reinterpret_cast<const unsigned char*>("x"), 1,
                        Reply::OnStatus, &write_reply);
  EXPECT_EQ(write_reply.count, 0);
  EXPECT_EQ(Close(f.handle).status, SSH_FX_CONNECTION_LOST);
  ssh_file_client_close(d.handle, nullptr, nullptr);
  RunFor(20);
  EXPECT_EQ(write_reply.status, SSH_FX_CONNECTION_LOST);
  for (Reply* r : {&stat_reply, &read_reply, &dir_reply, &write_reply}) EXPECT_EQ(r->count, 1);
  EXPECT_EQ(aborted.count, 0);
}

// Destroys the client from inside a completion.
struct DestroyInCallback {
  SshFileClient client;
  int calls = 0;
  static void On(SshFileClientError, const SshFileAttributesStruct*, const char*, const char*,
                 void* ctx) {
    auto* self = static_cast<DestroyInCallback*>(ctx);
    // Counted before the destroy call, so that a second delivery of the same completion would show
    // up in the test.
    self->calls++;
    ssh_file_client_destroy(self->client);
  }
};

TEST_F(SftpClientTest, DestroyFromACompletionLeavesTheOthersToConnectionLost) {
  Connect();
  DestroyInCallback first{client_};
  Reply second, third;
  ssh_file_client_stat(client_, dir_.path().c_str(), 0, DestroyInCallback::On, &first);
  ssh_file_client_stat(client_, dir_.path().c_str(), 0, Reply::OnAttrs, &second);
  ssh_file_client_lstat(client_, dir_.path().c_str(), 0, Reply::OnAttrs, &third);
  // The first completion destroys the client while the loop runs, so the fixture must give up its
  // pointer beforehand. The two requests behind it are then ended with "connection lost" instead
  // of being dropped.
  client_ = nullptr;
  ASSERT_TRUE(RunUntil([&] { return second.done() && third.done(); }));
  EXPECT_EQ(first.calls, 1);
  EXPECT_EQ(second.status, SSH_FX_CONNECTION_LOST);
  EXPECT_EQ(third.status, SSH_FX_CONNECTION_LOST);
}

// Swaps the real server for one whose replies each test writes through a handler. This allows
// answers that are late, out of order, malformed or absent, and lets a test inspect the requests
// the client sent.
class SftpClientScriptedTest : public SftpClientTest {
 protected:
  void Start(SshFilexferExtensions extensions = {}) {
    server_.reset(new ScriptedServer(std::move(extensions)));
    bool ok = false;
    client_ = kvtest::sftp::WrapAndWait(server_->TakeClientEnd(), &ok);
    ASSERT_TRUE(ok);
  }
  void TearDown() override {
    // The client goes before the server it talks to, and the base class then settles the loop. Its
    // pointer is cleared because the base TearDown would otherwise destroy it a second time.
    if (client_) ssh_file_client_destroy(client_);
    client_ = nullptr;
    if (server_) {
      EXPECT_EQ(server_->faults(), 0);
    }
    server_.reset();
    SftpClientTest::TearDown();
  }
  std::unique_ptr<ScriptedServer> server_;
};

// An open file handle from the scripted server.
SshFileHandle OpenScripted(SshFileClient client, ScriptedServer* server) {
  // Answers any request with the handle "H", echoing the id by which the client matches replies.
  // The handler stays installed after the return, so a test that needs other answers must set its
  // own.
  server->set_handler([server](const SshFilexferRequest& q) {
    SshFilexferReply y;
    y.type = SSH_FXP_HANDLE;
    y.id = q.id;
    y.handle = "H";
    server->Reply(y);
  });
  Reply h = Sync([&](Reply* r) {
    ssh_file_client_open(client, "f", 0, nullptr, Reply::OnHandle, r);
  });
  EXPECT_EQ(h.status, SSH_FX_OK);
  return h.handle;
}

TEST_F(SftpClientScriptedTest, HashWithoutTheExtensionIsUnsupportedAndSendsNothing) {
  Start();
  SshFileHandle h = OpenScripted(client_, server_.get());
  // The number of requests is taken after the open, so an unchanged count shows that the hash was
  // refused by the client alone. The refusal still arrives later, like any other completion.
  size_t before = server_->requests.size();
  Reply d = Sync([&](Reply* r) { ssh_file_client_hash(h, 0, 100, "sha1", Reply::OnData, r); });
  EXPECT_FALSE(d.during_call);
  EXPECT_EQ(d.status, SSH_FX_OP_UNSUPPORTED);
  EXPECT_EQ(server_->requests.size(), before);
  ssh_file_client_close(h, nullptr, nullptr);
}

TEST_F(SftpClientScriptedTest, AWriteIsSplitAndItsFirstFailureReportedOnceAllAreIn) {
  Start();
  SshFileHandle h = OpenScripted(client_, server_.get());
  std::vector<size_t> sizes;
  std::vector<uint64_t> offsets;
  std::vector<uint32_t> ids;
  // Only records the pieces and answers nothing, so the test can choose the order of the replies
  // by id.
  server_->set_handler([&](const SshFilexferRequest& q) {
    sizes.push_back(q.data_len);
    offsets.push_back(q.offset);
    ids.push_back(q.id);
  });
  std::string data(600000, 'w');
  Reply w;
  ssh_file_client_write(h, 5, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                        Reply::OnStatus, &w);
  ASSERT_TRUE(RunUntil([&] { return ids.size() == 3; }));
  // 600000 bytes are cut into two full requests and a rest of 77760. Each offset is the previous
  // one plus 261120, starting from the caller's 5.
  EXPECT_EQ(sizes, (std::vector<size_t>{261120, 261120, 77760}));
  EXPECT_EQ(offsets, (std::vector<uint64_t>{5, 261125, 522245}));
  // The second and third pieces fail with different statuses while the first is still open. The
  // write must wait for all three and then report status 3, permission denied, not the later 4 or
  // the success that arrives last.
  server_->Status(ids[1], 3);
  server_->Status(ids[2], 4);
  RunFor(20);
  EXPECT_EQ(w.count, 0);  // the first piece is not answered yet
  server_->Status(ids[0], 0);
  ASSERT_TRUE(RunUntil([&] { return w.done(); }));
  EXPECT_EQ(w.status, SSH_FX_PERMISSION_DENIED);
  RunFor(10);
  EXPECT_EQ(w.count, 1);
  ssh_file_client_close(h, nullptr, nullptr);
}

// What a pacing caller sees of the output queue.
struct OutputWatch {
  SshFileClient client = nullptr;
  int calls = 0;
  bool full_when_called = false;
  static void On(void* ctx) {
    OutputWatch* w = static_cast<OutputWatch*>(ctx);
    w->calls++;
    // Once true it stays true, so a single call made while the queue was still full is not hidden
    // by later good ones.
    w->full_when_called = w->full_when_called || ssh_file_client_output_full(w->client);
  }
};

// Starts a write without waiting. The data may be a temporary that dies as soon as this returns,
// so the client must have sent or copied it by then; the Reply has to live until the write
// completes.
void StartWrite(SshFileHandle h, const std::string& data, Reply* r) {
  ssh_file_client_write(h, 0, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                        Reply::OnStatus, r);
}

// A write larger than the stream takes at once fills the queue; the
// callback comes from the loop once the server has taken it down to the
// low-water mark, once per filling, and not after its caller removed it.
TEST_F(SftpClientScriptedTest, TheOutputCallbackComesWhenTheQueueHasDrainedToItsMark) {
  Start();
  SshFileHandle h = OpenScripted(client_, server_.get());
  std::vector<size_t> sizes;
  server_->set_handler([&](const SshFilexferRequest& q) {
    sizes.push_back(q.data_len);
    server_->Status(q.id, SSH_FX_OK);
  });
  OutputWatch watch;
  watch.client = client_;
  // The mark is 1000 bytes. The last argument is both the context passed to the callback and the
  // key by which its owner removes it later.
  ssh_file_client_set_output_callback(client_, 1000, OutputWatch::On, &watch);
  EXPECT_FALSE(ssh_file_client_output_full(client_));

  const std::string big(600000, 'b');
  Reply w1, w2, w3;
  StartWrite(h, big, &w1);
  // The loop has not run since the write, so the part the stream did not take is still queued. The
  // callback must not come from inside the write call.
  EXPECT_TRUE(ssh_file_client_output_full(client_));
  EXPECT_EQ(watch.calls, 0);
  ASSERT_TRUE(RunUntil([&] { return watch.calls > 0; }));
  EXPECT_FALSE(watch.full_when_called);
  ASSERT_TRUE(RunUntil([&] { return sizes.size() == 3; }));
  EXPECT_EQ(sizes, (std::vector<size_t>{261120, 261120, 77760}));
  RunFor(20);
  EXPECT_EQ(watch.calls, 1);

  // A write the stream takes whole never fills the queue: no callback.
  StartWrite(h, std::string(500, 's'), &w2);
  EXPECT_FALSE(ssh_file_client_output_full(client_));
  ASSERT_TRUE(RunUntil([&] { return sizes.size() == 4; }));
  RunFor(20);
  EXPECT_EQ(watch.calls, 1);

  // Only the caller that set the callback removes it.
  ssh_file_client_set_output_callback(client_, 0, nullptr, nullptr);
  StartWrite(h, big, &w3);
  ASSERT_TRUE(RunUntil([&] { return watch.calls == 2; }));
  ssh_file_client_set_output_callback(client_, 0, nullptr, &watch);
  Reply w4;
  StartWrite(h, big, &w4);
  EXPECT_TRUE(ssh_file_client_output_full(client_));
  // Without a callback the queue still drains and stops being full; there is just no notice of it.
  ASSERT_TRUE(RunUntil([&] { return !ssh_file_client_output_full(client_); }));
  ASSERT_TRUE(RunUntil([&] { return w1.done() && w2.done() && w3.done() && w4.done(); }));
  // Three pieces for each of the three large writes and one for the small write make ten.
  EXPECT_EQ(sizes.size(), 10u);
  EXPECT_EQ(watch.calls, 2);
  EXPECT_FALSE(watch.full_when_called);
  for (const Reply* r : {&w1, &w2, &w3, &w4}) EXPECT_EQ(r->status, SSH_FX_OK);
  ssh_file_client_close(h, nullptr, nullptr);
}

// A caller waiting for the queue to drain learns of the end through its
// pending write, and the queue no longer counts as full.
TEST_F(SftpClientScriptedTest, AnEndedClientNeverCallsTheOutputCallbackAndIsNotFull) {
  Start();
  SshFileHandle h = OpenScripted(client_, server_.get());
  // With no handler the write is never answered, so only the hangup can complete it. A caller that
  // resumes on the output callback alone would wait for ever here, and so must also watch its
  // writes.
  server_->set_handler(nullptr);
  OutputWatch watch;
  watch.client = client_;
  ssh_file_client_set_output_callback(client_, 0, OutputWatch::On, &watch);
  Reply w;
  StartWrite(h, std::string(600000, 'b'), &w);
  ASSERT_TRUE(ssh_file_client_output_full(client_));
  server_->Hangup();
  ASSERT_TRUE(RunUntil([&] { return w.done(); }));
  EXPECT_EQ(w.status, SSH_FX_CONNECTION_LOST);
  EXPECT_FALSE(ssh_file_client_output_full(client_));
  RunFor(10);
  EXPECT_EQ(watch.calls, 0);
  ssh_file_client_close(h, nullptr, nullptr);
}

TEST_F(SftpClientScriptedTest, AFolderWhoseFirstBatchIsAllHostileStillEnds) {
  Start();
  int batches = 0;
  server_->set_handler([&](const SshFilexferRequest& q) {
    if (q.type == SSH_FXP_OPENDIR) {
      SshFilexferReply y;
      y.type = SSH_FXP_HANDLE;
      y.id = q.id;
      y.handle = "D";
      return server_->Reply(y);
    }
    if (q.type != SSH_FXP_READDIR) return server_->Status(q.id, 0);
    // The first READDIR gets the three bad names and the second gets status 1, end of file. The
    // client must not take a batch with nothing usable for the end, nor deliver an empty entry; it
    // has to ask again, hence exactly two batches.
    if (batches++ > 0) return server_->Status(q.id, 1);
    SshFilexferReply y;
    y.type = SSH_FXP_NAME;
    y.id = q.id;
    for (const char* bad : {"../x", "", "/root"}) {
      SshFilexferName n;
      n.name = bad;
      y.names.push_back(n);
    }
    server_->Reply(y);
  });
  std::vector<std::string> names = ListFolder("any");
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(batches, 2);
}

TEST_F(SftpClientScriptedTest, RepliesThatDoNotFitTheirRequestAreBadMessages) {
  Start();
  SshFileHandle h = OpenScripted(client_, server_.get());
  struct Case {
    const char* what;
    std::function<void(uint32_t id)> answer;
    std::function<void(Reply*)> request;
  };
  // Builds a handler that answers with n bytes of data, where n may be at most the 64 of the
  // static buffer. Eleven bytes exceed the ten requested, and a single one is already wrong for a
  // stat, which expects attributes.
  auto data_of = [this](size_t n) {
    return [this, n](uint32_t id) {
      static const unsigned char bytes[64] = {};
      SshFilexferReply y;
      y.type = SSH_FXP_DATA;
      y.id = id;
      y.data = bytes;
      y.data_len = n;
      server_->Reply(y);
    };
  };
  const Case cases[] = {
      {"more data than asked for", data_of(11),
       [h](Reply* r) { ssh_file_client_read(h, 0, 10, Reply::OnData, r); }},
      {"success without a handle", [this](uint32_t id) { server_->Status(id, 0); },
       [this](Reply* r) { ssh_file_client_open(client_, "f", 0, nullptr, Reply::OnHandle, r); }},
      {"data for a stat", data_of(1),
       [this](Reply* r) { ssh_file_client_stat(client_, "f", 0, Reply::OnAttrs, r); }},
      {"a handle for a remove",
       [this](uint32_t id) {
         SshFilexferReply y;
         y.type = SSH_FXP_HANDLE;
         y.id = id;
         server_->Reply(y);
       },
       [this](Reply* r) { ssh_file_client_remove(client_, "f", Reply::OnStatus, r); }},
      {"a reply that does not decode",
       [this](uint32_t id) {
         // ATTRS whose flags promise a size that is not there.
         std::string raw("\0\0\0\x09\x69\0\0\0\0\0\0\0\x01", 13);
         // The packet is a four-byte length, the type and then the id in bytes 5 to 8, so index 8
         // is the id's lowest byte. Setting it alone is enough while ids stay below 256. The id
         // must match, or the packet would be dropped as a reply to nobody.
         raw[8] = static_cast<char>(id);
         server_->Raw(raw);
       },
       [this](Reply* r) { ssh_file_client_stat(client_, "f", 0, Reply::OnAttrs, r); }},
  };
  for (const Case& c : cases) {
    server_->set_handler([&](const SshFilexferRequest& q) { c.answer(q.id); });
    Reply r = Sync(c.request);
    EXPECT_EQ(r.status, SSH_FX_BAD_MESSAGE) << c.what;
  }
  // A reply to nobody is dropped and the connection goes on.
  server_->set_handler([this](const SshFilexferRequest& q) {
    // No request has this id. The real answer follows at once, and its distinct status shows which
    // of the two replies the client used.
    server_->Status(q.id + 1000, 0);
    server_->Status(q.id, 2);
  });
  EXPECT_EQ(Stat("f").status, SSH_FX_NO_SUCH_FILE);
  ssh_file_client_close(h, nullptr, nullptr);
}

TEST_F(SftpClientScriptedTest, StreamEndCompletesPendingAndLaterRequestsWithConnectionLost) {
  Start();
  SshFileHandle h = OpenScripted(client_, server_.get());
  server_->set_handler(nullptr);  // nothing is answered any more
  Reply a, b, c;
  ssh_file_client_stat(client_, "x", 0, Reply::OnAttrs, &a);
  ssh_file_client_read(h, 0, 10, Reply::OnData, &b);
  ssh_file_client_readdir(h, Reply::OnName, &c);
  // Lets the requests leave before the stream ends, so they are lost while waiting for an answer.
  RunFor(10);
  server_->Hangup();
  ASSERT_TRUE(RunUntil([&] { return a.done() && b.done() && c.done(); }));
  for (Reply* r : {&a, &b, &c}) EXPECT_EQ(r->status, SSH_FX_CONNECTION_LOST);
  Reply later = Stat("y");
  EXPECT_FALSE(later.during_call);
  EXPECT_EQ(later.status, SSH_FX_CONNECTION_LOST);
  EXPECT_EQ(Read(h, 0, 1).status, SSH_FX_CONNECTION_LOST);
  EXPECT_EQ(Close(h).status, SSH_FX_CONNECTION_LOST);
}

TEST_F(SftpClientScriptedTest, GarbledFramingFailsPendingRequestsAsBadMessages) {
  Start();
  Reply a;
  // The first four bytes read as a length of 0xffffffff. After that the client cannot tell where
  // the next packet starts, so the whole connection ends: what was pending gets "bad message", and
  // what comes later gets "connection lost".
  server_->set_handler([this](const SshFilexferRequest&) { server_->Raw(std::string(8, '\xff')); });
  ssh_file_client_stat(client_, "x", 0, Reply::OnAttrs, &a);
  ASSERT_TRUE(RunUntil([&] { return a.done(); }));
  EXPECT_EQ(a.status, SSH_FX_BAD_MESSAGE);
  EXPECT_EQ(Stat("y").status, SSH_FX_CONNECTION_LOST);
}

// One packet of a record socket, where every write of the client is one
// record; empty when none is waiting.
std::string NextRecord(int fd, int flags) {
  // The buffer must exceed the largest record, as a record socket discards what does not fit. An
  // error, a timeout and the end of the stream all give an empty string.
  std::string record(300000, '\0');
  ssize_t n = recv(fd, &record[0], record.size(), flags);
  record.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return record;
}

// Big-endian, as the protocol sends its integers: 17 becomes the bytes 00 00 00 11.
std::string Be32(uint32_t v) {
  return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 8), static_cast<char>(v)};
}

// A small write leaves the client as one write of header and data, not
// two; the server answers it and the write completes.
TEST(SftpClientWrites, ASmallWriteGoesOutWithItsHeaderInOneWrite) {
  ssh_event_loop_initialize();
  int fds[2];
  // A record socket keeps the boundary of every write, which a stream socket would lose; that is
  // what lets the test count the client's writes.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds), 0);
  // A write that never comes makes the receive fail after five seconds instead of hanging the
  // test.
  struct timeval limit = {5, 0};
  setsockopt(fds[1], SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  kvtest::sftp::ReadyFlag ready;
  SshFileClient client = ssh_file_client_wrap(ssh_stream_fd_wrap(fds[0], true),
                                              kvtest::sftp::ReadyFlag::On,
                                              &ready);
  RunFor(5);
  ASSERT_EQ(NextRecord(fds[1], 0), Be32(5) + std::string("\x01", 1) + Be32(3));  // INIT
  std::string version = Be32(5) + std::string("\x02", 1) + Be32(3);
  ASSERT_EQ(send(fds[1], version.data(), version.size(), 0), 9);
  ASSERT_TRUE(RunUntil([&] { return ready.ready; }));

  Reply h;
  ssh_file_client_open(client, "f", SSH_FXF_WRITE, nullptr, Reply::OnHandle, &h);
  // Read without running the loop, so the request must have left during the open call itself.
  std::string open = NextRecord(fds[1], 0);
  ASSERT_GE(open.size(), 9u);
  // The length 10 covers the type, the id, the string length and "H". The id is copied from bytes
  // 5 to 8 of the request so that the reply finds it. With its length field the packet is 14
  // bytes.
  std::string handle = Be32(10) + std::string("\x66", 1) + open.substr(5, 4) + Be32(1) + "H";
  ASSERT_EQ(send(fds[1], handle.data(), handle.size(), 0), 14);
  ASSERT_TRUE(RunUntil([&] { return h.done(); }));
  ASSERT_EQ(h.status, SSH_FX_OK);

  std::string data(4096, '\0');
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<char>(i * 7);
  Reply w;
  ssh_file_client_write(h.handle, 0, reinterpret_cast<const unsigned char*>(data.data()),
                        data.size(), Reply::OnStatus, &w);
  std::string write = NextRecord(fds[1], 0);
  // length, type, id, handle "H", offset, data length, data: one record.
  ASSERT_EQ(write.size(), 4 + 1 + 4 + 5 + 8 + 4 + data.size());
  EXPECT_EQ(write.substr(0, 5), Be32(static_cast<uint32_t>(write.size() - 4)) + "\x06");
  EXPECT_EQ(write.substr(write.size() - data.size()), data);
  // Header and data came as one record, so nothing more may be waiting. The flag makes the check
  // return at once instead of sitting out the timeout.
  EXPECT_EQ(NextRecord(fds[1], MSG_DONTWAIT), "");
  // A status reply of 17 bytes: type, id, code 0 for success, and the zero lengths of an empty
  // message and an empty language tag. The length field brings it to 21.
  std::string status = Be32(17) + std::string("\x65", 1) + write.substr(5, 4) + Be32(0) +
                       Be32(0) + Be32(0);
  ASSERT_EQ(send(fds[1], status.data(), status.size(), 0), 21);
  ASSERT_TRUE(RunUntil([&] { return w.done(); }));
  EXPECT_EQ(w.status, SSH_FX_OK);
  ssh_file_client_close(h.handle, nullptr, nullptr);
  ssh_file_client_destroy(client);
  // Lets what the close and the destroy left behind run out before the peer's end is closed and
  // the loop is taken down.
  kvtest::sftp::SettleLoop();
  close(fds[1]);
  ssh_event_loop_uninitialize();
}

}  // namespace
