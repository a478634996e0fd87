// The key viewer under X: it shows the key file's bytes in the terminal's
// font; Copy puts an RSA key on the CLIPBOARD in the form the protocol
// choice names (SSH 2: a public key file the key tools read; SSH 1: "bits
// e n comment" with the key's modulus), Cancel copies nothing, a DSA key
// is copied at once, and a file that is not a public key file, or cannot
// be opened, copies nothing.  Screenshots of the viewer and the choice.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <stdlib.h>
#include <unistd.h>

#include <wx/button.h>
#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/dcscreen.h>
#include <wx/evtloop.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include "tests/fixtures/wx_test_app.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/keys/viewkey.h"
#include "client/keys/viewkey_wx.h"
#include "client/settings/configstorage.h"
#include "client/settings/settingids.h"
#include "tests/client/keys/key_ui_recorder.h"
#include "tests/client/keys/user_keys_suite.h"
#include "tests/fixtures/event_pump.h"
#include "tests/fixtures/screenshot.h"
#include "tests/fixtures/text_file.h"

namespace {

const char kSentinel[] = "clipboard before the test";

std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

// The first two fields of an OpenSSH one-line key: type and Base64 blob.
std::string TypeAndBlob(const std::string& line) {
  size_t first = line.find(' ');
  size_t second = line.find(' ', first + 1);
  return Trim(line.substr(0, second));
}

// The toolkit's start and clean-up of the window tests.
struct WxApp : kvtest::WxTestSuite {
  using kvtest::WxTestSuite::SetUpTestSuite;
  using kvtest::WxTestSuite::TearDownTestSuite;
};

// The key tests' private home, with the toolkit started in it.
class ViewKeyGuiTest : public kvtest::UserKeysSuite {
 protected:
  static void SetUpTestSuite() {
    kvtest::UserKeysSuite::SetUpTestSuite();
    WxApp::SetUpTestSuite();
  }
  static void TearDownTestSuite() { WxApp::TearDownTestSuite(); }
  void SetUp() override {
    kvtest::UserKeysSuite::SetUp();
    loop_ = std::make_unique<wxGUIEventLoop>();
    activator_ = std::make_unique<wxEventLoopActivator>(loop_.get());
    SetClipboard(kSentinel);
  }
  void TearDown() override {
    activator_.reset();
    loop_.reset();
  }

  // A key made by ssh-keygen: its OpenSSH line, and its SSH2 public key
  // file (the key tools' export) as the viewer's file.
  struct MadeKey {
    std::string openssh_line, ssh2_path, openssh_path;
  };
  MadeKey MakeKey(const std::string& type, const std::string& bits, const std::string& name) {
    MadeKey key;
    std::string base = dir_.file(name);
    kvtest::CommandResult made =
        kvtest::RunCommand({"ssh-keygen", "-q", "-t", type, "-b", bits, "-N", "", "-C",
                            name + " comment", "-f", base});
    EXPECT_EQ(0, made.status) << made.output;
    key.openssh_path = base + ".pub";
    key.openssh_line = kvtest::ReadTextFile(key.openssh_path);
    kvtest::CommandResult exported = kvtest::RunCommand({"ssh-keygen", "-e", "-f", base + ".pub"});
    EXPECT_EQ(0, exported.status) << exported.output;
    // The export writes a comment of its own: the key's is put back.
    std::string text = exported.output;
    size_t comment = text.find("Comment: ");
    EXPECT_NE(std::string::npos, comment) << text;
    if (comment != std::string::npos)
      text.replace(comment, text.find('\n', comment) - comment,
                   "Comment: \"" + name + " comment\"");
    key.ssh2_path = dir_.file(name + "-ssh2.pub");
    kvtest::WriteTextFile(key.ssh2_path, text, 0644);
    return key;
  }

  static void SetClipboard(const std::string& text) {
    ASSERT_TRUE(wxTheClipboard->Open());
    wxTheClipboard->UsePrimarySelection(false);
    wxTheClipboard->SetData(new wxTextDataObject(text));
    wxTheClipboard->Close();
  }
  static std::string Clipboard() {
    std::string text;
    if (!wxTheClipboard->Open()) return "<not opened>";
    wxTheClipboard->UsePrimarySelection(false);
    wxTextDataObject data;
    if (wxTheClipboard->GetData(data)) text = data.GetText().ToStdString();
    wxTheClipboard->Close();
    return text;
  }

  static void Press(wxWindow* dialog, int id) {
    auto* button = wxDynamicCast(dialog->FindWindow(id), wxButton);
    ASSERT_NE(button, nullptr) << id;
    wxCommandEvent click(wxEVT_BUTTON, id);
    click.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(click);
  }

  struct Destroyer {
    void operator()(wxWindow* window) const { window->Destroy(); }
  };
  using Viewer = std::unique_ptr<CDlgViewKey, Destroyer>;

  // The viewer on path, its boxes recorded.
  Viewer Open(const std::string& path) { return Viewer(new CDlgViewKey(nullptr, path, &ui_)); }

  // Shows the viewer and waits until it is placed.
  static void Show(CDlgViewKey* viewer) {
    viewer->Show();
    ASSERT_TRUE(kvtest::WaitUntilPlaced(viewer));
    kvtest::PumpPending();
  }

  // Presses Copy; when the protocol choice comes up, `act` runs inside its
  // modal loop.  Returns whether the choice came up.
  bool CopyAnswering(CDlgViewKey* viewer, const std::function<void(CKeyProtocolDlg*)>& act) {
    bool asked = false;
    wxTimer timer;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
      for (wxWindow* top : wxTopLevelWindows) {
        auto* choice = dynamic_cast<CKeyProtocolDlg*>(top);
        if (!choice || !choice->IsModal() || !choice->IsShownOnScreen()) continue;
        timer.Stop();
        asked = true;
        act(choice);
        return;
      }
    });
    // A choice nobody answers is closed after ten seconds.
    wxTimer guard;
    guard.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
      for (wxWindow* top : wxTopLevelWindows) {
        auto* choice = dynamic_cast<CKeyProtocolDlg*>(top);
        if (choice && choice->IsModal()) choice->EndModal(wxID_CANCEL);
      }
    });
    timer.Start(20);
    guard.StartOnce(10000);
    Press(viewer, kViewKeyCopy);
    return asked;
  }

  kvtest::TempDir dir_;
  kvtest::RecordingKeyUi ui_;
  std::unique_ptr<wxGUIEventLoop> loop_;
  std::unique_ptr<wxEventLoopActivator> activator_;
};

TEST_F(ViewKeyGuiTest, RsaKeyAsSsh2GivesAPublicKeyFileTheKeyToolsRead) {
  MadeKey key = MakeKey("rsa", "2048", "rsa");
  Viewer viewer = Open(key.ssh2_path);
  Show(viewer.get());
  EXPECT_EQ(kvtest::ReadTextFile(key.ssh2_path), viewer->ShownText().ToStdString());
  kvtest::SaveScreenshot("viewer");

  EXPECT_TRUE(CopyAnswering(viewer.get(), [](CKeyProtocolDlg* choice) {
    kvtest::PumpPending();
    kvtest::SaveScreenshot("protocol-choice");
    Press(choice, kKeyProtocolSsh2);
  }));
  std::string text = Clipboard();
  ASSERT_NE(kSentinel, text);
  EXPECT_EQ(0u, text.find("---- BEGIN SSH2 PUBLIC KEY ----\n")) << text;
  EXPECT_NE(std::string::npos, text.find("Comment: \"rsa comment\"")) << text;
  std::string copied = dir_.file("copied.pub");
  kvtest::WriteTextFile(copied, text);
  kvtest::CommandResult read = kvtest::RunCommand({"ssh-keygen", "-i", "-f", copied});
  ASSERT_EQ(0, read.status) << read.output;
  EXPECT_EQ(TypeAndBlob(key.openssh_line), TypeAndBlob(read.output));

  ASSERT_EQ(1u, ui_.shown.size());
  EXPECT_EQ("Public Key copied to clipboard.\n ", ui_.shown[0].text);
  EXPECT_EQ("Kelvarin SSH Client", ui_.shown[0].caption);
  EXPECT_EQ(static_cast<unsigned>(MB_ICONINFORMATION), ui_.shown[0].icon);
}

TEST_F(ViewKeyGuiTest, RsaKeyAsSsh1GivesBitsExponentModulusAndComment) {
  MadeKey key = MakeKey("rsa", "1024", "rsa1");
  Viewer viewer = Open(key.ssh2_path);
  Show(viewer.get());
  EXPECT_TRUE(CopyAnswering(viewer.get(),
                            [](CKeyProtocolDlg* choice) { Press(choice, kKeyProtocolSsh1); }));
  std::string text = Clipboard();
  // "bits e n comment": three blanks, the comment after the last.
  std::vector<std::string> fields;
  size_t from = 0;
  for (int i = 0; i < 3; ++i) {
    size_t blank = text.find(' ', from);
    if (blank == std::string::npos) break;
    fields.push_back(text.substr(from, blank - from));
    from = blank + 1;
  }
  fields.push_back(text.substr(from));
  ASSERT_EQ(4u, fields.size()) << text;
  EXPECT_EQ("1024", fields[0]);
  EXPECT_EQ("65537", fields[1]);
  EXPECT_EQ("rsa1 comment", fields[3]);

  kvtest::CommandResult pem =
      kvtest::RunCommand({"ssh-keygen", "-e", "-m", "PKCS8", "-f", key.openssh_path});
  ASSERT_EQ(0, pem.status) << pem.output;
  kvtest::CommandResult modulus =
      kvtest::RunCommand({"openssl", "rsa", "-pubin", "-noout", "-modulus"}, {}, pem.output);
  ASSERT_EQ(0, modulus.status) << modulus.output;
  BIGNUM* n = nullptr;
  ASSERT_GT(BN_dec2bn(&n, fields[2].c_str()), 0);
  char* hex = BN_bn2hex(n);
  EXPECT_EQ("Modulus=" + std::string(hex), Trim(modulus.output));
  OPENSSL_free(hex);
  BN_free(n);
  ASSERT_EQ(1u, ui_.shown.size());
}

TEST_F(ViewKeyGuiTest, CancelInTheProtocolChoiceCopiesAndShowsNothing) {
  MadeKey key = MakeKey("rsa", "1024", "cancel");
  Viewer viewer = Open(key.ssh2_path);
  Show(viewer.get());
  EXPECT_TRUE(
      CopyAnswering(viewer.get(), [](CKeyProtocolDlg* choice) { Press(choice, wxID_CANCEL); }));
  EXPECT_EQ(kSentinel, Clipboard());
  EXPECT_TRUE(ui_.shown.empty());
}

TEST_F(ViewKeyGuiTest, DsaKeyIsCopiedAtOnceWithoutTheQuestion) {
  MadeKey key = MakeKey("dsa", "1024", "dsa");
  Viewer viewer = Open(key.ssh2_path);
  Show(viewer.get());
  EXPECT_FALSE(CopyAnswering(viewer.get(),
                             [](CKeyProtocolDlg* choice) { Press(choice, kKeyProtocolSsh2); }));
  std::string copied = dir_.file("copied.pub");
  kvtest::WriteTextFile(copied, Clipboard());
  kvtest::CommandResult read = kvtest::RunCommand({"ssh-keygen", "-i", "-f", copied});
  ASSERT_EQ(0, read.status) << read.output;
  EXPECT_EQ(TypeAndBlob(key.openssh_line), TypeAndBlob(read.output));
  ASSERT_EQ(1u, ui_.shown.size());
  EXPECT_EQ("Public Key copied to clipboard.\n ", ui_.shown[0].text);
}

TEST_F(ViewKeyGuiTest, FileThatIsNotAPublicKeyShowsItsBytesAndCopiesNothing) {
  const std::string bytes = "not a key\nsecond line\r\nlast line without LF";
  std::string path = dir_.file("corrupt.pub");
  kvtest::WriteTextFile(path, bytes, 0644);
  Viewer viewer = Open(path);
  Show(viewer.get());
  EXPECT_EQ(bytes, viewer->ShownText().ToStdString());
  EXPECT_FALSE(CopyAnswering(viewer.get(),
                             [](CKeyProtocolDlg* choice) { Press(choice, kKeyProtocolSsh2); }));
  EXPECT_EQ(kSentinel, Clipboard());
  EXPECT_TRUE(ui_.shown.empty());
}

TEST_F(ViewKeyGuiTest, FileThatCannotBeOpenedIsReportedAndLeavesAnEmptyViewer) {
  MadeKey key = MakeKey("dsa", "1024", "gone");
  std::string path = key.ssh2_path + ".missing";
  Viewer viewer = Open(path);
  ASSERT_EQ(1u, ui_.shown.size());
  EXPECT_EQ("Error opening file \"" + path + "\" for reading.(2)", ui_.shown[0].text);
  EXPECT_EQ("File Open Error", ui_.shown[0].caption);
  EXPECT_EQ(static_cast<unsigned>(MB_ICONEXCLAMATION), ui_.shown[0].icon);
  Show(viewer.get());
  EXPECT_EQ("", viewer->ShownText().ToStdString());
  // The file appears afterwards: the viewer still copies nothing.
  ASSERT_EQ(0, link(key.ssh2_path.c_str(), path.c_str()));
  EXPECT_FALSE(CopyAnswering(viewer.get(),
                             [](CKeyProtocolDlg* choice) { Press(choice, kKeyProtocolSsh2); }));
  EXPECT_EQ(kSentinel, Clipboard());
  EXPECT_EQ(1u, ui_.shown.size());
}

TEST_F(ViewKeyGuiTest, TextIsShownInTheTerminalFontAtThePixelHeightOfTheBoxFont) {
  if (!GetSettings()) InitDefaultSettings();
  GetSettings()->SetString(setting::kFontName, "DejaVu Sans Mono");
  std::string path = dir_.file("text.pub");
  kvtest::WriteTextFile(path, "x\n", 0644);
  Viewer viewer = Open(path);
  auto* text = wxDynamicCast(viewer->FindWindow(kViewKeyText), wxTextCtrl);
  ASSERT_NE(text, nullptr);
  wxFont font = text->GetFont();
  EXPECT_EQ("DejaVu Sans Mono", font.GetFaceName().ToStdString());
  EXPECT_TRUE(font.IsFixedWidth());
  // A box's own font of p points is p * dpi / 72 pixels high.
  wxFont box_font = wxTextCtrl(viewer.get(), wxID_ANY).GetFont();
  int ppi = wxScreenDC().GetPPI().GetHeight();
  int box_pixels = static_cast<int>(box_font.GetFractionalPointSize() * ppi / 72 + 0.5);
  ASSERT_GT(box_pixels, 0);
  EXPECT_EQ(box_pixels, font.GetPointSize());
}

TEST_F(ViewKeyGuiTest, ProtocolChoiceAsksWithItsTextsAndIcon) {
  CKeyProtocolDlg choice(nullptr);
  EXPECT_EQ("Kelvarin SSH Client", choice.GetTitle().ToStdString());
  auto* text = wxDynamicCast(choice.FindWindow(kKeyProtocolText), wxStaticText);
  ASSERT_NE(text, nullptr);
  // The label wraps the text at blanks.
  wxString label = text->GetLabel();
  label.Replace("\n", " ");
  EXPECT_EQ("Please select which ssh protocol you want to use the key with.", label.ToStdString());
  EXPECT_NE(nullptr, wxDynamicCast(choice.FindWindow(kKeyProtocolIcon), wxStaticBitmap));
  auto* ssh2 = wxDynamicCast(choice.FindWindow(kKeyProtocolSsh2), wxButton);
  ASSERT_NE(ssh2, nullptr);
  EXPECT_EQ(static_cast<wxWindow*>(ssh2), choice.GetDefaultItem());
  EXPECT_EQ(2, choice.GetProtocol());
}

}  // namespace
