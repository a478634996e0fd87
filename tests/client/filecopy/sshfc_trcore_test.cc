// The transfer core, run in process between two local endpoints (each an
// in-process server on a stream pair, with test options where a case needs
// a misbehaving server): plain copies, short and empty reads, read and
// write failures, newline conversion, block hashing and progress.
//
// A small stand-in for the file handler opens both files, hands the core a
// run record and a handler thread, waits for the core and then sets the
// destination's size from what the core recorded, as the handler does.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "client/filecopy/sshfc_transferi.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/sftp/sshfileserver.h"
#include "tests/client/filecopy/filecopy_test_support.h"

namespace {

using kvtest::filecopy::ConnectLocal;
using kvtest::filecopy::LocalTree;
using kvtest::filecopy::Recorder;
using kvtest::sftp::Reply;
using kvtest::sftp::RunFor;
using kvtest::sftp::RunUntil;
using kvtest::sftp::Sync;

// State names for the core's thread, expanded from the core's own row macro, so the table follows
// the core's states by itself. The constructor registers it with a count taken by sizeof.
const SshFSMStateDebugStruct kCoreStates[] = {
    SSH_FC_CORE_STATE_ROWS
};

// One progress callback, kept as it came. The fields stand in the order of the callback's
// arguments because both OnProgress functions fill them by position: all four numbers share one
// type, so a swapped pair would compile and mislead the tests.
struct ProgressCall {
  uint64_t read, written, skipped, seconds;
  int finished;
};

// The newline questions of a run: answered at once, or kept for later.
struct NewlineQuestion {
  // The side of each question in the order asked: 0 for the source, 1 for the destination. Its
  // length also shows how often the core asked.
  std::vector<int> sides;
  // Used only when `later` is false; a case that answers later passes its own strings to
  // `pending`.
  const char* answer = "\r\n";
  bool later = false;
  // Null means that no question waits. A test clears it before answering, so that the next
  // question can be told from the old one.
  SshFileCopyNewlineAnswerCB pending = nullptr;
  void* pending_context = nullptr;

  // Without `later` the answer callback runs before Ask returns, so the core gets its answer from
  // inside its own query call. With `later` the callback and its context are kept as a pair and
  // must be used together.
  void Ask(int side, SshFileCopyNewlineAnswerCB answer_cb, void* answer_context) {
    sides.push_back(side);
    if (!later) return answer_cb(answer, answer_context);
    pending = answer_cb;
    pending_context = answer_context;
  }
};

// One file moved by the core between two local endpoints, with everything
// it reported.
class CoreRun {
 public:
  // Null options on a side ask for an endpoint without special behaviour. Either connection may
  // come back null; the constructor goes on regardless and Open is where that is caught, so a test
  // must check Open before it starts the core.
  explicit CoreRun(const SshFileServerTestOptions* src_options = nullptr,
                   const SshFileServerTestOptions* dst_options = nullptr)
      : from_(ConnectLocal(src_options)), to_(ConnectLocal(dst_options)) {
    handler_.run = this;
    tc_.source = from_;
    tc_.destination = to_;
    // The core sees the attributes through this pointer into the object, so a case can still
    // change limits and modes through attrs() between construction and Start. The same pointers,
    // with those to tc_ and `this`, mean that a CoreRun must stay at its address for its whole
    // life.
    tc_.attrs = &attrs_;
    tc_.error_cb = OnError;
    tc_.context = this;
    tc_.progress_clock = ssh_time_measure_allocate();
    tc_.fsm = ssh_fsm_create(&tc_);
    ssh_fsm_register_debug_names(tc_.fsm, kCoreStates,
                                 sizeof kCoreStates / sizeof kCoreStates[0]);
    // Defaults for cases that set nothing: up to 10 buffers of 32768 bytes. Most cases shrink
    // these to force many blocks or a single buffer.
    attrs_.max_buffers = 10;
    attrs_.max_buf_size = 32768;
    attrs_.max_concurrent_hashes = 100;
    attrs_.progress_cb = OnProgress;
    attrs_.context = this;
  }
  // Order matters: the run state goes while its machine still exists, and the file nodes go before
  // the connections, because they carry handles opened through those connections' clients. The
  // loop is settled last, once everything has been released.
  ~CoreRun() {
    ssh_fc_core_free_run_state(&tc_);
    ssh_fsm_destroy(tc_.fsm);
    ssh_file_copy_file_free(src_);
    ssh_file_copy_file_free(dst_);
    ssh_file_copy_connection_free(from_);
    ssh_file_copy_connection_free(to_);
    ssh_time_measure_free(tc_.progress_clock);
    ssh_xfree(tc_.src_newline);
    ssh_xfree(tc_.dest_newline);
    // The digests come from WholeHash as heap copies that belong to the run; they stay null in a
    // run that never calls HashWholeFiles.
    ssh_xfree(handler_.data.src_hash);
    ssh_xfree(handler_.data.dest_hash);
    kvtest::sftp::SettleLoop();
  }

  SshFileCopyTransferAttrsStruct& attrs() { return attrs_; }
  SshFileCopyTransferContextStruct& run() { return tc_; }
  // A null side stays unknown, which makes a converting core ask for it or report that it is
  // missing. The strings are copied to the heap because the destructor releases them with
  // ssh_xfree.
  void SetNewlines(const char* src, const char* dest) {
    tc_.src_newline = src ? ssh_xstrdup(src) : nullptr;
    tc_.dest_newline = dest ? ssh_xstrdup(dest) : nullptr;
  }

  // Opens both files (the destination created when missing, never
  // truncated) and gives each node its attributes.
  bool Open(const std::string& src_path, const std::string& dst_path) {
    if (!from_ || !to_) return false;
    src_ = OpenNode(from_->client, src_path, 0);
    // Without truncation, old bytes past the new end stay in the file. When the 6 bytes
    // "a\r\nb\r\n" are written over a 20-byte destination, 14 old bytes remain until
    // SetRecordedSize cuts them off, so cases with an old destination call that before they
    // compare contents.
    dst_ = OpenNode(to_->client, dst_path, SSH_FXF_WRITE | SSH_FXF_CREATE);
    return src_ && dst_;
  }

  // Gives the handler the whole-file digests both servers compute.
  void HashWholeFiles() {
    // Needs both nodes from Open, with their sizes, and must come before the loop is served for
    // the copy, since the core takes the digests from the handler's data. It costs each server one
    // more request.
    handler_.data.src_hash = WholeHash(src_, &handler_.data.src_hash_len);
    handler_.data.dest_hash = WholeHash(dst_, &handler_.data.dest_hash_len);
  }

  // Starts the core under the stand-in handler.
  void Start() {
    // Both files must be in the handler's data before its thread exists, as the core finds its
    // work through that thread.
    handler_.data.cur_loc = src_;
    handler_.data.dest_file = dst_;
    // The thread context is the whole Handler. It also serves as the transfer thread data the core
    // expects, because `data` is its first member.
    handler_thread_ = ssh_fsm_thread_create(tc_.fsm, HandlerStart, nullptr, nullptr, &handler_);
  }
  // Serves the loop until the handler has gone on; false on a time-out.
  bool Wait(int limit_ms = 20000) {
    return RunUntil([this] { return handler_done_; }, limit_ms);
  }
  bool Copy(int limit_ms = 20000) {
    Start();
    return Wait(limit_ms);
  }

  // Ends the core as the transfer machine does at its cleanup.
  void Finish() { ssh_fsm_throw(handler_thread_, tc_.core_main, SSH_FCT_THREAD_FINISH); }
  // Each report kills the core at once, as an abort from inside the error
  // callback does.
  void KillOnError() { kill_on_error_ = true; }
  // Newline questions go to `question`.
  void AskWith(NewlineQuestion* question) {
    // Only the pointer is kept, so the question object has to outlive every answer still owed,
    // even one given after the run itself is gone.
    question_ = question;
    attrs_.newline_query_cb = OnNewline;
  }

  // The size the core recorded, set on the destination as the handler
  // does at the end; UINT64_MAX when none was recorded.
  uint64_t SetRecordedSize() {
    // The node's attributes begin as the stat made at open, so the size found here is whatever the
    // core left in them by the end of the copy. Call it after the core has ended.
    SshFileAttributes a = ssh_file_copy_file_get_attrs(dst_);
    // The marker cannot be mistaken for an empty file, whose recorded size is 0 and which still
    // has to be set to cut off old content.
    if (!a || !(a->flags & SSH_FILEXFER_ATTR_SIZE)) return UINT64_MAX;
    // A fresh structure with only the size flag makes the request change the size and leave the
    // other attributes alone.
    SshFileAttributesStruct size{};
    size.flags = SSH_FILEXFER_ATTR_SIZE;
    size.size = a->size;
    Reply r = Sync([&](Reply* r) {
      ssh_file_client_fsetstat(ssh_file_copy_file_get_handle(dst_), &size, Reply::OnStatus, r);
    });
    EXPECT_EQ(r.status, SSH_FX_OK);
    return a->size;
  }

  bool handler_done() const { return handler_done_; }
  bool skip_remove() const { return handler_.data.skip_remove; }
  const std::vector<std::pair<int, std::string>>& errors() const { return recorder_.errors; }
  const std::vector<ProgressCall>& progress() const { return progress_; }

 private:
  // The stand-in file handler's data: the transfer thread data first.
  struct Handler {
    // Must stay the first member: the core treats the thread context as this structure, while
    // HandlerDone casts the same pointer to Handler.
    SshFileCopyTransferThreadStruct data;
    CoreRun* run;
  };

  // The next state is chosen before the wait, so the handler resumes in HandlerDone once the
  // core's thread has ended, whether it finished, was told to finish or was killed.
  static SSH_FSM_STEP(HandlerStart) {
    SSH_FSM_SET_NEXT(HandlerDone);
    return ssh_fsm_wait_thread(thread, ssh_fc_core_create(thread));
  }
  static SSH_FSM_STEP(HandlerDone) {
    Handler* h = static_cast<Handler*>(thread_context);
    // By the time the handler runs again the core must have cleared itself from the handler's
    // data, or the handler would keep a pointer to a thread that has ended.
    EXPECT_EQ(h->data.child, nullptr);
    // The flag that Wait polls for. It is set only after the core has ended, so a true result from
    // Wait also means that the core's thread is over.
    h->run->handler_done_ = true;
    return SSH_FSM_FINISH;
  }

  static void OnProgress(SshFileCopyConnection, SshFileCopyFile, SshFileCopyConnection,
                         SshFileCopyFile, uint64_t read, uint64_t written, uint64_t skipped,
                         uint64_t seconds, int finished, void* context) {
    static_cast<CoreRun*>(context)->progress_.push_back(
        {read, written, skipped, seconds, finished});
  }
  static void OnNewline(int side, SshFileCopyNewlineAnswerCB answer, void* answer_context,
                        void* context) {
    static_cast<CoreRun*>(context)->question_->Ask(side, answer, answer_context);
  }
  static void OnError(SshFileCopyError code, const char* text, void* context) {
    CoreRun* run = static_cast<CoreRun*>(context);
    // Recorded before any kill, so the report counts even when it is the last thing the core does.
    Recorder::OnError(code, text, &run->recorder_);
    // Kills the core from within its own call to the error callback. When the callback returns,
    // the core must not go on as if its thread were still alive.
    if (run->kill_on_error_) ssh_fsm_kill_thread(run->tc_.core_main);
  }

  // Sends exactly two requests to the server, an open and a stat. The failure tests count on that
  // number when they choose which later request shall fail.
  SshFileCopyFile OpenNode(SshFileClient client, const std::string& path, unsigned int flags) {
    Reply open = kvtest::sftp::OpenPath(client, path, flags);
    EXPECT_EQ(open.status, SSH_FX_OK) << path;
    // EXPECT only records the failure, so the null return is what makes Open yield false and stops
    // the test at its ASSERT.
    if (open.status != SSH_FX_OK) return nullptr;
    // The stat follows the open, so a destination the open has just created is found too, with
    // size 0.
    Reply st = kvtest::sftp::StatPath(client, path);
    SshFileCopyFile node = ssh_file_copy_file_new();
    ssh_file_copy_file_set_name(node, ssh_xstrdup(path.c_str()));
    ssh_file_copy_file_set_handle(node, open.handle);
    // The node gets its own copy, since the reply is a local. The core later records the
    // destination's final size in such attributes.
    if (st.status == SSH_FX_OK)
      ssh_file_copy_file_set_attrs(node, ssh_file_attributes_dup(&st.attrs));
    return node;
  }

  // Hashes the file from offset 0 over the size known from the stat. The node must have
  // attributes, and the length is passed as 32 bits, so it suits files below 4 GiB. The caller
  // owns the returned copy.
  unsigned char* WholeHash(SshFileCopyFile node, size_t* len) {
    SshFileAttributes a = ssh_file_copy_file_get_attrs(node);
    Reply r = Sync([&](Reply* r) {
      ssh_file_client_hash(ssh_file_copy_file_get_handle(node), 0,
                           static_cast<uint32_t>(a->size), "sha1", Reply::OnData, r);
    });
    EXPECT_EQ(r.status, SSH_FX_OK);
    *len = r.data.size();
    return static_cast<unsigned char*>(ssh_xmemdup(r.data.data(), r.data.size()));
  }

  SshFileCopyConnection from_;
  SshFileCopyConnection to_;
  // Value-initialised, so reader, writer, hasher and core_main start as null. Tests compare them
  // with null after the end to see that the threads were cleared away.
  SshFileCopyTransferContextStruct tc_{};
  SshFileCopyTransferAttrsStruct attrs_{};
  Handler handler_{};
  SshFSMThread handler_thread_ = nullptr;
  SshFileCopyFile src_ = nullptr;
  SshFileCopyFile dst_ = nullptr;
  bool handler_done_ = false;
  bool kill_on_error_ = false;
  NewlineQuestion* question_ = nullptr;
  Recorder recorder_;
  std::vector<ProgressCall> progress_;
};

// Gives -1 for a file that cannot be examined, which differs from the old time set below and so
// never passes for an untouched file.
time_t ModifyTime(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mtime : -1;
}

// Puts both times at second 1000000000, in 2001. A write moves the modify time to the present, so
// whole seconds are enough to tell a written destination from an untouched one.
void SetOldModifyTime(const std::string& path) {
  struct timespec ts[2] = {{1000000000, 0}, {1000000000, 0}};
  utimensat(AT_FDCWD, path.c_str(), ts, 0);
}

class TransferCoreTest : public kvtest::filecopy::EventLoopTest {
 protected:
  std::string path(const std::string& rel) const { return tree_.path(rel); }
  LocalTree tree_;
};

// ---- Plain copies ------------------------------------------------------------

TEST_F(TransferCoreTest, PlainCopiesMoveEveryByteAndReportTheLastProgressOnce) {
  // The sizes lie around the block edge: 32767 and 32768 fit in one block, 32769 needs a second
  // block for one byte. 200000 bytes in blocks of 4096 make 48 whole blocks and 3392 bytes, all
  // through a single buffer.
  struct Case {
    size_t size;
    uint32_t buf_size;
    uint32_t buffers;
    const char* old_dest;  // the destination before, or nullptr for none
  } cases[] = {
      {0, 32768, 10, nullptr},
      {1, 32768, 10, "a longer old content"},
      {32767, 32768, 10, nullptr},
      {32768, 32768, 10, nullptr},
      {32769, 32768, 10, "garbage"},
      {200000, 4096, 1, nullptr},
      {100001, 1000, 3, "an older, longer or shorter destination"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    std::string content = LocalTree::Pattern(c.size);
    tree_.File("src", content);
    // The path is shared by all cases, so the previous result must go; otherwise a case meant to
    // start without a destination would find one.
    unlink(path("dst").c_str());
    if (c.old_dest) tree_.File("dst", c.old_dest);
    CoreRun run;
    run.attrs().max_buf_size = c.buf_size;
    run.attrs().max_buffers = c.buffers;
    ASSERT_TRUE(run.Open(path("src"), path("dst")));
    ASSERT_TRUE(run.Copy());
    // Has to precede the comparison at the end: the 1-byte copy over "a longer old content" leaves
    // 19 old bytes behind until the size is set.
    EXPECT_EQ(run.SetRecordedSize(), c.size);
    EXPECT_TRUE(run.errors().empty());
    EXPECT_FALSE(run.skip_remove());
    // The buffer limit is a ceiling: a small file may use fewer, but a plain copy may not go
    // beyond it.
    EXPECT_LE(run.run().buffers_allocated, c.buffers);
    ASSERT_FALSE(run.progress().empty());
    const ProgressCall& last = run.progress().back();
    EXPECT_EQ(last.finished, 1);
    EXPECT_EQ(last.read, c.size);
    EXPECT_EQ(last.written, c.size);
    EXPECT_EQ(last.skipped, 0u);
    for (size_t i = 0; i + 1 < run.progress().size(); i++)
      EXPECT_EQ(run.progress()[i].finished, 0);
    EXPECT_EQ(tree_.Read("dst"), content);
  }
}

// Blocks larger than the destination's stream takes at once: the writer
// waits for the stream instead of piling copies up in the client's queue.
// Another copier pacing on the same destination client (its callback
// replaces the core's, its writes fill the queue) must not hold the writer
// up for good; both files arrive whole.
TEST_F(TransferCoreTest, LargeBlocksPacedOnASharedDestinationStreamArriveWhole) {
  // Six whole blocks of 261120 bytes and 777 more, 1567497 bytes in all, so the core's writer has
  // to wait for the stream more than once while the other copier loads it.
  const std::string content = LocalTree::Pattern(3 * 261120 * 2 + 777);
  const std::string other = LocalTree::Pattern(4 * 1000 * 1000 + 13) + "other";
  tree_.File("src", content);
  tree_.File("other-src", other);
  CoreRun run;
  run.attrs().max_buf_size = 261120;
  run.attrs().max_buffers = 16;
  ASSERT_TRUE(run.Open(path("src"), path("dst")));
  // Start only creates the handler's thread. The core moves when the loop is served, which happens
  // during the other copier's upload, so the two compete for the same stream; Wait then serves
  // whatever is left.
  run.Start();
  kvtest::sftp::PipelinedCopy copier(run.run().destination->client, 261120, 8);
  copier.set_scribble(true);
  EXPECT_EQ(copier.Upload(path("other-src"), path("other-dst")), SSH_FX_OK);
  ASSERT_TRUE(run.Wait());
  EXPECT_EQ(run.SetRecordedSize(), content.size());
  EXPECT_TRUE(run.errors().empty());
  // Compared as a bool so that a mismatch does not print megabytes of content.
  EXPECT_TRUE(tree_.Read("dst") == content);
  EXPECT_TRUE(tree_.Read("other-dst") == other);
  // Shows that the stream really filled up. Without a stall the copy could pass and prove nothing
  // about pacing.
  EXPECT_GT(copier.stalls(), 0);
}

TEST_F(TransferCoreTest, ASlowFileGetsAReportEachSecondAndAFinalOne) {
  // Eight reads answered 300 ms late, one at a time: about 2.4 seconds.
  std::string content = LocalTree::Pattern(8 * 1000);
  tree_.File("src", content);
  SshFileServerTestOptions slow{};
  slow.read_delay_ms = 300;
  CoreRun run(&slow);
  run.attrs().max_buf_size = 1000;
  run.attrs().max_buffers = 1;
  ASSERT_TRUE(run.Open(path("src"), path("dst")));
  gint64 start = g_get_monotonic_time();
  ASSERT_TRUE(run.Copy());
  // Whole seconds, rounded down. A copy of 2.4 seconds gives 2, which allows one report for each
  // full second and the final one: 3 calls, also the least the test accepts.
  uint64_t elapsed = static_cast<uint64_t>(g_get_monotonic_time() - start) / 1000000;
  // Longer than the one-second reporting period, so a timer still running after the end would add
  // a call and break the checks on the list.
  RunFor(1100);
  const std::vector<ProgressCall>& p = run.progress();
  ASSERT_GE(p.size(), 3u);
  ASSERT_LE(p.size(), elapsed + 1);
  for (size_t i = 0; i + 1 < p.size(); i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(p[i].finished, 0);
    EXPECT_EQ(p[i].seconds, i + 1);
    EXPECT_LE(p[i].written, p[i].read);
    // The read count may stand still between two reports but never fall.
    EXPECT_GE(p[i].read, i > 0 ? p[i - 1].read : 0);
  }
  EXPECT_EQ(p.back().finished, 1);
  EXPECT_EQ(p.back().read, content.size());
  EXPECT_EQ(p.back().written, content.size());
  EXPECT_GE(p.back().seconds, p[p.size() - 2].seconds);
  EXPECT_EQ(tree_.Read("dst"), content);
}

// Blocks of 8192 bytes need several answers each: with at most 999 bytes per read, eight reads
// give 7992 bytes and a ninth the last 200. Each follow-up must land at the right offset, which
// the final comparison checks.
TEST_F(TransferCoreTest, ShortReadsAskAgainForTheRestOfTheBlock) {
  std::string content = LocalTree::Pattern(100000);
  tree_.File("src", content);
  for (uint32_t max_read : {1u, 999u, 4096u}) {
    SCOPED_TRACE(max_read);
    unlink(path("dst").c_str());
    SshFileServerTestOptions short_reads{};
    short_reads.max_read_len = max_read;
    CoreRun run(&short_reads);
    run.attrs().max_buf_size = 8192;
    run.attrs().max_buffers = 3;
    ASSERT_TRUE(run.Open(path("src"), path("dst")));
    // A limit of one byte per read means at least 100000 requests for the file, hence the longer
    // time-out.
    ASSERT_TRUE(run.Copy(60000));
    EXPECT_TRUE(run.errors().empty());
    EXPECT_EQ(run.SetRecordedSize(), content.size());
    EXPECT_EQ(tree_.Read("dst"), content);
  }
}

// The stat announced 50000 bytes, so a file that ends earlier is an error and not a short success.
// A reader that took an empty answer for a short read would ask for the same bytes again and
// again.
TEST_F(TransferCoreTest, AnOkReadWithoutDataEndsTheFileAsEndOfFile) {
  tree_.File("src", LocalTree::Pattern(50000));
  SshFileServerTestOptions empty{};
  empty.empty_read = 2;
  CoreRun run(&empty);
  run.attrs().max_buf_size = 10000;
  run.attrs().max_buffers = 2;
  ASSERT_TRUE(run.Open(path("src"), path("dst")));
  ASSERT_TRUE(run.Copy(10000)) << "the empty reply was asked again without end";
  ASSERT_EQ(run.errors().size(), 1u);
  EXPECT_EQ(run.errors()[0].first, SSH_FC_ERROR);
  // Unlike a read refused with a status, no server message follows the words, yet the space after
  // them stays.
  EXPECT_EQ(run.errors()[0].second, path("src") + " (src): got EOF reading file ");
  EXPECT_TRUE(run.skip_remove());
}

// ---- Failures --------------------------------------------------------------------

TEST_F(TransferCoreTest, FailedReadsAndWritesReportTheirWordsAndCodeOnce) {
  // `status` is the number the server sends, `code` and `words` are what the core makes of it, and
  // `server_msg` is the server's own text, quoted in the report. A status may map to a plain
  // failure code and still have words of its own, as 11 and 13 do.
  struct Case {
    bool on_read;
    uint32_t status;
    SshFileCopyError code;
    const char* words;
    const char* server_msg;
  } cases[] = {
      {true, 1, SSH_FC_ERROR, "got EOF reading file", "End of file"},
      {false, 1, SSH_FC_ERROR, "got EOF writing file", "End of file"},
      {true, 2, SSH_FC_ERROR_NO_SUCH_FILE, "no such file", "No such file"},
      {false, 3, SSH_FC_ERROR_PERMISSION_DENIED, "permission denied", "Permission denied"},
      {true, 4, SSH_FC_ERROR_FAILURE, "undefined error", "Failure"},
      {false, 4, SSH_FC_ERROR_FAILURE, "undefined error", "Failure"},
      {true, 5, SSH_FC_ERROR_PROTOCOL_MISMATCH, "protocol error", "Bad message"},
      // Not in the table of read and write statuses: an undefined error.
      {true, 6, SSH_FC_ERROR_FAILURE, "undefined error", "No connection"},
      {false, 6, SSH_FC_ERROR_FAILURE, "undefined error", "No connection"},
      {true, 8, SSH_FC_ERROR, "unsupported operation", "Operation unsupported"},
      {false, 11, SSH_FC_ERROR_FAILURE, "file already exists", "File already exists"},
      {true, 13, SSH_FC_ERROR_FAILURE, "no media", "No media"},
  };
  std::string content = LocalTree::Pattern(300000);
  // At 16384 bytes a block the default 10 buffers hold 163840 bytes, so much of the file is still
  // to be moved when the failure arrives.
  tree_.File("src", content);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.words) + (c.on_read ? " read" : " write"));
    unlink(path("dst").c_str());
    // Each endpoint gets an open and a stat first; the third request is
    // the first read (or write).
    SshFileServerTestOptions failing{};
    // Counted for each endpoint by itself. An extra request in OpenNode would shift the failure to
    // another operation.
    failing.fail_request = 3;
    failing.fail_status = c.status;
    CoreRun run(c.on_read ? &failing : nullptr, c.on_read ? nullptr : &failing);
    run.attrs().max_buf_size = 16384;
    ASSERT_TRUE(run.Open(path("src"), path("dst")));
    ASSERT_TRUE(run.Copy());
    // Gives other requests of the same run time to come back; a second report from one of them
    // would break the count below.
    RunFor(20);
    ASSERT_EQ(run.errors().size(), 1u);
    EXPECT_EQ(run.errors()[0].first, c.code);
    std::string side = c.on_read ? "src" : "dst";
    std::string name = path(side);
    EXPECT_EQ(run.errors()[0].second, name + " (" + side + "): " + c.words + " (server msg: '" +
                                        c.server_msg + "')");
    // Set for a failed copy on either side, while the plain copies above leave it unset.
    EXPECT_TRUE(run.skip_remove());
    EXPECT_EQ(run.run().reader, nullptr);
    EXPECT_EQ(run.run().writer, nullptr);
  }
}

TEST_F(TransferCoreTest, AReportThatEndsTheCoreAtOnceIsItsLastDeed) {
  tree_.File("src", LocalTree::Pattern(300000));
  for (bool on_read : {true, false}) {
    SCOPED_TRACE(on_read ? "read" : "write");
    unlink(path("dst").c_str());
    SshFileServerTestOptions failing{};
    // With the open and the stat before it, the fourth request is the second read or write, so one
    // block has already gone through when the core is killed from its own report.
    failing.fail_request = 4;
    failing.fail_status = SSH_FX_FAILURE;
    CoreRun run(on_read ? &failing : nullptr, on_read ? nullptr : &failing);
    run.attrs().max_buf_size = 16384;
    run.KillOnError();
    ASSERT_TRUE(run.Open(path("src"), path("dst")));
    // Must still return true: the handler's wait ends for a killed core just as for one that
    // finishes.
    ASSERT_TRUE(run.Copy());
    RunFor(20);
    EXPECT_EQ(run.errors().size(), 1u);
    EXPECT_EQ(run.run().reader, nullptr);
    EXPECT_EQ(run.run().writer, nullptr);
    EXPECT_EQ(run.run().core_main, nullptr);
  }
}

TEST_F(TransferCoreTest, EndingTheCoreMidFileAbandonsEverythingAndReportsNothing) {
  struct Case {
    // The four cases pair two ways of ending with two stages. A finish message lets the core clean
    // up in its own step, while a kill leaves that to whatever runs when a thread is destroyed;
    // both must end with the same cleared state.
    const char* what;
    bool kill;     // killed at once, else told to finish
    bool hashing;  // ended while block digests are on their way
  } cases[] = {
      {"finish message while reading", false, false},
      {"killed while reading", true, false},
      {"finish message while hashing", false, true},
      {"killed while hashing", true, true},
  };
  std::string content = LocalTree::Pattern(100000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tree_.File("src", content);
    tree_.File("dst", content);
    SshFileServerTestOptions slow{};
    // The delays keep requests unanswered long enough to end the core between a question and its
    // answer. With 25 blocks and 2 buffers at 100 ms a read, the copy cannot be over before the
    // end is ordered.
    slow.read_delay_ms = 100;
    slow.hash_delay_ms = 100;
    CoreRun run(&slow, &slow);
    run.attrs().max_buf_size = 4096;
    run.attrs().max_buffers = 2;
    run.attrs().incremental_checksum = c.hashing;
    ASSERT_TRUE(run.Open(path("src"), path("dst")));
    run.Start();
    SshFileCopyTransferContextStruct& tc = run.run();
    // Waits for the stage itself instead of a fixed time: the hasher's thread, or reader and
    // writer together.
    ASSERT_TRUE(RunUntil([&] { return c.hashing ? tc.hasher != nullptr : tc.reader && tc.writer; },
                         5000));
    // Long enough for the threads to send requests, yet far below the 100 ms delay, so those are
    // still open when the core ends.
    RunFor(5);
    ASSERT_FALSE(run.handler_done());
    if (c.kill)
      ssh_fsm_kill_thread(tc.core_main);
    else
      run.Finish();
    ASSERT_TRUE(run.Wait());
    // Counted only after the handler has gone on; reports before the end are allowed, later ones
    // are not.
    size_t progress_calls = run.progress().size();
    // Outlasts both the late answers and one reporting period, so a reply reaching an ended thread
    // or a timer left running would show up here.
    RunFor(1200);
    EXPECT_TRUE(run.errors().empty());
    EXPECT_EQ(run.progress().size(), progress_calls) << "progress after the end";
    EXPECT_EQ(tc.reader, nullptr);
    EXPECT_EQ(tc.writer, nullptr);
    EXPECT_EQ(tc.hasher, nullptr);
    EXPECT_EQ(tc.core_main, nullptr);
  }
}

// ---- Newline conversion ----------------------------------------------------------------

struct ConvertCase {
  // One conversion: the newlines of both sides, the source's bytes and the exact bytes expected.
  // `old_dest` is null when no destination exists beforehand.
  const char* what;
  const char* src_nl;
  const char* dest_nl;
  std::string content;
  uint32_t buf_size;
  uint32_t max_read;  // 0: whole blocks
  const char* old_dest;
  std::string expected;
};

TEST_F(TransferCoreTest, TextFilesGetTheDestinationsNewlines) {
  // Small blocks put newlines on block edges. The first case is cut into "ab\r", "\ncd", "\r\ne"
  // and "f": its first CR LF is split over two blocks, the second lies whole in one, and both must
  // become a single LF.
  const ConvertCase cases[] = {
      {"CR LF to LF", "\r\n", "\n", "ab\r\ncd\r\nef", 3, 0, nullptr, "ab\ncd\nef"},
      // The CR ends block 0 and its LF begins block 1; the last CR is alone.
      {"CR at a block edge, lone CR at the end", "\r\n", "\n", "abcdefg\r\nxyz\r", 8, 0, nullptr,
       "abcdefg\nxyz\r"},
      {"LF to CR LF over a longer old destination", "\n", "\r\n", "a\nb\n", 32768, 0,
       "0123456789ABCDEFGHIJ", "a\r\nb\r\n"},
      {"empty file", "\r\n", "\n", "", 16, 0, "old", ""},
      {"longer output than one block", "\n", "\r\n", std::string(40, '\n'), 16, 0, nullptr,
       [] {
         std::string s;
         for (int i = 0; i < 40; i++) s += "\r\n";
         return s;
       }()},
      // Every read is short and the converter holds every block above the
      // gap: the rest of a block needs a buffer beyond the others.
      {"short reads with one buffer", "\r\n", "\n",
       [] {
         // About 300 lines in blocks of 8 bytes, read 3 at a time: a full block takes three
         // answers of 3, 3 and 2 bytes, so nearly every block has a rest to fetch while the
         // converter waits.
         std::string s;
         for (int i = 0; i < 300; i++) s += "line " + std::to_string(i) + "\r\n";
         return s;
       }(),
       8, 3, nullptr,
       [] {
         std::string s;
         for (int i = 0; i < 300; i++) s += "line " + std::to_string(i) + "\n";
         return s;
       }()},
  };
  for (const ConvertCase& c : cases) {
    SCOPED_TRACE(c.what);
    tree_.File("src", c.content);
    unlink(path("dst").c_str());
    if (c.old_dest) tree_.File("dst", c.old_dest);
    SshFileServerTestOptions short_reads{};
    short_reads.max_read_len = c.max_read;
    CoreRun run(&short_reads);
    run.attrs().transfer_mode = SSH_FC_TRANSFER_MODE_ALL_TEXT;
    run.attrs().max_buf_size = c.buf_size;
    // The tightest setting: a reader that kept strictly to one buffer while the converter held it
    // could never fetch what the converter waits for.
    run.attrs().max_buffers = 1;
    run.SetNewlines(c.src_nl, c.dest_nl);
    ASSERT_TRUE(run.Open(path("src"), path("dst")));
    ASSERT_TRUE(run.Copy(10000)) << "the converter waits for data the reader cannot fetch";
    EXPECT_TRUE(run.errors().empty());
    EXPECT_EQ(run.SetRecordedSize(), c.expected.size());
    EXPECT_EQ(tree_.Read("dst"), c.expected);
    ASSERT_FALSE(run.progress().empty());
    // The two counts differ under conversion, since `read` counts source bytes and `written`
    // converted ones: "a\nb\n" ends with 4 read and 6 written.
    EXPECT_EQ(run.progress().back().read, c.content.size());
    EXPECT_EQ(run.progress().back().written, c.expected.size());
  }
}

TEST_F(TransferCoreTest, OnlyNamesWithAnAsciiExtensionAreConvertedByExtension) {
  struct Case {
    // The extension needs a dot before it, so the bare name "txt" does not count, and in
    // "a.TXT.bin" the "txt" is not at the end. The list is split at commas: in "[,c" the first
    // item fails to compile, and "c" still matches.
    const char* name;
    const char* extensions;
    bool converted;
  } cases[] = {
      {"notes.txt", "txt,c", true}, {"main.c", "txt,c", true},  {"image.png", "txt,c", false},
      {"txt", "txt", false},        {"a.TXT.bin", "txt", false}, {"a.txt", "", false},
      {"a.c", "[,c", true},  // an item that does not compile matches nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tree_.File(c.name, "x\r\ny\r\n");
    unlink(path("dst").c_str());
    CoreRun run;
    // With both bits set the extension decides: "image.png" is copied unchanged although the
    // all-text bit is there too.
    run.attrs().transfer_mode = SSH_FC_TRANSFER_MODE_BY_EXTENSION | SSH_FC_TRANSFER_MODE_ALL_TEXT;
    run.attrs().ascii_extensions = c.extensions;
    run.SetNewlines("\r\n", "\n");
    ASSERT_TRUE(run.Open(path(c.name), path("dst")));
    ASSERT_TRUE(run.Copy());
    run.SetRecordedSize();
    EXPECT_EQ(tree_.Read("dst"), c.converted ? "x\ny\n" : "x\r\ny\r\n");
  }
}

TEST_F(TransferCoreTest, AMissingNewlineIsAskedForOnceOrTheFileIsCopiedUnconverted) {
  struct Case {
    const char* what;
    bool ask;
    bool later;
    const char* src_nl;
    const char* dest_nl;
    // The expected sides in order. Only a side whose newline is missing is asked for, and none
    // when asking is off.
    std::vector<int> asked;
    const char* error;  // the report's middle word, or nullptr
    const char* expected;
  } cases[] = {
      {"ask for the destination's", true, false, "\n", nullptr, {1}, nullptr, "a\r\nb\r\n"},
      {"ask for both, answered later", true, true, nullptr, nullptr, {0, 1}, nullptr,
       "a\r\nb\r\n"},
      {"no asking: destination missing", false, false, "\n", nullptr, {}, "destination",
       "a\nb\n"},
      {"no asking: source missing", false, false, nullptr, "\r\n", {}, "source", "a\nb\n"},
      {"no asking: both missing", false, false, nullptr, nullptr, {}, "source and destination",
       "a\nb\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tree_.File("src", "a\nb\n");
    unlink(path("dst").c_str());
    NewlineQuestion question;
    question.later = c.later;
    CoreRun run;
    run.attrs().transfer_mode =
        SSH_FC_TRANSFER_MODE_ALL_TEXT | (c.ask ? SSH_FC_TRANSFER_MODE_NL_CONV_ASK : 0);
    // Installed even where asking is off, so a question the core should not put would be caught in
    // `sides`.
    run.AskWith(&question);
    run.SetNewlines(c.src_nl, c.dest_nl);
    ASSERT_TRUE(run.Open(path("src"), path("dst")));
    run.Start();
    if (c.later) {
      // The source's question first, then the destination's.
      for (const char* answer : {"\n", "\r\n"}) {
        ASSERT_TRUE(RunUntil([&] { return question.pending != nullptr; }));
        auto pending = question.pending;
        // Cleared before the answer is given, because the answer may bring the next question at
        // once. Clearing it afterwards could wipe that one out and leave the loop waiting for it.
        question.pending = nullptr;
        pending(answer, question.pending_context);
      }
    }
    ASSERT_TRUE(run.Wait());
    run.SetRecordedSize();
    EXPECT_EQ(question.sides, c.asked);
    EXPECT_EQ(tree_.Read("dst"), c.expected);
    // The report is a warning in effect: the core still copies the whole file, byte for byte, and
    // the handler goes on.
    if (c.error) {
      ASSERT_EQ(run.errors().size(), 1u);
      EXPECT_EQ(run.errors()[0].first, SSH_FC_ERROR);
      EXPECT_EQ(run.errors()[0].second,
                path("src") + " (src): Failed to get " + c.error +
                    " newline convention, consult software manual on how to set it manually. "
                    "File will NOT be converted.");
    } else {
      EXPECT_TRUE(run.errors().empty());
    }
  }
}

TEST_F(TransferCoreTest, ACoreEndedWhileANewlineQuestionIsOpenTakesTheLateAnswer) {
  tree_.File("src", "a\nb\n");
  // Declared outside the inner block on purpose: it must survive the run so that the kept callback
  // and context can be used after the run is destroyed.
  NewlineQuestion question;
  question.later = true;
  {
    CoreRun run;
    run.attrs().transfer_mode = SSH_FC_TRANSFER_MODE_ALL_TEXT | SSH_FC_TRANSFER_MODE_NL_CONV_ASK;
    run.AskWith(&question);
    run.SetNewlines("\n", nullptr);
    ASSERT_TRUE(run.Open(path("src"), path("dst")));
    run.Start();
    ASSERT_TRUE(RunUntil([&] { return question.pending != nullptr; }));
    run.Finish();
    ASSERT_TRUE(run.Wait());
    EXPECT_TRUE(run.errors().empty());
  }
  // The answer comes after the run has gone: nothing may use it.
  question.pending("\r\n", question.pending_context);
  // Open created the file, and the core ended before it wrote anything, so it exists and is empty.
  EXPECT_EQ(tree_.Read("dst"), "");
}

// ---- Whole-file and block digests ------------------------------------------------------

TEST_F(TransferCoreTest, EqualWholeFileDigestsSkipTheCopyWithOneProgressReport) {
  std::string content = LocalTree::Pattern(70000);
  tree_.File("src", content);
  tree_.File("dst", content);
  // Done before the run opens the file, so a later change of the time can only come from the run.
  SetOldModifyTime(path("dst"));
  CoreRun run;
  run.attrs().checksum = true;
  ASSERT_TRUE(run.Open(path("src"), path("dst")));
  run.HashWholeFiles();
  ASSERT_TRUE(run.Copy());
  ASSERT_EQ(run.progress().size(), 1u);
  const ProgressCall& p = run.progress()[0];
  EXPECT_EQ(p.read, content.size());
  EXPECT_EQ(p.written, content.size());
  EXPECT_EQ(p.skipped, content.size());
  // The skip is reported as one second although it takes less. All three byte counts equal the
  // file's size, as skipped bytes also count as read and written.
  EXPECT_EQ(p.seconds, 1u);
  EXPECT_EQ(p.finished, 1);
  EXPECT_TRUE(run.errors().empty());
  EXPECT_FALSE(run.skip_remove());
  // SetRecordedSize is left out of this test, since setting the size could itself move the time
  // checked here.
  EXPECT_EQ(ModifyTime(path("dst")), 1000000000) << "the destination was written";
}

struct BlockCase {
  const char* what;
  size_t size;
  size_t dest_size;       // the destination's bytes are the source's ...
  std::vector<size_t> differ;  // ... except one byte in each of these blocks
  // The bytes of the equal blocks before the first difference. A mismatch at block 4 gives 4 *
  // 1000 = 4000. With blocks 2 and 7 it is 2000, since nothing after block 2 is skipped. A
  // destination of 3500 bytes matches in blocks 0 to 2 only, as its block 3 is half as long, which
  // gives 3000.
  uint64_t skipped;
  bool dest_hashing;      // the destination's server hashes
  bool written;           // the destination file was written at all
};

TEST_F(TransferCoreTest, BlockDigestsCopyOnlyFromTheFirstDifferentBlockOn) {
  const size_t kBlock = 1000;
  const BlockCase cases[] = {
      {"mismatch at block 4", 10000, 10000, {4}, 4000, true, true},
      {"mismatch at blocks 2 and 7", 10000, 10000, {2, 7}, 2000, true, true},
      {"last short block differs", 9500, 9500, {9}, 9000, true, true},
      {"shorter destination", 10000, 3500, {}, 3000, true, true},
      {"equal files", 10000, 10000, {}, 10000, true, false},
      {"destination server without hashing", 10000, 10000, {}, 0, false, true},
  };
  for (const BlockCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::string content = LocalTree::Pattern(c.size);
    std::string old = content.substr(0, c.dest_size);
    // Changes byte 17 of the block, which also exists in the short last block of the 9500-byte
    // file. XOR with a value other than zero always yields a different byte.
    for (size_t b : c.differ) old[b * kBlock + 17] ^= 0x5a;
    tree_.File("src", content);
    tree_.File("dst", old);
    SetOldModifyTime(path("dst"));
    SshFileServerTestOptions no_hash{};
    // Leaves hashing out of the destination's server only. The core must then copy the whole file,
    // even an equal one, without reporting an error.
    no_hash.omit_hash = !c.dest_hashing;
    CoreRun run(nullptr, &no_hash);
    run.attrs().incremental_checksum = true;
    run.attrs().max_buf_size = kBlock;
    // With one block compared at a time nothing past the first difference has been checked yet,
    // which makes the skipped count exact.
    run.attrs().max_concurrent_hashes = 1;
    ASSERT_TRUE(run.Open(path("src"), path("dst")));
    ASSERT_TRUE(run.Copy());
    // Read before SetRecordedSize, whose request could move the time and make an untouched file
    // look written.
    time_t modified = ModifyTime(path("dst"));
    EXPECT_TRUE(run.errors().empty());
    EXPECT_EQ(run.SetRecordedSize(), c.size);
    ASSERT_FALSE(run.progress().empty());
    const ProgressCall& last = run.progress().back();
    EXPECT_EQ(last.finished, 1);
    // Skipped bytes count as read and written too: a mismatch at block 4 ends with 10000 read,
    // 10000 written and 4000 skipped, so 6000 really moved.
    EXPECT_EQ(last.read, c.size);
    EXPECT_EQ(last.written, c.size);
    EXPECT_EQ(last.skipped, c.skipped);
    EXPECT_EQ(tree_.Read("dst"), content);
    EXPECT_EQ(modified != 1000000000, c.written) << "the destination was written";
    EXPECT_EQ(run.run().hasher, nullptr);
  }
}

TEST_F(TransferCoreTest, ManyBlocksHashedAtOnceStillCopyOnlyDifferentBlocks) {
  // With every block's digests in flight at once the checker may take
  // blocks above the first different one before it: those are equal and
  // skipped, and everything ends up equal.
  const size_t kBlock = 512;
  // 64 whole blocks and a last one of 100 bytes. The changed byte lies at 40 * 512 + 3 = 20483, in
  // block 40.
  std::string content = LocalTree::Pattern(64 * kBlock + 100);
  std::string old = content;
  old[40 * kBlock + 3] ^= 1;
  tree_.File("src", content);
  tree_.File("dst", old);
  CoreRun run;
  run.attrs().incremental_checksum = true;
  run.attrs().max_buf_size = kBlock;
  run.attrs().max_concurrent_hashes = 8;
  ASSERT_TRUE(run.Open(path("src"), path("dst")));
  ASSERT_TRUE(run.Copy());
  EXPECT_TRUE(run.errors().empty());
  EXPECT_EQ(run.SetRecordedSize(), content.size());
  EXPECT_EQ(tree_.Read("dst"), content);
  // A lower bound, as the 40 equal blocks before the difference, 20480 bytes, are skipped for
  // certain, while how many later ones are depends on the order in which digests arrive.
  EXPECT_GE(run.progress().back().skipped, 40 * kBlock);
  EXPECT_EQ(run.progress().back().written, content.size());
}

}  // namespace

// ---- Through the transfer machine, with the newlines the servers announce ----------

// One file copied by a whole run between two local endpoints.
class TransferRun {
 public:
  TransferRun(const SshFileServerTestOptions* src_options,
              const SshFileServerTestOptions* dst_options)
      : from_(ConnectLocal(src_options)), to_(ConnectLocal(dst_options)) {
    attrs_.progress_cb = OnProgress;
    attrs_.context = this;
  }
  ~TransferRun() {
    // Still null when Copy was never called or a connection was missing.
    if (list_) ssh_adt_destroy(list_);
    ssh_file_copy_connection_free(from_);
    ssh_file_copy_connection_free(to_);
    kvtest::sftp::SettleLoop();
  }
  SshFileCopyTransferAttrsStruct& attrs() { return attrs_; }

  // Copies src to dst; false when the run did not end in time.
  bool Copy(const std::string& src, const std::string& dst) {
    // Meant for one call per object: the list and the recorder are kept as members and are not
    // reset. The transfer holds pointers to attrs_ and recorder_, so the object must live until
    // the run has ended.
    if (!from_ || !to_) return false;
    list_ = ssh_file_copy_file_list_new(nullptr, nullptr);
    SshFileCopyFile item = ssh_file_copy_file_new();
    ssh_file_copy_file_set_name(item, ssh_xstrdup(src.c_str()));
    // From here the item is reached through the list; nothing in this class frees it separately.
    ssh_adt_insert(list_, item);
    ssh_file_copy_transfer(from_, list_, to_, dst.c_str(), &attrs_, Recorder::OnReady,
                           Recorder::OnError, &recorder_);
    // Waits for the ready callback, so false means that it did not come in time. Failures of the
    // transfer itself appear in the recorder's code and errors.
    return recorder_.WaitReady();
  }

  const Recorder& recorder() const { return recorder_; }
  const std::vector<ProgressCall>& progress() const { return progress_; }

 private:
  static void OnProgress(SshFileCopyConnection, SshFileCopyFile, SshFileCopyConnection,
                         SshFileCopyFile, uint64_t read, uint64_t written, uint64_t skipped,
                         uint64_t seconds, int finished, void* context) {
    static_cast<TransferRun*>(context)->progress_.push_back(
        {read, written, skipped, seconds, finished});
  }

  SshFileCopyConnection from_;
  SshFileCopyConnection to_;
  SshFileCopyTransferAttrsStruct attrs_{};
  SshADTContainer list_ = nullptr;
  Recorder recorder_;
  std::vector<ProgressCall> progress_;
};

TEST_F(TransferCoreTest, TextRunsConvertBetweenTheNewlinesTheServersAnnounce) {
  // CR LF as one SSH string: the data's first byte is zero.
  static const char kEncodedCrLf[] = {0, 0, 0, 2, '\r', '\n'};
  struct Case {
    const char* what;
    const char* src_data;  // the source server's newline data
    size_t src_len;
    const char* dst_data;
    size_t dst_len;
    std::string content;
    const char* old_dest;
    uint32_t buf_size;
    std::string expected;
  } cases[] = {
      {"CR LF to LF, plain data", "\r\n", 2, "\n", 1, "ab\r\ncd\r\nef\r", nullptr, 4,
       "ab\ncd\nef\r"},
      {"CR LF given as an SSH string", kEncodedCrLf, sizeof kEncodedCrLf, "\n", 1, "x\r\ny\r\n",
       nullptr, 32768, "x\ny\n"},
      {"LF to CR LF over a longer old destination", "\n", 1, "\r\n", 2, "1\n2\n3\n",
       "a much longer old destination file", 2, "1\r\n2\r\n3\r\n"},
      {"empty file", "\r\n", 2, "\n", 1, "", "old", 32768, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tree_.File("src", c.content);
    unlink(path("dst").c_str());
    if (c.old_dest) tree_.File("dst", c.old_dest);
    SshFileServerTestOptions src_options{}, dst_options{};
    src_options.newline_data = c.src_data;
    src_options.newline_len = c.src_len;
    dst_options.newline_data = c.dst_data;
    dst_options.newline_len = c.dst_len;
    TransferRun run(&src_options, &dst_options);
    run.attrs().transfer_mode = SSH_FC_TRANSFER_MODE_ALL_TEXT;
    run.attrs().max_buf_size = c.buf_size;
    ASSERT_TRUE(run.Copy(path("src"), path("dst")));
    EXPECT_EQ(run.recorder().ready_code, SSH_FC_OK) << run.recorder().ready_message;
    EXPECT_TRUE(run.recorder().errors.empty());
    // No size is set by the test here, as the machine has to do it: the 34-byte old destination
    // must end up as the 9 bytes "1\r\n2\r\n3\r\n".
    EXPECT_EQ(tree_.Read("dst"), c.expected);
    ASSERT_FALSE(run.progress().empty());
    EXPECT_EQ(run.progress().back().read, c.content.size());
    EXPECT_EQ(run.progress().back().written, c.expected.size());
  }
}

TEST_F(TransferCoreTest, RunsWithDigestsCopyPlainlyWhenAServerCannotHash) {
  struct Case {
    const char* what;
    bool src_hashes;
    bool dst_hashes;
    bool equal;  // the destination already holds the source's bytes
    // The exact number of reports, or 0 where it is not checked because it depends on how long the
    // copy takes.
    size_t progress_calls;
    // The changed byte 50000 lies in block 12, which starts at 12 * 4096 = 49152, so exactly the
    // blocks before it are skipped. Equal files skip all 60000 bytes through the whole-file
    // digest, and a missing digest on either side skips nothing.
    uint64_t skipped;
  } cases[] = {
      {"both hash, equal files", true, true, true, 1, 60000},
      {"both hash, one block differs", true, true, false, 0, 49152},
      {"destination cannot hash", true, false, false, 0, 0},
      {"source cannot hash", false, true, false, 0, 0},
      {"neither can hash, equal files", false, false, true, 0, 0},
  };
  std::string content = LocalTree::Pattern(60000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string old = content;
    if (!c.equal) old[50000] ^= 0x20;
    tree_.File("src", content);
    tree_.File("dst", old);
    SshFileServerTestOptions src_options{}, dst_options{};
    src_options.omit_hash = !c.src_hashes;
    dst_options.omit_hash = !c.dst_hashes;
    TransferRun run(&src_options, &dst_options);
    // With both kinds of digest on, equal files are settled by the whole-file one with a single
    // report; only when those differ do the block digests come into play.
    run.attrs().checksum = true;
    run.attrs().incremental_checksum = true;
    run.attrs().max_buf_size = 4096;
    // One block compared at a time: the blocks above the different one are
    // then never compared, and the bytes skipped are exact.
    run.attrs().max_concurrent_hashes = 1;
    ASSERT_TRUE(run.Copy(path("src"), path("dst")));
    EXPECT_EQ(run.recorder().ready_code, SSH_FC_OK) << run.recorder().ready_message;
    EXPECT_TRUE(run.recorder().errors.empty());
    EXPECT_EQ(tree_.Read("dst"), content);
    ASSERT_FALSE(run.progress().empty());
    if (c.progress_calls) {
      EXPECT_EQ(run.progress().size(), c.progress_calls);
    }
    const ProgressCall& last = run.progress().back();
    EXPECT_EQ(last.finished, 1);
    EXPECT_EQ(last.read, content.size());
    EXPECT_EQ(last.written, content.size());
    EXPECT_EQ(last.skipped, c.skipped);
    // Only the whole-file shortcut has a fixed time, reported as one second; for real copies the
    // seconds are left unchecked.
    if (c.progress_calls == 1) {
      EXPECT_EQ(last.seconds, 1u);
    }
  }
}
