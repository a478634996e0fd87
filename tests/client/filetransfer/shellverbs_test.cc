// The desktop's applications for a remote file's copy, against a desktop
// of our own: two applications and two file types of our own in a
// temporary data folder (own_desktop.h), and the applications really
// started.
#include "client/filetransfer/shellverbs.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/client/filetransfer/own_desktop.h"
#include "tests/fixtures/test_sshd.h"

namespace {

const char kEditor[] = "kvtest-editor.desktop";
const char kViewer[] = "kvtest-viewer.desktop";

class ShellVerbs : public testing::Test {
 protected:
  // GIO reads the folders once per process: the desktop is set up before
  // the first test asks anything.
  static void SetUpTestSuite() {
    dir_ = new kvtest::TempDir;
    const std::string& top = dir_->path();
    for (const char* sub : {"/config", "/none"})
      ASSERT_EQ(kvtest::RunCommand({"mkdir", "-p", top + sub}).status, 0);
    // Each application records who it is and its arguments, one a line.
    std::string recorder = top + "/record.sh";
    kvtest::WriteTextFile(recorder,
                          "#!/bin/sh\n"
                          "out=\"$(dirname \"$0\")/launched\"\n"
                          "printf '%s\\n' \"$@\" > \"$out.tmp\" && mv \"$out.tmp\" \"$out\"\n",
                          0755);
    const std::string note = "application/x-kvtest-note";
    ASSERT_TRUE(kvtest::WriteOwnDesktop(
        top + "/data", {{note, "*.kvnote"}, {"application/x-kvtest-bare", "*.kvbare"}},
        {{kEditor, "KV Test Editor", recorder + " editor %f", note, true},
         {kViewer, "KV Test Viewer", recorder + " viewer %f", note, false}}));
    setenv("XDG_DATA_HOME", (top + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (top + "/config").c_str(), 1);
    // Nothing of the system's desktop: the answers are ours alone.
    setenv("XDG_DATA_DIRS", (top + "/none").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (top + "/none").c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  static std::string Launched() { return dir_->file("launched"); }

  // Starts the verb on path and waits for the application: what it
  // recorded, or why not.
  static std::string LaunchAndWait(const std::string& verb, const std::string& path) {
    unlink(Launched().c_str());
    long pid = LaunchShellVerb(verb, path);
    if (pid <= 0) return "no child: " + std::to_string(pid);
    int status = 0;
    // Our own child: waitpid may reap it.
    if (waitpid(static_cast<pid_t>(pid), &status, 0) != pid) return "not our child";
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "failed";
    return kvtest::ReadTextFile(Launched());
  }

  static kvtest::TempDir* dir_;
};

kvtest::TempDir* ShellVerbs::dir_ = nullptr;

TEST_F(ShellVerbs, TheTypesApplicationsAreTheVerbsTheDefaultFirst) {
  struct Case {
    const char* name;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {"notes.kvnote", {kEditor, kViewer}},
      {"NOTES.KVNOTE", {kEditor, kViewer}},  // the extension in any case
      {"archive.tar.kvnote", {kEditor, kViewer}},
      {"x.kvbare", {}},  // a type without applications
      {"README", {}},    // no extension, no verbs
      {"kvnote", {}},
      {"notes.kvnote.bak", {}},  // the last extension decides
      {"x.no-such-type", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> ids;
    for (const ShellVerb& verb : GetShellVerbs(c.name)) ids.push_back(verb.id);
    EXPECT_EQ(ids, c.ids);
  }
  // The texts are the applications' names.
  std::vector<ShellVerb> verbs = GetShellVerbs("notes.kvnote");
  ASSERT_EQ(verbs.size(), 2u);
  EXPECT_EQ(verbs[0].text, "KV Test Editor");
  EXPECT_EQ(verbs[1].text, "KV Test Viewer");
}

TEST_F(ShellVerbs, OpenMeansADefaultApplicationExists) {
  struct Case {
    const char* name;
    const char* verb;
    bool expected;
  };
  const Case cases[] = {
      {"notes.kvnote", "open", true},
      {"notes.kvnote", kViewer, true},
      {"notes.kvnote", "kvtest-nothing.desktop", false},
      {"x.kvbare", "open", false},
      {"x.kvbare", kViewer, false},  // not registered for that type
      {"README", "open", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(HasShellVerb(c.name, c.verb), c.expected) << c.name << " " << c.verb;
}

TEST_F(ShellVerbs, AVerbStartsItsApplicationOnThePathAsOurChild) {
  // Blanks stay inside the one argument.
  std::string copy = dir_->file("my notes (1).kvnote");
  kvtest::WriteTextFile(copy, "text\n", 0644);
  EXPECT_EQ(LaunchAndWait(kViewer, copy), "viewer\n" + copy + "\n");
  EXPECT_EQ(LaunchAndWait("open", copy), "editor\n" + copy + "\n");
  EXPECT_EQ(LaunchAndWait("", copy), "editor\n" + copy + "\n");
}

TEST_F(ShellVerbs, AVerbWithoutItsApplicationStartsNothing) {
  std::string bare = dir_->file("x.kvbare");
  kvtest::WriteTextFile(bare, "b\n", 0644);
  unlink(Launched().c_str());
  EXPECT_EQ(LaunchShellVerb("kvtest-nothing.desktop", dir_->file("y.kvnote")), -1);
  EXPECT_EQ(LaunchShellVerb(kViewer, bare), -1);
  EXPECT_EQ(LaunchShellVerb("open", bare), -1);
  EXPECT_NE(access(Launched().c_str(), F_OK), 0);
}

}  // namespace
