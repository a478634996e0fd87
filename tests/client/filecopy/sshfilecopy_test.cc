// The copy records and endpoints: full paths, the path helpers, file lists
// sorted only when walked, the status texts and outcomes of the one
// completion handler (directly and through real requests to our server),
// and the local connect with an abort before the client is ready.
#include "client/filecopy/sshfilecopy.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "qsh32/core/sshdebug.h"
#include "qsh32/core/sshmalloc.h"
#include "tests/client/filecopy/filecopy_test_support.h"

namespace {

using kvtest::filecopy::ConnectLocal;
using kvtest::filecopy::EventLoopTest;
using kvtest::filecopy::LocalTree;
using kvtest::filecopy::ReverseByName;
using kvtest::filecopy::RunFor;
using kvtest::filecopy::RunUntil;
using kvtest::filecopy::WalkPaths;

std::string Take(char* text) {
  std::string s = text ? text : "<none>";
  ssh_xfree(text);
  return s;
}

// Each setter is handed a heap copy of its own, so the caller may pass literals. The returned
// record belongs to the caller until it is added to a parent or inserted into a list.
SshFileCopyFile NewFile(const char* name, const char* new_name = nullptr) {
  SshFileCopyFile f = ssh_file_copy_file_new();
  ssh_file_copy_file_set_name(f, ssh_xstrdup(name));
  if (new_name) ssh_file_copy_file_set_new_name(f, ssh_xstrdup(new_name));
  return f;
}

// ---- Paths ------------------------------------------------------------------

struct FullPathCase {
  std::vector<std::pair<const char*, const char*>> chain;  // name, new name; top first
  const char* expected;
};

// The expected texts fit one rule: a slash is put between two names unless the left part already
// ends in one. So "/" and "etc" give "/etc", while "a", "/" and "f" give "a/" plus "/", then "f"
// with no further slash, which is "a//f". A new name replaces the old one wherever it stands in
// the chain, and escapes pass through unchanged.
TEST(CopyRecords, FullPathJoinsEffectiveNamesOfAncestors) {
  const FullPathCase cases[] = {
      {{{".", nullptr}, {"x", nullptr}}, "./x"},
      {{{"/", nullptr}, {"etc", nullptr}, {"hosts", nullptr}}, "/etc/hosts"},
      {{{"a/b", nullptr}, {"c", nullptr}}, "a/b/c"},
      {{{"x", nullptr}}, "x"},
      {{{"/", nullptr}}, "/"},
      {{{"/", nullptr}, {"old", "new"}, {"f", nullptr}}, "/new/f"},
      {{{"base", "/"}, {"f", nullptr}}, "/f"},
      {{{"d", nullptr}, {"a\\*b", nullptr}}, "d/a\\*b"},
      {{{"a", nullptr}, {"/", nullptr}, {"f", nullptr}}, "a//f"},
  };
  // Joined in one go, and step by step when the steps are traced in the
  // debug log: the same text either way.
  for (int traced = 0; traced < 2; traced++) {
    // Only the second pass raises the level, so the same cases run once without and once with
    // tracing.
    if (traced) ssh_debug_set_module_level("SshFileCopy", 9);
    for (const auto& c : cases) {
      SshFileCopyFile top = NewFile(c.chain[0].first, c.chain[0].second);
      SshFileCopyFile leaf = top;
      for (size_t i = 1; i < c.chain.size(); i++) {
        SshFileCopyFile child = NewFile(c.chain[i].first, c.chain[i].second);
        ssh_file_copy_file_add_entry(leaf, child);
        leaf = child;
      }
      EXPECT_EQ(c.expected, Take(ssh_file_copy_file_full_path(leaf))) << "traced " << traced;
      // Freeing the top is enough: every child was handed to its parent by the add call, so a
      // separate free of the leaf would release it twice.
      ssh_file_copy_file_free(top);
    }
  }
  // Module levels are global to the process, so they are reset here to keep the tracing out of
  // later tests.
  ssh_debug_clear_modules();
}

// A backslash is dropped and the character after it is kept as it is, even when that is another
// backslash. One with nothing after it stays. Three backslashes therefore give two: the first pair
// yields one, and the third has no partner.
TEST(CopyRecords, UnescapeDropsOneBackslashPerEscape) {
  const std::pair<const char*, const char*> cases[] = {
      {"a\\*b", "a*b"},   {"a\\\\b", "a\\b"}, {"ab\\", "ab\\"},     {"", ""},
      {"\\", "\\"},       {"plain", "plain"}, {"\\\\\\", "\\\\"},   {"\\a\\b", "ab"},
      {"x\\\\\\*", "x\\*"}, {"a\\/b", "a/b"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.second, Take(ssh_file_copy_unescape(c.first))) << c.first;
}

TEST(CopyRecords, SplitPathAtTheLastSlash) {
  struct Case {
    const char* path;
    const char* directory;  // nullptr: none
    const char* last;
  };
  const Case cases[] = {
      {"abc", nullptr, "abc"}, {"/c", "/", "c"},    {"/", nullptr, "/"},
      {"a/b/c", "a/b", "c"},   {"a/", nullptr, "a"}, {"./x*", ".", "x*"},
      {"/x/y", "/x", "y"},     {"a\\/b", "a\\", "b"},
  };
  for (const auto& c : cases) {
    // Both pointers start as non-null junk, so a null directory can only come from the call having
    // written it. An output left untouched would make Take read a bad address.
    char* dir = reinterpret_cast<char*>(1);
    char* last = reinterpret_cast<char*>(1);
    ssh_file_copy_split_path(c.path, &dir, &last);
    EXPECT_EQ(c.directory ? c.directory : "<none>", Take(dir)) << c.path;
    EXPECT_EQ(c.last, Take(last)) << c.path;
    // Either part may be discarded.
    ssh_file_copy_split_path(c.path, nullptr, &last);
    EXPECT_EQ(c.last, Take(last)) << c.path;
    ssh_file_copy_split_path(c.path, &dir, nullptr);
    EXPECT_EQ(c.directory ? c.directory : "<none>", Take(dir)) << c.path;
  }
}

// A lost connection maps to the plain failure code here. The status handler tested below is
// different: it gives the same status its own connection error.
TEST(CopyRecords, StatusToErrorKeepsThreeStatusesApart) {
  const std::pair<SshFileClientError, SshFileCopyError> cases[] = {
      {SSH_FX_OK, SSH_FC_OK},
      {SSH_FX_EOF, SSH_FC_ERROR_FAILURE},
      {SSH_FX_NO_SUCH_FILE, SSH_FC_ERROR_NO_SUCH_FILE},
      {SSH_FX_PERMISSION_DENIED, SSH_FC_ERROR_PERMISSION_DENIED},
      {SSH_FX_FAILURE, SSH_FC_ERROR_FAILURE},
      {SSH_FX_CONNECTION_LOST, SSH_FC_ERROR_FAILURE},
      {SSH_FX_NO_SUCH_PATH, SSH_FC_ERROR_FAILURE},
      {SSH_FX_OUT_OF_MEMORY, SSH_FC_ERROR_FAILURE},
  };
  for (const auto& c : cases) EXPECT_EQ(c.second, ssh_file_copy_status_to_error(c.first)) << c.first;
}

TEST(CopyRecords, FormatMakesANewText) {
  EXPECT_EQ("File ``a b'' (7)", Take(ssh_file_copy_format("File ``%s'' (%d)", "a b", 7)));
}

// ---- Files and lists ------------------------------------------------------------

TEST(CopyRecords, ListKeepsInsertionOrderUntilWalked) {
  SshFileCopyFile base = NewFile(".");
  for (const char* n : {"b", "a", "B", "c"}) ssh_file_copy_file_add_entry(base, NewFile(n));
  // A new name decides the place: "z" sorts as "0".
  ssh_file_copy_file_add_entry(base, NewFile("z", "0"));
  SshADTContainer entries = ssh_file_copy_file_get_dir_entries(base);
  std::vector<std::string> before;
  // Enumerating the container directly does no sorting, so the names come out as they were added.
  // The last one reads "0" because the name getter returns the new name when there is one.
  for (SshADTHandle h = ssh_adt_enumerate_start(entries); h != SSH_ADT_INVALID;
       h = ssh_adt_enumerate_next(entries, h))
    before.push_back(ssh_file_copy_file_get_name((SshFileCopyFile)ssh_adt_get(entries, h)));
  EXPECT_EQ((std::vector<std::string>{"b", "a", "B", "c", "0"}), before);

  SshADTContainer list = ssh_file_copy_file_list_new(nullptr, nullptr);
  ssh_adt_insert(list, base);
  // The order is by character code, so digits come before capitals and capitals before small
  // letters. A directory is visited before its entries.
  const std::vector<std::string> sorted{".", "./0", "./B", "./a", "./b", "./c"};
  EXPECT_EQ(sorted, WalkPaths(list));
  // A second walk has to give the same result, which shows that walking neither consumes the
  // entries nor disturbs their order.
  EXPECT_EQ(sorted, WalkPaths(list));
  // The list took over the base record at insertion, and the base holds its entries, so this one
  // call releases the whole tree.
  ssh_adt_destroy(list);
}

TEST(CopyRecords, ListWithItsOwnOrderingSortsByIt) {
  int calls = 0;
  // The counter is passed as the context of the ordering function, and both lists share it. It
  // must outlive them.
  SshADTContainer list = ssh_file_copy_file_list_new(ReverseByName, &calls);
  SshFileCopyFile top = NewFile("t");
  ssh_adt_insert(list, top);
  SshADTContainer entries = ssh_file_copy_file_list_new(ReverseByName, &calls);
  for (const char* n : {"a", "c", "b"}) {
    SshFileCopyFile f = NewFile(n);
    // Going straight to the container bypasses the add call, so the parent link has to be set by
    // hand. Full paths are built by climbing it; without it the walk would give "c" and not "t/c".
    f->parent = top;
    ssh_adt_insert(entries, f);
  }
  top->dir_entries = entries;
  EXPECT_EQ((std::vector<std::string>{"t", "t/c", "t/b", "t/a"}), WalkPaths(list));
  // A nonzero count shows that the supplied ordering was really called with its context.
  EXPECT_GT(calls, 0);
  ssh_adt_destroy(list);
}

// The source has everything a record can carry here: a parent, a new name, attributes and an
// entry. The copy starts detached, with "new" as its only name, so it can be used and freed apart
// from the tree it came from.
TEST(CopyRecords, DupTakesTheEffectiveNameAndAttributesOnly) {
  SshFileCopyFile dir = NewFile("d");
  SshFileCopyFile f = NewFile("old", "new");
  SshFileAttributes a = ssh_file_attributes_allocate();
  a->flags = SSH_FILEXFER_ATTR_SIZE;
  a->size = 12345;
  ssh_file_copy_file_set_attrs(f, a);
  ssh_file_copy_file_add_entry(dir, f);
  ssh_file_copy_file_add_entry(f, NewFile("child"));

  SshFileCopyFile copy = ssh_file_copy_file_dup(f);
  EXPECT_STREQ("new", copy->name);
  EXPECT_EQ(nullptr, ssh_file_copy_file_get_new_name(copy));
  ASSERT_NE(nullptr, ssh_file_copy_file_get_attrs(copy));
  // The attributes must be a separate block, since both records free their own. A shared pointer
  // would be freed twice at the end of this test.
  EXPECT_NE(a, ssh_file_copy_file_get_attrs(copy));
  EXPECT_EQ(12345u, ssh_file_copy_file_get_attrs(copy)->size);
  EXPECT_EQ(nullptr, ssh_file_copy_file_get_dir_entries(copy));
  EXPECT_EQ(nullptr, copy->parent);
  EXPECT_EQ(nullptr, ssh_file_copy_file_get_handle(copy));
  ssh_file_copy_file_free(copy);
  ssh_file_copy_file_free(dir);
  // Freeing a null record is allowed and does nothing.
  ssh_file_copy_file_free(nullptr);
}

// ---- The status handler ---------------------------------------------------------

// A thread whose data begins with the request record, recording what the
// handler and the completions did with it.
struct Probe {
  // The completions receive only the thread as their context and reach the request through its
  // data pointer. That same pointer is read as a Probe by the tests, so both must begin at one
  // address.
  SshFileCopyRequestRec request;  // must stay first
  std::function<SshOperationHandle(SshFSMThread)> start;  // empty: only wait
  bool waiting = false;
  // Counts the runs of the step after the wait, so it tells whether the thread was woken and
  // whether that happened more than once.
  int resumed = 0;
  struct Call {
    SshFileCopyRequestKind kind;
    SshFileClientError status;
    std::string text;
    std::string value;  // data, name or size, by kind
  };
  std::vector<Call> calls;
  SshFileHandle handle = nullptr;
  int failed_count = 0;
  // Stays at -1 until the failure callback runs.
  int failed_code = -1;
  std::string failed_message;
};

Probe* ProbeOf(SshFSMThread thread) { return static_cast<Probe*>(ssh_fsm_get_tdata(thread)); }

void Record(SshFSMThread t, SshFileCopyRequestKind k, SshFileClientError s, const char* text,
            const std::string& value = std::string()) {
  ProbeOf(t)->calls.push_back({k, s, text, value});
}

void OnStatus(SshFileClientError s, SshFileCopyFile, const char* text, SshFSMThread t) {
  Record(t, SSH_FC_REQUEST_STATUS, s, text);
}
// Keeps the opened handle in the file record, where a later read finds it and where freeing the
// record closes it.
void OnHandle(SshFileClientError s, SshFileCopyFile f, SshFileHandle h, const char* text,
              SshFSMThread t) {
  Record(t, SSH_FC_REQUEST_HANDLE, s, text, h ? "handle" : "");
  if (h) ssh_file_copy_file_set_handle(f, h);
}
// The bytes come with a length and need not end in a null, so the text is built from both. Null
// data, as after a failed read, is recorded as an empty value.
void OnData(SshFileClientError s, SshFileCopyFile, const unsigned char* data, size_t len,
            const char* text, SshFSMThread t) {
  Record(t, SSH_FC_REQUEST_DATA, s, text,
         data ? std::string(reinterpret_cast<const char*>(data), len) : std::string());
}
void OnName(SshFileClientError s, SshFileCopyFile, const char* name, const char*,
            const SshFileAttributesStruct*, const char* text, SshFSMThread t) {
  Record(t, SSH_FC_REQUEST_NAME, s, text, name ? name : "");
}
void OnAttrs(SshFileClientError s, SshFileCopyFile, const SshFileAttributesStruct* a,
             const char* text, SshFSMThread t) {
  Record(t, SSH_FC_REQUEST_ATTRIBUTES, s, text, a ? std::to_string(a->size) : "");
}
// The message is handed over with the call, so this callback has to free it; Take does that after
// copying.
void OnFailed(SshFSMThread t, SshFileCopyError error, char* message) {
  Probe* p = ProbeOf(t);
  p->failed_count++;
  p->failed_code = error;
  p->failed_message = Take(message);
}

// The entries are positional: status, handle, data, name, attributes.
const SshFileCopyRequestCallbacks kAll = {OnStatus, OnHandle, OnData, OnName, OnAttrs};

SSH_FSM_STEP(probe_after) {
  ProbeOf(thread)->resumed++;
  return SSH_FSM_FINISH;
}

// The step that waits. The next step is set before sleeping, so any wake-up lands in probe_after.
// With a start function a real request is issued; without one the thread only pretends to have a
// call outstanding, and the test plays the part of the completion.
SSH_FSM_STEP(probe_start) {
  Probe* p = ProbeOf(thread);
  p->waiting = true;
  SSH_FSM_SET_NEXT(probe_after);
  if (!p->start) {
    // The handler wakes a thread that is waiting for a callback, so the flag an asynchronous call
    // would have set is set by hand.
    ssh_fsm_set_callback_flag(thread);
    return SSH_FSM_SUSPENDED;
  }
  // The operation handle is stored in the request record, which is where an abandon looks for
  // something to abort.
  SSH_FSM_ASYNC_CALL(p->request.op_handle = p->start(thread));
}

// Gives each test a state machine on top of the event loop. The machine is created after the loop
// and destroyed before it, because its threads are scheduled on that loop.
class StatusHandlerTest : public EventLoopTest {
 protected:
  void SetUp() override {
    EventLoopTest::SetUp();
    fsm_ = ssh_fsm_create(nullptr);
  }
  void TearDown() override {
    ssh_fsm_destroy(fsm_);
    EventLoopTest::TearDown();
  }

  // A thread that has set its callback flag and sleeps.
  SshFSMThread Waiting(Probe* p, bool is_source, SshFileCopyFile file) {
    p->request.prefix = "fct";
    p->request.failed = OnFailed;
    SshFSMThread t = ssh_fsm_thread_create(fsm_, probe_start, nullptr, nullptr, p);
    EXPECT_TRUE(RunUntil([p] { return p->waiting; }));
    // With a start function the request was already begun inside it. Otherwise it is begun here,
    // once the thread sleeps, and the state it records is the waiting step even though probe_after
    // is already set as the next one.
    if (!p->start) {
      ssh_file_copy_request_begin(t, is_source, file);
      EXPECT_EQ(probe_start, p->request.state);
    }
    return t;
  }

  SshFSM fsm_ = nullptr;
};

// One status as the server might send it, and what should come of it. Rows with a fatal code have
// no status for a callback, so their last field is -1.
struct StatusCase {
  int status;
  const char* server_msg;
  bool is_source;
  const char* text;
  int fatal_code;      // -1: a callback runs
  int status_given;    // what the callback receives
};

// Statuses 5, 7 and 129 are fatal: no callback runs, and the text leaves out the server's message.
// The others reach the callback, and the codes 6, 14, 128 and 255 arrive there as plain failure,
// 4. A text without a server message keeps its trailing space: status 3 for the destination gives
// "f (dst): permission denied ".
TEST_F(StatusHandlerTest, TextsAndOutcomesByStatus) {
  const StatusCase cases[] = {
      {0, nullptr, true, "f (src): OK ", -1, 0},
      {0, "Success", false, "f (dst): OK (server msg: 'Success')", -1, 0},
      {1, nullptr, true, "f (src): received EOF ", -1, 1},
      {2, "No such file", true, "f (src): no such file (server msg: 'No such file')", -1, 2},
      {3, nullptr, false, "f (dst): permission denied ", -1, 3},
      {4, "Failure", false, "f (dst): unspecified failure (server msg: 'Failure')", -1, 4},
      {5, "Bad message", true, "f (src): bad message", 9, -1},
      {6, nullptr, true, "f (src): unspecified failure ", -1, 4},
      {7, "gone", false, "f (dst): connection lost", 5, -1},
      {8, nullptr, true, "f (src): operation unsupported ", -1, 8},
      {9, nullptr, true, "f (src): invalid handle (?) ", -1, 9},
      {10, nullptr, true, "f (src): no such path ", -1, 10},
      {11, "exists", false, "f (dst): file already exists (server msg: 'exists')", -1, 11},
      {12, nullptr, false, "f (dst): media write protected ", -1, 12},
      {13, nullptr, false, "f (dst): no media ", -1, 13},
      {14, nullptr, true, "f (src): unspecified failure ", -1, 4},
      {128, "odd", true, "f (src): unspecified failure (server msg: 'odd')", -1, 4},
      {129, nullptr, true, "f (src): out of memory", 9, -1},
      {255, nullptr, false, "f (dst): unspecified failure ", -1, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    Probe p;
    // The record has both names, so the "f" in each text also shows that the new name is the one
    // reported.
    SshFileCopyFile file = NewFile("old", "f");
    SshFSMThread t = Waiting(&p, c.is_source, file);
    p.request.callbacks.status_cb = OnStatus;
    SshFileCopyRequestResult r = {};
    r.status = static_cast<SshFileClientError>(c.status);
    r.error_msg = c.server_msg;
    SshFileCopyError error = SSH_FC_OK;
    char* message = nullptr;
    int handled = ssh_file_copy_status_handler(t, c.is_source, file, SSH_FC_REQUEST_STATUS, "fct",
                                               &p.request.callbacks, &r, &error, &message);
    // The handler only marks the thread as ready; the loop has to turn before probe_after can run
    // and be counted.
    RunFor(5);
    if (c.fatal_code < 0) {
      EXPECT_EQ(1, handled);
      ASSERT_EQ(1u, p.calls.size());
      EXPECT_EQ(c.text, p.calls[0].text);
      EXPECT_EQ(c.status_given, p.calls[0].status);
      EXPECT_EQ(1, p.resumed);
      EXPECT_EQ(nullptr, message);
    } else {
      // A return of 0 means the outcome is in the error and message outputs, and the message is
      // then the caller's to free. A return of 1 leaves the message null.
      EXPECT_EQ(0, handled);
      EXPECT_EQ(c.fatal_code, error);
      EXPECT_EQ(c.text, Take(message));
      EXPECT_TRUE(p.calls.empty());
      EXPECT_EQ(0, p.resumed);
      // After a fatal status the thread is still asleep. It holds a pointer to this round's Probe,
      // so it must be gone before the Probe leaves scope.
      ssh_fsm_kill_thread(t);
    }
    ssh_file_copy_file_free(file);
  }
}

// The part before the server's message is 36 characters long, so with 300 m's and the closing two
// the full text would be 338. The cut leaves 219 of the m's and drops the closing quote and
// bracket.
TEST_F(StatusHandlerTest, TextIsCutAt255Characters) {
  const std::string long_msg(300, 'm');
  const std::string full = "f (src): no such file (server msg: '" + long_msg + "')";
  Probe p;
  SshFileCopyFile file = NewFile("f");
  SshFSMThread t = Waiting(&p, true, file);
  p.request.callbacks.attributes_cb = OnAttrs;
  SshFileCopyRequestResult r = {};
  r.status = SSH_FX_NO_SUCH_FILE;
  r.error_msg = long_msg.c_str();
  SshFileCopyError error = SSH_FC_OK;
  char* message = nullptr;
  EXPECT_EQ(1, ssh_file_copy_status_handler(t, true, file, SSH_FC_REQUEST_ATTRIBUTES, "fcr",
                                            &p.request.callbacks, &r, &error, &message));
  ASSERT_EQ(1u, p.calls.size());
  EXPECT_EQ(full.substr(0, 255), p.calls[0].text);
  ssh_file_copy_file_free(file);
}

TEST_F(StatusHandlerTest, FatalTextOfALongNameIsCutToo) {
  const std::string name(400, 'n');
  Probe p;
  SshFileCopyFile file = NewFile(name.c_str());
  SshFSMThread t = Waiting(&p, false, file);
  SshFileCopyRequestResult r = {};
  r.status = SSH_FX_CONNECTION_LOST;
  SshFileCopyError error = SSH_FC_OK;
  char* message = nullptr;
  EXPECT_EQ(0, ssh_file_copy_status_handler(t, false, file, SSH_FC_REQUEST_DATA, "fct",
                                            &p.request.callbacks, &r, &error, &message));
  EXPECT_EQ(SSH_FC_ERROR_CONNECTION_LOST, error);
  // The name alone exceeds the limit, so neither the side nor the reason is left in the message.
  // The error code is then all that tells what happened.
  EXPECT_EQ(name.substr(0, 255), Take(message));
  ssh_fsm_kill_thread(t);
  ssh_file_copy_file_free(file);
}

// ---- Real requests through the completions --------------------------------------

class RequestTest : public StatusHandlerTest {
 protected:
  void TearDown() override {
    // The connection goes while the state machine and the loop still exist. A null connection is
    // accepted, which a test relies on when it has already freed its own.
    ssh_file_copy_connection_free(conn_);
    StatusHandlerTest::TearDown();
  }
  // Runs one request in a fresh thread until it was served.
  void Run(Probe* p, bool is_source, SshFileCopyFile file,
           std::function<SshOperationHandle(SshFSMThread)> call) {
    // The request is begun and its callbacks are set before the call is issued, so that the record
    // is complete whenever the completion arrives.
    p->start = [=](SshFSMThread t) {
      ssh_file_copy_request_begin(t, is_source, file);
      p->request.callbacks = kAll;
      return call(t);
    };
    Waiting(p, is_source, file);
    // Either outcome ends the wait: a callback resumes the thread, while a fatal status only
    // reports the failure and leaves it asleep.
    EXPECT_TRUE(RunUntil([p] { return p->resumed > 0 || p->failed_count > 0; }));
    // The completion has to clear the stored handle, or a later abandon would try to abort an
    // operation that is already over.
    EXPECT_EQ(nullptr, p->request.op_handle);
  }

  LocalTree tree_;
  SshFileCopyConnection conn_ = nullptr;
};

TEST_F(RequestTest, EachKindReachesItsCallbackWithTheStatusText) {
  tree_.File("data.txt", "hello");
  conn_ = ConnectLocal();
  ASSERT_NE(nullptr, conn_);
  SshFileClient c = conn_->client;
  const std::string data = tree_.path("data.txt");
  const std::string missing = tree_.path("missing");
  SshFileCopyFile file = NewFile("data.txt");

  Probe open;
  Run(&open, true, file, [&](SshFSMThread t) {
    return ssh_file_client_open(c, data.c_str(), SSH_FXF_READ, nullptr,
                                ssh_file_copy_request_handle_done, t);
  });
  ASSERT_EQ(1u, open.calls.size());
  EXPECT_EQ(SSH_FC_REQUEST_HANDLE, open.calls[0].kind);
  EXPECT_EQ("handle", open.calls[0].value);
  // The read below uses this handle, so a failed open has to end the test here.
  ASSERT_NE(nullptr, ssh_file_copy_file_get_handle(file));

  Probe read;
  Run(&read, true, file, [&](SshFSMThread t) {
    // Reading starts at offset 1 and asks for 100 bytes, more than are left. The four that remain
    // of "hello" are delivered with status OK, not as an end of file.
    return ssh_file_client_read(ssh_file_copy_file_get_handle(file), 1, 100,
                                ssh_file_copy_request_data_done, t);
  });
  ASSERT_EQ(1u, read.calls.size());
  EXPECT_EQ(SSH_FC_REQUEST_DATA, read.calls[0].kind);
  EXPECT_EQ("ello", read.calls[0].value);
  EXPECT_EQ("data.txt (src): OK ", read.calls[0].text);

  Probe stat;
  // The side shown in the text comes from the flag given when the request was begun, not from the
  // connection: the same client serves both, and this text says "(dst)".
  Run(&stat, false, file, [&](SshFSMThread t) {
    return ssh_file_client_stat(c, missing.c_str(), 0, ssh_file_copy_request_attributes_done, t);
  });
  ASSERT_EQ(1u, stat.calls.size());
  EXPECT_EQ(SSH_FC_REQUEST_ATTRIBUTES, stat.calls[0].kind);
  EXPECT_EQ(SSH_FX_NO_SUCH_FILE, stat.calls[0].status);
  EXPECT_EQ("data.txt (dst): no such file (server msg: 'No such file')", stat.calls[0].text);

  Probe real;
  Run(&real, true, file, [&](SshFSMThread t) {
    return ssh_file_client_realpath(c, tree_.root().c_str(), ssh_file_copy_request_name_done, t);
  });
  ASSERT_EQ(1u, real.calls.size());
  EXPECT_EQ(SSH_FC_REQUEST_NAME, real.calls[0].kind);
  EXPECT_FALSE(real.calls[0].value.empty());

  Probe remove;
  Run(&remove, false, file, [&](SshFSMThread t) {
    return ssh_file_client_remove(c, missing.c_str(), ssh_file_copy_request_status_done, t);
  });
  ASSERT_EQ(1u, remove.calls.size());
  EXPECT_EQ(SSH_FC_REQUEST_STATUS, remove.calls[0].kind);
  EXPECT_EQ(SSH_FX_NO_SUCH_FILE, remove.calls[0].status);
  // Even the requests for a missing path count as handled: the callback got the status, the thread
  // went on once, and the failure path was not taken.
  for (const Probe* p : {&open, &read, &stat, &real, &remove}) {
    EXPECT_EQ(1, p->resumed);
    EXPECT_EQ(0, p->failed_count);
  }
  // Freeing the file closes its handle (the leak check sees the rest).
  ssh_file_copy_file_free(file);
}

TEST_F(RequestTest, FatalStatusGoesToTheMachineAndNotToTheCallback) {
  const struct {
    uint32_t status;
    int code;
    const char* text;
  } cases[] = {
      {SSH_FX_CONNECTION_LOST, SSH_FC_ERROR_CONNECTION_LOST, "f (src): connection lost"},
      {SSH_FX_BAD_MESSAGE, SSH_FC_ERROR_PROTOCOL_MISMATCH, "f (src): bad message"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    SshFileServerTestOptions options = {};
    // The server is set up to fail with the chosen status, and the stat below is the request that
    // receives it.
    options.fail_request = 1;
    options.fail_status = c.status;
    conn_ = ConnectLocal(&options);
    ASSERT_NE(nullptr, conn_);
    SshFileClient client = conn_->client;
    SshFileCopyFile file = NewFile("f");
    Probe p;
    Run(&p, true, file, [&](SshFSMThread t) {
      return ssh_file_client_stat(client, ".", 0, ssh_file_copy_request_attributes_done, t);
    });
    EXPECT_EQ(1, p.failed_count);
    EXPECT_EQ(c.code, p.failed_code);
    EXPECT_EQ(c.text, p.failed_message);
    EXPECT_TRUE(p.calls.empty());
    // Gives a wrongly woken thread time to run before its count is checked.
    RunFor(20);
    EXPECT_EQ(0, p.resumed);
    // The failed thread still sleeps in this machine and points at the Probe of this round.
    // Destroying the machine removes it, and the next round gets a new one.
    ssh_fsm_destroy(fsm_);
    fsm_ = ssh_fsm_create(nullptr);
    ssh_file_copy_file_free(file);
    ssh_file_copy_connection_free(conn_);
    // Cleared so that the teardown does not free the same connection again.
    conn_ = nullptr;
  }
}

TEST_F(RequestTest, AbandonAbortsThePendingCallAndNothingFollows) {
  conn_ = ConnectLocal();
  ASSERT_NE(nullptr, conn_);
  SshFileClient c = conn_->client;
  SshFileCopyFile file = NewFile("f");
  Probe p;
  // The thread is created without the Waiting helper in this test, so the prefix and the failure
  // callback are filled in here.
  p.request.prefix = "fcr";
  p.request.failed = OnFailed;
  // The abandon runs from a timeout registered before the call, so that it
  // comes before anything of the call's answer (the local server may answer
  // within one turn of the loop).
  struct Abandon {
    Probe* p;
    bool pending = false;  // the call was still pending when abandoned
    bool done = false;
  } abandon{&p};
  p.start = [&](SshFSMThread t) {
    ssh_file_copy_request_begin(t, true, file);
    p.request.callbacks.attributes_cb = OnAttrs;
    ssh_register_timeout(
        0, 0,
        [](void* context) {
          Abandon* a = static_cast<Abandon*>(context);
          // Read before the abandon, which clears the handle. If it were already null, the test
          // would have abandoned nothing and proved nothing.
          a->pending = a->p->request.op_handle != nullptr;
          ssh_file_copy_request_abandon(&a->p->request);
          a->done = true;
        },
        &abandon);
    return ssh_file_client_stat(c, ".", 0, ssh_file_copy_request_attributes_done, t);
  };
  ssh_fsm_thread_create(fsm_, probe_start, nullptr, nullptr, &p);
  ASSERT_TRUE(RunUntil([&abandon] { return abandon.done; }));
  EXPECT_TRUE(abandon.pending);
  EXPECT_EQ(nullptr, p.request.op_handle);
  // A second abandon finds no pending operation and must do nothing.
  ssh_file_copy_request_abandon(&p.request);
  RunFor(50);
  EXPECT_TRUE(p.calls.empty());
  // Abandoning does not wake the thread either; it sleeps until the teardown destroys the machine.
  EXPECT_EQ(0, p.resumed);
  ssh_file_copy_file_free(file);
}

// ---- Connections ------------------------------------------------------------------

struct ConnectResult {
  // The count tells "no completion yet" from a completion that delivered a null client.
  int count = 0;
  SshFileClient client = nullptr;
  static void On(SshFileClient client, void* context) {
    ConnectResult* r = static_cast<ConnectResult*>(context);
    r->count++;
    r->client = client;
  }
};

using ConnectTest = EventLoopTest;

TEST_F(ConnectTest, LocalConnectCompletesLaterWithAWorkingClient) {
  SshFileCopyConnection conn = ssh_file_copy_connection_new();
  ConnectResult r;
  SshOperationHandle h = ssh_file_copy_connect(conn, ConnectResult::On, &r);
  EXPECT_NE(nullptr, h);
  // The completion must not run inside the connect call, so the caller has the handle in hand
  // before anything can be reported.
  EXPECT_EQ(0, r.count);
  ASSERT_TRUE(RunUntil([&r] { return r.count > 0; }));
  EXPECT_EQ(1, r.count);
  ASSERT_NE(nullptr, r.client);
  EXPECT_EQ(r.client, conn->client);
  // A real request goes through the new client, since a non-null pointer alone would not show that
  // the connection works.
  kvtest::sftp::Reply st = kvtest::sftp::StatPath(conn->client, "/");
  EXPECT_EQ(SSH_FX_OK, st.status);
  // The handle was retired: aborting it now changes nothing.
  ssh_operation_abort(h);
  EXPECT_EQ(r.client, conn->client);
  ssh_file_copy_connection_free(conn);
}

TEST_F(ConnectTest, AbortBeforeReadyGivesNoCompletionAndFreesTheHalfMadeClient) {
  SshFileCopyConnection conn = ssh_file_copy_connection_new();
  ConnectResult r;
  SshOperationHandle h = ssh_file_copy_connect(conn, ConnectResult::On, &r);
  ssh_operation_abort(h);
  ssh_file_copy_connection_free(conn);  // the connect no longer touches it
  // The loop keeps turning after the connection is gone, so a completion left over from the
  // aborted connect would show up in the count.
  RunFor(100);
  EXPECT_EQ(0, r.count);
}

TEST_F(ConnectTest, NamedHostWithoutClientFailsLaterAndCanBeAborted) {
  SshFileCopyConnection conn = ssh_file_copy_connection_new();
  conn->host = ssh_xstrdup("example.invalid");
  ConnectResult r;
  // Starts as a non-null marker, so the null found later must have been delivered by the
  // completion.
  r.client = reinterpret_cast<SshFileClient>(1);
  ssh_file_copy_connect(conn, ConnectResult::On, &r);
  EXPECT_EQ(0, r.count);
  ASSERT_TRUE(RunUntil([&r] { return r.count > 0; }));
  EXPECT_EQ(nullptr, r.client);
  EXPECT_EQ(nullptr, conn->client);

  ConnectResult aborted;
  // The same connection is used again after its failed attempt. The abort comes before the loop
  // turns, so even the failure is not reported.
  ssh_operation_abort(ssh_file_copy_connect(conn, ConnectResult::On, &aborted));
  RunFor(50);
  EXPECT_EQ(0, aborted.count);
  ssh_file_copy_connection_free(conn);
}

}  // namespace
