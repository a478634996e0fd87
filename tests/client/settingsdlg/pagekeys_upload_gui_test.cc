// Upload Public Key of the User Keys page in the running client: the
// client logged in to the loopback sshd, the Settings dialog opened on
// the page, and the upload dialog the button opens puts the selected
// key's public file and its line in the authorization file into the test
// account's ".ssh" folder over that connection.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <wx/checkbox.h>
#include <wx/textctrl.h>

#include <string>

#include "client/keys/uploadkey_wx.h"
#include "client/settingsdlg/pagekeys_wx.h"
#include "client/settingsdlg/settingsslots_wx.h"
#include "client/shell/settingspages.h"
#include "tests/client/settingsdlg/key_pages_test_util.h"
#include "tests/client/settingsdlg/page_host.h"
#include "tests/client/terminal/tarnwick_test_support.h"
#include "tests/fixtures/account_key_folders.h"
#include "tests/fixtures/event_pump.h"
#include "tests/fixtures/screenshot.h"
#include "wxcommon/listctrlbase_wx.h"

namespace {

using kvtest::PumpUntil;

class UserKeysUpload : public tarnwicktest::TarnwickSuite {};

TEST_F(UserKeysUpload, UploadRunsTheDialogOverTheClientsConnection) {
  kvtest::AccountKeyFolders folders;
  ASSERT_NO_FATAL_FAILURE(StartClient());
  ASSERT_NO_FATAL_FAILURE(WaitForSessions());
  InstallSettingsDialog();
  const size_t boxes_before = boxes_.shown.size();

  std::string name, folder, auth;
  bool ended = false;
  keypagestest::OnSettingsPage<CPageKeys>(33119, kPageKeys, [&](CPageKeys* page) {
    ASSERT_EQ(1, page->GetList()->GetItemCount());
    page->GetList()->SelectItem(0);
    ASSERT_TRUE(PumpUntil([&] { return page->FindWindow(CPageKeys::kIdUpload)->IsEnabled(); }));
    kvtest::WhenModalOpen<CDlgUploadKey>([&](CDlgUploadKey* dialog) {
      name = static_cast<wxTextCtrl*>(dialog->FindWindow(1250))->GetValue().utf8_string();
      folder = static_cast<wxTextCtrl*>(dialog->FindWindow(1150))->GetValue().utf8_string();
      auth = static_cast<wxTextCtrl*>(dialog->FindWindow(1151))->GetValue().utf8_string();
      kvtest::SaveScreenshot("upload-dialog");
      keypagestest::Press(dialog, 1075);
      // The chain ends the dialog once both files are up.
      ended = PumpUntil([&] { return !dialog->IsModal(); }, 30000);
    });
    keypagestest::Press(page, CPageKeys::kIdUpload);
  });
  EXPECT_TRUE(ended) << "the upload did not end";
  // The key's name, and the OpenSSH server's folder and file.
  EXPECT_EQ("id_rsa", name);
  EXPECT_EQ(".ssh", folder);
  EXPECT_EQ("authorized_keys", auth);
  EXPECT_EQ(boxes_before, boxes_.shown.size()) << boxes_.shown.back().request.text;

  // The public file went up whole, and the authorization file holds the
  // key's one-line form.
  const std::string local = home_->file("user") + "/UserKeys/id_rsa.pub";
  EXPECT_EQ(kvtest::ReadTextFile(local), kvtest::ReadTextFile(folders.path(".ssh/id_rsa.pub")));
  kvtest::CommandResult line = kvtest::RunCommand({"ssh-keygen", "-i", "-f", local});
  ASSERT_EQ(0, line.status) << line.output;
  // Its type and Base64 blob.
  std::string key = line.output.substr(0, line.output.find('\n'));
  key = key.substr(0, key.find(' ', key.find(' ') + 1));
  ASSERT_EQ(0u, key.rfind("ssh-rsa AAAA", 0)) << line.output;
  EXPECT_EQ(0u, kvtest::ReadTextFile(folders.path(".ssh/authorized_keys")).rfind(key, 0))
      << kvtest::ReadTextFile(folders.path(".ssh/authorized_keys"));
  struct stat st{};
  ASSERT_EQ(0, stat(folders.path(".ssh/authorized_keys").c_str(), &st));
  EXPECT_EQ(0644u, st.st_mode & 0777);
}

}  // namespace
