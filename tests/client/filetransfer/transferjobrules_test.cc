// The transfer job's rules without a window: the run's options from the
// settings, the escaped locations, the newline decision, the extension
// list, the progress tally and the overwrite answers.
#include "client/filetransfer/transferjobrules.h"

#include <gtest/gtest.h>

#include <string>

#include "client/settings/configstorage.h"
#include "client/settings/settingids.h"
#include "client/settings/settingscatalogue.h"

namespace {

// Feeds literal settings, host facts and dialog results to the transfer rules and compares what
// they return, so no server or window is needed. Settings travel from a configuration store
// through ReadTransferJobSettings into a plain struct, which BuildTransferJobOptions combines with
// newline facts and the direction to fill the engine attributes. The helpers for masks, modes,
// escaping, extensions, newlines, overwrite answers and attribute failures are also checked alone,
// mostly through tables whose rows are independent. The progress tally is different: it keeps
// state between reports, so the order of calls in its tests matters.
TEST(TransferJobAttributes, DefaultSettingsGiveTheRunsOptions) {
  CConfigStorage store;
  RegisterDefaultSettings(&store);
  // One store serves as both the profile and the global argument here, so this test cannot tell
  // which of them a value came from.
  TransferJobSettings s = ReadTransferJobSettings(store, store);
  TransferJobOptions o;
  // The third argument is true for an upload, the fourth for a single target. With several targets
  // possible, the destination has to be a directory.
  BuildTransferJobOptions(s, NewlineFacts(), true, false, &o);
  const SshFileCopyTransferAttrsStruct& a = o.attrs;
  EXPECT_TRUE(a.dest_must_be_dir);
  EXPECT_FALSE(a.preserve_time);
  EXPECT_FALSE(a.remove_source);
  EXPECT_TRUE(a.recurse);
  EXPECT_TRUE(a.checksum);
  EXPECT_TRUE(a.incremental_checksum);
  EXPECT_EQ(100u, a.max_concurrent_hashes);
  EXPECT_TRUE(a.preserve_permissions);
  EXPECT_EQ(0644u, a.file_mode);
  EXPECT_EQ(0755u, a.dir_mode);
  EXPECT_EQ(10u, a.max_buffers);
  EXPECT_EQ(32u * 1024, a.max_buf_size);
  EXPECT_EQ(0u, a.dest_offset);
  EXPECT_EQ(0u, a.src_offset);
  // By extension, and with no newline known the engine asks.
  EXPECT_EQ(SSH_FC_TRANSFER_MODE_BY_EXTENSION | SSH_FC_TRANSFER_MODE_NL_CONV_ASK, a.transfer_mode);
  EXPECT_STREQ("txt,html,htm,bat,TXT,HTML,HTM,BAT", a.ascii_extensions);
  EXPECT_FALSE(a.windows_safe_names);
  EXPECT_EQ(nullptr, a.progress_cb);
  EXPECT_EQ(nullptr, a.context);
}

TEST(TransferJobAttributes, SettingsReachTheirFields) {
  CConfigStorage store;
  RegisterDefaultSettings(&store);
  store.SetBool(setting::kPreserveTime, true);
  store.SetBool(setting::kPreserveOriginalFilePermissions, false);
  // The mask is text read as octal digits, so "600" becomes 0600, which is 384 in decimal.
  store.SetString(setting::kDefaultFilePermissionMask, "600");
  store.SetString(setting::kDefaultDirectoryPermissionMask, "700");
  store.SetInt(setting::kFileTransferNumberOfBuffers, 4);
  // The buffer size setting counts units of 1024 bytes: 16 becomes 16384 in max_buf_size. The
  // number of buffers is passed on unscaled.
  store.SetInt(setting::kFileTransferBufferSize, 16);
  // Mode 1 also suppresses the newline question. The facts below are as empty as in the default
  // test, where the ask bit was set, yet here transfer_mode stays 0.
  store.SetInt(setting::kTransferMode, 1);
  store.SetBool(setting::kConfirmOverWrite, false);
  TransferJobSettings s = ReadTransferJobSettings(store, store);
  EXPECT_FALSE(s.confirm_overwrite);
  TransferJobOptions o;
  BuildTransferJobOptions(s, NewlineFacts(), false, true, &o);
  EXPECT_FALSE(o.attrs.dest_must_be_dir);  // single target
  EXPECT_TRUE(o.attrs.preserve_time);
  EXPECT_FALSE(o.attrs.preserve_permissions);
  EXPECT_EQ(0600u, o.attrs.file_mode);
  EXPECT_EQ(0700u, o.attrs.dir_mode);
  EXPECT_EQ(4u, o.attrs.max_buffers);
  EXPECT_EQ(16u * 1024, o.attrs.max_buf_size);
  // Binary: no newline texts, an empty extension list, never asked.
  EXPECT_EQ(0u, o.attrs.transfer_mode);
  EXPECT_EQ(nullptr, o.attrs.src_newline);
  EXPECT_EQ(nullptr, o.attrs.dest_newline);
  EXPECT_STREQ("", o.attrs.ascii_extensions);
  EXPECT_FALSE(o.newline.ask);
}

// Both stores get a different valid mask, so the result shows which one was read. The profile's
// "711" must lose to the global "750".
TEST(TransferJobAttributes, TheDirectoryMaskComesFromTheGlobalStore) {
  CConfigStorage profile, global;
  RegisterDefaultSettings(&profile);
  RegisterDefaultSettings(&global);
  profile.SetString(setting::kDefaultDirectoryPermissionMask, "711");
  global.SetString(setting::kDefaultDirectoryPermissionMask, "750");
  EXPECT_EQ("750", ReadTransferJobSettings(profile, global).dir_mode);
}

// The fallback 0700 is not the value of any valid row, so a rejected text can be told from a
// parsed one. "000" is a valid mask of 0 and must not be taken for a failure. A text of the wrong
// length is rejected whole rather than padded or cut, and one bad character is enough: "648" fails
// on its 8.
TEST(TransferJobAttributes, PermissionMasksAreThreeOctalDigitsOrTheDefault) {
  const struct {
    const char* text;
    uint32_t expected;
  } cases[] = {{"644", 0644}, {"000", 0},     {"777", 0777}, {"755", 0755},
               {"64", 0700},  {"6444", 0700}, {"", 0700},    {"8 4", 0700},
               {"69a", 0700}, {"-44", 0700},  {"648", 0700}};
  for (const auto& c : cases) EXPECT_EQ(c.expected, ParsePermissionMask(c.text, 0700)) << c.text;
}

// A setting outside 0 to 2 falls back to 0, the same engine mode as setting 1, so an unexpected
// stored number never turns on text conversion.
TEST(TransferJobAttributes, TransferModeSettingToEngineMode) {
  const struct {
    int setting;
    uint32_t mode;
  } cases[] = {{0, SSH_FC_TRANSFER_MODE_ALL_TEXT},
               {1, 0},
               {2, SSH_FC_TRANSFER_MODE_BY_EXTENSION},
               {3, 0},
               {-1, 0}};
  for (const auto& c : cases) EXPECT_EQ(c.mode, EngineTransferMode(c.setting)) << c.setting;
}

// Each special character gets one backslash in front, and the backslash is itself special, so x\y
// becomes x\\y. Slashes and blanks pass through, which keeps a full path usable as a location.
TEST(EscapeGlobPattern, EveryGlobCharacterAndTheBackslashAreEscaped) {
  const struct {
    const char* name;
    const char* escaped;
  } cases[] = {
      {"plain.txt", "plain.txt"},
      {"a|b", "a\\|b"},
      {"a*b", "a\\*b"},
      {"h#1", "h\\#1"},
      {"x\\y", "x\\\\y"},
      {"{}", "\\{\\}"},
      {"q?[r](s)", "q\\?\\[r\\]\\(s\\)"},
      {"/home/u/with blank", "/home/u/with blank"},
      // UTF-8 bytes stay as they are.
      {"\xc3\xa4\xe2\x82\xac*", "\xc3\xa4\xe2\x82\xac\\*"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.escaped, EscapeGlobPattern(c.name)) << c.name;
}

// The two halves are joined by a single comma. A setting that already ends in one gets no second,
// so "txt," gives "txt,TXT,", and an empty setting stays empty instead of becoming a lone comma.
TEST(AsciiExtensionList, TheSettingThenItsUpperCase) {
  const struct {
    const char* setting;
    const char* list;
  } cases[] = {
      {"txt,", "txt,TXT,"},
      {"", ""},
      {"txt,html,htm,bat", "txt,html,htm,bat,TXT,HTML,HTM,BAT"},
      {"c", "c,C"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.list, AsciiExtensionList(c.setting)) << c.setting;
}

// The rows fix the order of precedence. A newline reported by the server wins over both the
// version string and the host type; next comes a Windows version string, if detection is on; then
// host type 0 or 1. Host type 2 uses a remembered answer or, without one, asks. In host_how, 2
// stands for the server's report, 1 for the version string, 0 for the setting and -1 for a host
// kind that was not determined.
TEST(NewlineDecision, ServerVersionStringSettingAndMemory) {
  // upload: source local, destination remote.
  const struct {
    const char* what;
    int host_type;
    bool detect;
    // Filled by position: whether the server reported a newline, that newline, whether the version
    // string means Windows, whether an answer is remembered, and the remembered newline.
    // Reordering the struct's fields would silently change these rows.
    NewlineFacts facts;
    bool ask;
    const char* remote;
    int is_unix;
    int how;
  } cases[] = {
      {"server says LF", 2, true, {true, "\n", true, false, ""}, false, "\n", 1, 2},
      {"server says CRLF", 0, true, {true, "\r\n", false, false, ""}, false, "\r\n", 0, 2},
      {"windows version string", 2, true, {false, "", true, false, ""}, false, "\r\n", 0, 1},
      {"version string ignored", 0, false, {false, "", true, false, ""}, false, "\n", 1, 0},
      {"host type 0", 0, true, {}, false, "\n", 1, 0},
      {"host type 1", 1, true, {}, false, "\r\n", 0, 0},
      {"host type 2 asks", 2, true, {}, true, "", 0, -1},
      {"host type 2 remembered", 2, true, {false, "", false, true, "\r\n"}, false, "\r\n", 0, -1},
  };
  for (const auto& c : cases) {
    TransferJobSettings s;
    s.host_type = c.host_type;
    s.detect_version_string = c.detect;
    NewlineDecision d = DecideNewline(s, c.facts);
    EXPECT_EQ(c.ask, d.ask) << c.what;
    EXPECT_EQ(c.remote, d.remote_newline) << c.what;
    EXPECT_EQ(c.how, d.host_how) << c.what;
    // With host_how at -1 the host kind is unknown, even when a remembered newline is used, so
    // host_is_unix is not compared and the 0 in those rows is only a filler.
    if (c.how >= 0) {
      EXPECT_EQ(c.is_unix, d.host_is_unix) << c.what;
    }
  }
}

TEST(NewlineDecision, DirectionPicksWhichSideIsRemote) {
  TransferJobSettings s;
  s.host_type = 1;  // Windows server
  // Only the modes that may convert text are tried, since mode 1 leaves both newline pointers
  // null.
  for (int mode : {0, 2}) {
    s.transfer_mode = mode;
    TransferJobOptions up, down;
    BuildTransferJobOptions(s, NewlineFacts(), true, false, &up);
    BuildTransferJobOptions(s, NewlineFacts(), false, false, &down);
    EXPECT_STREQ(kLocalNewline, up.attrs.src_newline);
    EXPECT_STREQ("\r\n", up.attrs.dest_newline);
    EXPECT_STREQ("\r\n", down.attrs.src_newline);
    EXPECT_STREQ(kLocalNewline, down.attrs.dest_newline);
    // Host type 1 settles the newline, so the mode carries no ask bit.
    EXPECT_EQ(EngineTransferMode(mode), up.attrs.transfer_mode);
  }
  // Asked: the remote side stays none, the local one is set.
  s.host_type = 2;
  // transfer_mode is still 2 from the last pass of the loop. This is a download, so the undecided
  // remote side is the source.
  TransferJobOptions asked;
  BuildTransferJobOptions(s, NewlineFacts(), false, false, &asked);
  EXPECT_EQ(nullptr, asked.attrs.src_newline);
  EXPECT_STREQ(kLocalNewline, asked.attrs.dest_newline);
  EXPECT_TRUE(asked.attrs.transfer_mode & SSH_FC_TRANSFER_MODE_NL_CONV_ASK);
}

TEST(TransferProgressTally, FilesBytesAndFinishedFiles) {
  TransferProgressTally t;
  // a: two reports then its last; b has the same size; written over the
  // size is capped.
  t.Report("a", "/s/a", 100, 1000, false);
  t.Report("a", "/s/a", 600, 1000, false);
  t.Report("a", "/s/a", 1000, 1000, true);
  EXPECT_EQ(1, t.files());
  EXPECT_EQ(1000, t.total_bytes());
  EXPECT_EQ(1, t.file_index());
  // The reported 5000 is cut to the file size of 1000, so the total grows from 1000 to 2000 and
  // not to 6000.
  t.Report("b", "/s/b", 5000, 1000, true);
  EXPECT_EQ(2000, t.total_bytes());
  EXPECT_EQ(1000u, t.current_bytes());
  EXPECT_EQ(2, t.files());
  EXPECT_EQ(2, t.file_index());
  // Two files of one name in a row count once (the name is what counts);
  // their bytes count both.
  t.Report("c", "c", 10, 10, true);
  // The second argument is the name compared with the previous report; the differing first
  // argument does not make it a new file. The total is 2000 + 10 + 20 = 2030.
  t.Report("c2", "c", 20, 20, true);
  EXPECT_EQ(3, t.files());
  EXPECT_EQ(2030, t.total_bytes());
  // A failed file still advances the index, here from the four finished files to 5.
  t.Fail();
  EXPECT_EQ(5, t.file_index());
  t.Clear();
  EXPECT_EQ(0, t.files());
  EXPECT_EQ(0, t.total_bytes());
}

TEST(TransferProgressTally, ARepeatedNameAfterAnotherCountsAgain) {
  TransferProgressTally t;
  // Files of one name in folders one after another: each one's bytes
  // count, the name counts once per run of it.
  for (const char* name : {"x", "x", "y", "x"}) t.Report(name, name, 1, 1, true);
  // The runs are x x, then y, then x, which makes 3. Only the preceding name matters, not every
  // name seen so far.
  EXPECT_EQ(3, t.files());
  EXPECT_EQ(4, t.total_bytes());
  EXPECT_EQ(4, t.file_index());
}

TEST(TransferProgressTally, ReportsOfOneFileBeforeItsLastAddOnlyTheirGrowth) {
  TransferProgressTally t;
  t.Report("x", "x", 10, 100, false);
  // Byte counts are cumulative within a file, so this report adds 40 - 10 = 30.
  t.Report("x", "x", 40, 100, false);
  EXPECT_EQ(40, t.total_bytes());
  EXPECT_EQ(40u, t.current_bytes());
  t.Report("x", "x", 100, 100, true);
  // The finished report before this one resets the starting point, so all 30 bytes are added to
  // the 100. Measured against the old count, the growth would be negative.
  t.Report("x", "x", 30, 100, false);  // the next file of that name
  EXPECT_EQ(130, t.total_bytes());
  EXPECT_EQ(1, t.files());
}

// An answer of 1 overwrites, 0 skips the file and -1 means undecided. Without a frame there is
// nobody to ask, so the file is overwritten even when No to All is remembered.
TEST(OverwriteAnswers, RememberedAnswerDecidesWithoutTheDialog) {
  const struct {
    bool frame;
    int remembered;
    bool ask;
    int answer;
    int row;
  } cases[] = {
      {false, 0, false, 1, kRowKeep},  // no frame: overwrite without asking
      {false, 2, false, 1, kRowKeep},  {true, 0, true, -1, kRowKeep},
      {true, 1, false, 1, kRowKeep},    // Yes to All given before
      {true, 2, false, 0, kRowFinish},  // No to All given before
  };
  for (const auto& c : cases) {
    OverwriteStep s = OverwriteBeforeDialog(c.frame, c.remembered);
    EXPECT_EQ(c.ask, s.ask) << c.frame << c.remembered;
    EXPECT_EQ(c.answer, s.answer) << c.frame << c.remembered;
    EXPECT_EQ(c.row, s.row) << c.frame << c.remembered;
    // This step only reads the remembered answer and hands it back unchanged.
    EXPECT_EQ(c.remembered, s.remembered);
  }
}

// Only the two "to All" results change what is remembered. Declining finishes one row, while
// Cancel finishes all of them and sets the cancel flag. Rename and unknown results leave the
// answer at -1 and the row as it is; the prompt flag tells them apart.
TEST(OverwriteAnswers, EachDialogResult) {
  const struct {
    int result;
    int answer;
    int row;
    bool cancel;
    bool prompt;
    int remembered;
  } cases[] = {
      {1, 0, kRowFinish, false, false, 0},     // No
      {2, 1, kRowKeep, false, false, 0},       // Yes
      {3, 1, kRowKeep, false, false, 1},       // Yes to All
      {4, 0, kRowFinish, false, false, 2},     // No to All
      {5, -1, kRowFinishAll, true, false, 0},  // Cancel
      {239, -1, kRowKeep, false, true, 0},     // Rename
      {0, -1, kRowKeep, false, false, 0},      // anything else
      {2, 1, kRowKeep, false, false, 0},
  };
  for (const auto& c : cases) {
    // Nothing is remembered beforehand, so a nonzero value afterwards comes from this dialog
    // result alone.
    OverwriteStep s = OverwriteAfterDialog(0, c.result);
    EXPECT_EQ(c.answer, s.answer) << c.result;
    EXPECT_EQ(c.row, s.row) << c.result;
    EXPECT_EQ(c.cancel, s.cancel) << c.result;
    EXPECT_EQ(c.prompt, s.prompt) << c.result;
    EXPECT_EQ(c.remembered, s.remembered) << c.result;
    EXPECT_FALSE(s.ask);
  }
}

// The match is made at the start of the message. The same words further in, as in "write:
// chmod_dest: inside", belong to another operation's failure and still count.
TEST(AttributeFailures, OnlyTheEnginesAttributeReportsAreLeftUncounted) {
  const struct {
    const char* message;
    bool attribute;
  } cases[] = {
      {"chmod_dest: /tmp/x: permission denied", true},
      {"chmod_dest_dir: /tmp/d: failure", true},
      {"open: /root/x: permission denied (server msg: 'Permission denied')", false},
      {"write: chmod_dest: inside", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.attribute, IsAttributeFailure(c.message)) << c.message;
}

}  // namespace
