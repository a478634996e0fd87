// The profile commands' rules on text and files: the file Save As writes,
// the shortcut a profile gets, the desktop entry's Exec quoting, where the
// desktop folder is, and how the entry file is written.
#include "client/shell/profilecommands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/atomicfile.h"
#include "tests/fixtures/env_scope.h"
#include "tests/fixtures/test_sshd.h"

namespace {

// The new extension replaces whatever follows the last dot of the file name, so "office.main.ssh2"
// keeps "office.main". A name without a dot gains the extension, and a lone trailing dot counts as
// an empty extension to be replaced.
TEST(ProfileCommands, SaveAsGivesTheChosenFileTheProfileExtension) {
  struct Case {
    const char* chosen;
    const char* written;
  };
  const Case cases[] = {
      {"/p/work.txt", "/p/work.ssh"},
      {"/p/work", "/p/work.ssh"},
      {"/p/work.ssh", "/p/work.ssh"},
      {"/p/office.main.ssh2", "/p/office.main.ssh"},
      {"/p/x.", "/p/x.ssh"},
      // A dot in a folder above the file is not the file's extension.
      {"/p/a.b/work", "/p/a.b/work.ssh"},
      {"work.txt", "work.ssh"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.written, ProfilePathForSaveAs(c.chosen)) << c.chosen;
}

// The argument is built from the base folder passed in ("/b"), not from the profile's own folder;
// that folder part only has to exist. An empty label falls back to the profile's file name. The
// text ".ssh" is matched by exact case: "a.sshx" holds it and gets nothing appended, while
// "Default.Ssh2" does not and becomes "Default.Ssh2.ssh". The default profile is recognized with
// either case of its first letter, but not with a capital in its extension.
TEST(ProfileCommands, ShortcutNameAndArgumentFollowTheProfile) {
  struct Case {
    const char* profile;
    const char* label;
    bool made;
    const char* argument;
    const char* name;
  };
  const Case cases[] = {
      {"/u/work.ssh", "", true, "/b/work.ssh", "work"},
      {"/u/lab.router.ssh", "", true, "/b/lab.router.ssh", "lab.router"},
      {"/u/work.ssh", "lab.router", true, "/b/lab.router.ssh", "lab.router"},
      {"/u/work.ssh", "default.ssh2", true, "/b/default.ssh", "Quick Connect"},
      {"/u/work.ssh", "Default.Ssh2", true, "/b/Default.Ssh2.ssh", "Default.Ssh2"},
      {"/u/work.ssh", "Default.ssh2", true, "/b/default.ssh", "Quick Connect"},
      // A label holding ".ssh" keeps its text; the name is cut before it.
      {"/u/work.ssh", "a.sshx", true, "/b/a.sshx", "a"},
      // ".ssh" at the start is not cut.
      {"/u/work.ssh", ".ssh", true, "/b/.ssh", ".ssh"},
      // Without a folder part there is nothing to make.
      {"work.ssh", "", false, "", ""},
      {"", "x", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.profile) + " / " + c.label);
    ProfileShortcut s;
    ASSERT_EQ(c.made, PlanProfileShortcut(c.profile, c.label, "/b", "Quick Connect", &s));
    // A refused plan has no result to compare; the expected strings in those rows are only
    // fillers.
    if (!c.made) continue;
    EXPECT_EQ(c.argument, s.argument);
    EXPECT_EQ(c.name, s.name);
  }
}

// Two layers of escaping apply in turn. The launcher's quoting puts a backslash before a dollar
// sign, double quote, backquote or backslash, then the key file's string rules double every
// backslash. So a$b becomes a\$b and then a\\$b, and a single backslash ends up as four. A percent
// sign is doubled because the launcher reads a single one as the start of a field code.
TEST(ProfileCommands, ExecValueQuotesEachArgumentForTheLauncherAndTheKeyFile) {
  struct Case {
    std::vector<std::string> argv;
    const char* value;
  };
  const Case cases[] = {
      {{"/usr/bin/t", "/h/w.ssh"}, R"("/usr/bin/t" "/h/w.ssh")"},
      {{"/usr/bin/t", "/h/a b/w.ssh"}, R"("/usr/bin/t" "/h/a b/w.ssh")"},
      {{"/t", "/h/a$b"}, R"("/t" "/h/a\\$b")"},
      {{"/t", "/h/a\"b"}, R"("/t" "/h/a\\"b")"},
      {{"/t", "/h/a`b"}, R"("/t" "/h/a\\`b")"},
      {{"/t", "/h/a\\b"}, R"("/t" "/h/a\\\\b")"},
      {{"/t", "/h/100%"}, R"("/t" "/h/100%%")"},
      {{"/my prog/t%"}, R"("/my prog/t%%")"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.value, DesktopExecValue(c.argv)) << c.argv.back();
}

TEST(ProfileCommands, EntryTextHoldsTheFieldsAndRefusesControlCharacters) {
  std::string text;
  ASSERT_TRUE(DesktopEntryText("work", {"/t", "/h/w.ssh"}, &text));
  EXPECT_EQ(
      "[Desktop Entry]\nType=Application\nVersion=1.0\nName=work\n"
      "Exec=\"/t\" \"/h/w.ssh\"\nTerminal=false\n",
      text);
  // A blank at the start of a value would be dropped by a key file reader, so it is written as \s.
  // The backslash in the name is doubled for the same format.
  ASSERT_TRUE(DesktopEntryText(" a\\b", {"/t"}, &text));
  EXPECT_NE(std::string::npos, text.find("\nName=\\sa\\\\b\n")) << text;
  // Written as it stands, this name would end its line and add a second Exec key, so the text is
  // refused rather than escaped.
  EXPECT_FALSE(DesktopEntryText("a\nExec=/bin/sh", {"/t"}, &text));
  EXPECT_FALSE(DesktopEntryText("a", {"/t", "/h/a\nb"}, &text));
  EXPECT_FALSE(DesktopEntryText("a", {"/t", "/h/a\tb"}, &text));
}

// The last matching line wins, an escaped quote inside the value is unescaped, and a value that is
// unquoted or relative falls back to Desktop below the home folder.
TEST(ProfileCommands, DesktopFolderComesFromTheUserDirectoriesFile) {
  kvtest::TempDir dir;
  // The blank and the "$c" show that the home path is put in for $HOME as plain text, neither
  // split nor expanded a second time.
  std::string home = dir.file("a b$c");
  std::string config = dir.file("config");
  ASSERT_EQ(0, mkdir(config.c_str(), 0700));
  kvtest::EnvScope env({{"HOME", home.c_str()}, {"XDG_CONFIG_HOME", config.c_str()}});
  struct Case {
    const char* file;  // user-dirs.dirs, or none
    std::string folder;
  };
  const Case cases[] = {
      {nullptr, home + "/Desktop"},
      {"XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n", home + "/Desktop"},
      {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n", home + "/Schreibtisch"},
      {"XDG_DESKTOP_DIR=\"/srv/desk top\"\n", "/srv/desk top"},
      {"XDG_DESKTOP_DIR=\"$HOME/a\"\nXDG_DESKTOP_DIR=\"$HOME/b\"\n", home + "/b"},
      {"XDG_DESKTOP_DIR=\"$HOME/x\\\"y\"\n", home + "/x\"y"},
      {"XDG_DESKTOP_DIR=\"$HOME\"\n", home},
      // Neither below $HOME nor absolute: not taken.
      {"XDG_DESKTOP_DIR=\"relative\"\n", home + "/Desktop"},
      {"XDG_DESKTOP_DIR=$HOME/unquoted\n", home + "/Desktop"},
  };
  std::string dirs = config + "/user-dirs.dirs";
  for (const Case& c : cases) {
    // Each case starts without the file. The result is ignored because there is nothing to remove
    // the first time.
    unlink(dirs.c_str());
    if (c.file) {
      ASSERT_EQ(0, platform::WriteFileAtomically(dirs, c.file));
    }
    EXPECT_EQ(c.folder, DesktopFolder()) << (c.file ? c.file : "(none)");
  }
}

TEST(ProfileCommands, EntryFileNameTakesTheExtensionOnce) {
  EXPECT_EQ("/d/work.desktop", DesktopEntryPath("/d", "work"));
  EXPECT_EQ("/d/Quick Connect.desktop", DesktopEntryPath("/d", "Quick Connect"));
  // The extension is recognized whatever its case and the name keeps its own spelling.
  EXPECT_EQ("/d/a.DESKTOP", DesktopEntryPath("/d", "a.DESKTOP"));
  // Only the name's end counts, not a folder that holds the text.
  EXPECT_EQ("/x.desktop/w.desktop", DesktopEntryPath("/x.desktop", "w"));
  // A name that is nothing but the extension still gets one, since no text stands before it.
  EXPECT_EQ("/d/.desktop.desktop", DesktopEntryPath("/d", ".desktop"));
}

TEST(ProfileCommands, EntryIsWrittenExecutableIntoAFolderMadeWhenMissing) {
  kvtest::TempDir dir;
  // Neither "new" nor "Desktop" exists yet, so more than one level has to be made.
  std::string folder = dir.file("new/Desktop");
  std::string path;
  ASSERT_EQ(0, WriteDesktopEntry(folder, "work", {"/t", "/h/w.ssh"}, &path));
  EXPECT_EQ(folder + "/work.desktop", path);
  struct stat st;
  ASSERT_EQ(0, stat(folder.c_str(), &st));
  EXPECT_EQ(0755u, st.st_mode & 07777);
  ASSERT_EQ(0, stat(path.c_str(), &st));
  EXPECT_EQ(0755u, st.st_mode & 07777);
  // A file that was there is replaced and made executable too.
  ASSERT_EQ(0, chmod(path.c_str(), 0644));
  // The path result is optional. The same folder and name lead to the same file, so the path from
  // the first call is still the one to check.
  ASSERT_EQ(0, WriteDesktopEntry(folder, "work", {"/t", "/h/other.ssh"}, nullptr));
  ASSERT_EQ(0, stat(path.c_str(), &st));
  EXPECT_EQ(0755u, st.st_mode & 07777);
  std::string text;
  ASSERT_EQ(0, platform::ReadWholeFile(path, 4096, &text));
  EXPECT_NE(std::string::npos, text.find("other.ssh"));
}

// An empty name, a name with a slash and an argument with a control character give EINVAL; a plain
// file standing where a folder is needed gives ENOTDIR, whether it is the folder itself or lies
// above it.
TEST(ProfileCommands, EntryThatCannotBeWrittenGivesTheReason) {
  kvtest::TempDir dir;
  std::string file = dir.file("plain");
  ASSERT_EQ(0, platform::WriteFileAtomically(file, "x"));
  struct Case {
    std::string folder;
    std::string name;
    std::vector<std::string> argv;
    int error;
  };
  const Case cases[] = {
      {dir.path(), "", {"/t"}, EINVAL},          {dir.path(), "a/b", {"/t"}, EINVAL},
      {dir.path(), "a", {"/t", "x\ny"}, EINVAL}, {file, "a", {"/t"}, ENOTDIR},
      {file + "/below", "a", {"/t"}, ENOTDIR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder + " / " + c.name);
    EXPECT_EQ(c.error, WriteDesktopEntry(c.folder, c.name, c.argv, nullptr));
  }
  // Nothing was left in the folder but the plain file.
  kvtest::CommandResult ls = kvtest::RunCommand({"ls", "-A", dir.path()});
  // The -A option lists dot files too, so a hidden temporary file left by a failed write would
  // show up here.
  EXPECT_EQ("plain\n", ls.output);
}

TEST(ProfileFileType, WrittenOnceAndTheProgramIsQuotedInTheEntry) {
  kvtest::TempDir dir;
  const std::string data = dir.file("data"), config = dir.file("config");
  const std::string program = "/opt/my \"tools\"/tarnwick";
  bool mime_changed = false;
  ASSERT_EQ(0, WriteProfileFileType(program, "A & B <client>", data, config, &mime_changed));
  EXPECT_TRUE(mime_changed);
  std::string mime = kvtest::ReadTextFile(data + "/mime/packages/kelvarin-profile.xml");
  EXPECT_NE(mime.find("<mime-type type=\"application/x-kelvarin-profile\">"), std::string::npos);
  EXPECT_NE(mime.find("<comment>A &amp; B &lt;client&gt;</comment>"), std::string::npos) << mime;
  EXPECT_NE(mime.find("<glob pattern=\"*.ssh\"/>"), std::string::npos);
  std::string entry = kvtest::ReadTextFile(data + "/applications/kelvarin-tarnwick.desktop");
  // Each quote in the program's path reaches the file as two backslashes and a quote, by the same
  // two layers as any other Exec argument. The %f stays outside the quotes with a single percent
  // sign because the launcher must replace it with the opened file.
  EXPECT_NE(entry.find("\nExec=\"/opt/my \\\\\"tools\\\\\"/tarnwick\" %f\n"), std::string::npos)
      << entry;
  // The same again changes nothing on disk.
  struct stat before;
  ASSERT_EQ(0, stat((data + "/mime/packages/kelvarin-profile.xml").c_str(), &before));
  // The times compared below count whole seconds, so a rewrite within the same second would go
  // unnoticed without this wait.
  sleep(1);
  ASSERT_EQ(0, WriteProfileFileType(program, "A & B <client>", data, config, &mime_changed));
  // The flag was still true from the first call, so the second call must have cleared it.
  EXPECT_FALSE(mime_changed);
  struct stat after;
  ASSERT_EQ(0, stat((data + "/mime/packages/kelvarin-profile.xml").c_str(), &after));
  EXPECT_EQ(before.st_mtime, after.st_mtime);

  EXPECT_EQ(EINVAL, WriteProfileFileType("/bin/x\ny", "n", data, config, &mime_changed));
}

// An existing entry for the type under [Default Applications] is left alone. Otherwise the new
// line goes directly below that header, or the header and line are appended at the end when the
// section is missing. The remaining text is kept as it was, even a last line without a newline.
TEST(ProfileFileType, TheDefaultApplicationJoinsTheUsersListUnlessOneIsChosen) {
  const std::string mine = "application/x-kelvarin-profile=kelvarin-tarnwick.desktop\n";
  struct Case {
    const char* name;
    std::string before, after;
  };
  const Case cases[] = {
      {"no list", "", "[Default Applications]\n" + mine},
      {"other sections", "[Added Associations]\ntext/plain=ed.desktop\n",
       "[Added Associations]\ntext/plain=ed.desktop\n[Default Applications]\n" + mine},
      {"into the section", "[Default Applications]\ntext/plain=ed.desktop\n[X]\na=b",
       "[Default Applications]\n" + mine + "text/plain=ed.desktop\n[X]\na=b"},
      {"the user's choice stays",
       "[Default Applications]\napplication/x-kelvarin-profile=mine.desktop\n",
       "[Default Applications]\napplication/x-kelvarin-profile=mine.desktop\n"},
      {"the same type in another section does not count",
       "[Removed Associations]\napplication/x-kelvarin-profile=x.desktop\n",
       "[Removed Associations]\napplication/x-kelvarin-profile=x.desktop\n"
       "[Default Applications]\n" + mine},
  };
  for (const Case& c : cases) {
    kvtest::TempDir dir;
    const std::string config = dir.file("config");
    // With no earlier text neither the list nor its folder is created here, so the call has to
    // make both.
    if (!c.before.empty()) {
      ASSERT_EQ(0, mkdir(config.c_str(), 0700));
      kvtest::WriteTextFile(config + "/mimeapps.list", c.before, 0600);
    }
    bool mime_changed = false;
    ASSERT_EQ(0, WriteProfileFileType("/bin/tarnwick", "n", dir.file("data"), config,
                                      &mime_changed));
    EXPECT_EQ(kvtest::ReadTextFile(config + "/mimeapps.list"), c.after) << c.name;
  }
}

TEST(ProfileFileType, DataFolderFollowsXdgDataHome) {
  kvtest::EnvScope scope({{"XDG_DATA_HOME", "/srv/data"}, {"HOME", "/home/ann"}});
  EXPECT_EQ("/srv/data", UserDataFolder());
  // This scope replaces only the data variable; HOME keeps the value from the first scope, which
  // is where the fallback path comes from. A relative value is treated as if none were set.
  kvtest::EnvScope relative("XDG_DATA_HOME", "rel/data");
  EXPECT_EQ("/home/ann/.local/share", UserDataFolder());
  kvtest::EnvScope unset("XDG_DATA_HOME", nullptr);
  EXPECT_EQ("/home/ann/.local/share", UserDataFolder());
}

}  // namespace
