// The Connect dialog under X: what it shows for its values and the recent
// lists, the add menu and the method list's buttons, the checks of
// Connect, and the method order it stores.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/combobox.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/textctrl.h>

#include <functional>
#include <string>
#include <vector>

#include "client/settings/configstorage.h"
#include "client/settings/settingids.h"
#include "client/shell/commandids_wx.h"
#include "client/shell/connectdlg_wx.h"
#include "client/shell/methodlist_wx.h"
#include "tests/fixtures/recording_backends.h"
#include "tests/fixtures/wx_test_app.h"

namespace {

// Drives real CDlgConnect objects and checks their controls, message boxes and stored settings.
// SetUp creates the settings and puts in a reader that serves the recent lists from hosts and
// users and notes each read; TearDown undoes both. Tests without a modal loop call InitDialog
// themselves and send events straight to the dialog, while those that press Connect go through
// RunModal. Values such as user, port and methods must be set before the dialog is initialised or
// shown.
class ConnectDialog : public kvtest::WxTestSuite {
 protected:
  void SetUp() override {
    InitDefaultSettings();
    // The reader captures this fixture, so the previous one has to be back in place before the
    // fixture is destroyed. A list name other than the host list's gets the users.
    previous_ = SetRecentListReader([this](const std::string& list, const std::string& entry) {
      reads.push_back(list + "/" + entry);
      return list == "Recent Host List" ? hosts : users;
    });
  }
  void TearDown() override {
    SetRecentListReader(previous_);
    FreeGlobalSettings();
  }

  static void Click(wxWindow* dialog, int id) {
    // The event is handled before Click returns, so its effects can be checked on the next line.
    wxCommandEvent event(wxEVT_BUTTON, id);
    event.SetEventObject(dialog->FindWindow(id));
    dialog->GetEventHandler()->ProcessEvent(event);
  }
  static void Menu(wxWindow* dialog, int command) {
    // The command is converted because menu events carry wx ids, which cannot hold every command
    // number.
    wxCommandEvent event(wxEVT_MENU, CommandToWxId(command));
    dialog->GetEventHandler()->ProcessEvent(event);
  }
  static wxComboBox* Combo(wxWindow* dialog, int id) {
    return wxStaticCast(dialog->FindWindow(id), wxComboBox);
  }
  static std::vector<std::string> Entries(wxComboBox* combo) {
    std::vector<std::string> out;
    for (unsigned i = 0; i < combo->GetCount(); ++i) out.push_back(combo->GetString(i).ToStdString());
    return out;
  }
  static void Select(CMethodListBox* list, int row) {
    list->GetListCtrl()->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
  }

  // Runs the dialog modally with steps run inside it; the result.
  static int RunModal(CDlgConnect* dialog, std::function<void()> steps) {
    // Queued before ShowModal, which blocks; the steps then run inside the dialog's own event
    // loop.
    wxTheApp->CallAfter([dialog, steps] {
      steps();
      // Steps that leave the dialog open would hang the test, so it is cancelled here. After a
      // successful Connect it is no longer modal and must not be ended twice.
      if (dialog->IsModal()) dialog->EndModal(wxID_CANCEL);
    });
    return dialog->ShowModal();
  }

  std::vector<std::string> hosts, users, reads;
  RecentListReader previous_;
};

TEST_F(ConnectDialog, ShowsValuesRecentListsAndMethodRows) {
  hosts = {"alpha", "beta"};
  users = {"ann", "bob"};
  CDlgConnect dialog;
  dialog.user = "carl";
  dialog.port = 2222;
  // The second "publickey" is a duplicate and "telepathy" is no known method, so two rows remain
  // of the four entries.
  dialog.methods = "publickey,password,publickey,telepathy";
  dialog.InitDialog();
  // Each list is read once, the hosts first.
  EXPECT_EQ(reads, (std::vector<std::string>{"Recent Host List/Host", "Recent User List/User"}));
  // The empty host takes recent entry 1; the new user goes on top.
  EXPECT_EQ(Combo(&dialog, CDlgConnect::kIdHost)->GetValue(), "alpha");
  EXPECT_EQ(Entries(Combo(&dialog, CDlgConnect::kIdHost)), hosts);
  EXPECT_EQ(Combo(&dialog, CDlgConnect::kIdUser)->GetValue(), "carl");
  EXPECT_EQ(Entries(Combo(&dialog, CDlgConnect::kIdUser)),
            (std::vector<std::string>{"carl", "ann", "bob"}));
  EXPECT_EQ(wxStaticCast(dialog.FindWindow(CDlgConnect::kIdPort), wxTextCtrl)->GetValue(), "2222");
  EXPECT_EQ(dialog.method_list()->GetRows(), (std::vector<std::string>{"Public Key", "Password"}));
  EXPECT_EQ(dialog.GetTitle(), "Connect to Remote Host");
}

TEST_F(ConnectDialog, AddMenuAndButtonsEditTheOrder) {
  CDlgConnect dialog;
  dialog.host = "h";
  dialog.user = "u";
  dialog.methods = "password";
  dialog.InitDialog();
  CMethodListBox* list = dialog.method_list();

  std::unique_ptr<wxMenu> menu(list->CreateAddMenu());
  ASSERT_EQ(menu->GetMenuItemCount(), 6u);
  EXPECT_EQ(menu->FindItemByPosition(2)->GetItemLabel(), "&Keyboard Interactive");
  // The item carries a wx id, so it is turned back before it is compared with the command.
  EXPECT_EQ(CommandFromWxId(menu->FindItemByPosition(2)->GetId()), 34190);
  list->menu_kind = CMethodListBox::kMenuCiphers;
  // The unique_ptr owns the menu, and reset deletes the first one when it takes the second.
  menu.reset(list->CreateAddMenu());
  EXPECT_EQ(menu->GetMenuItemCount(), 11u);
  EXPECT_EQ(CommandFromWxId(menu->FindItemByPosition(10)->GetId()), 3039);
  list->menu_kind = CMethodListBox::kMenuAuthMethods;

  // Clears the mark left by filling the list, so that the checks see only what the menu commands
  // do.
  list->SetModified(false);
  Menu(&dialog, 34113);  // Password again: nothing added, nothing marked
  EXPECT_FALSE(list->IsModified());
  Menu(&dialog, 34190);
  Menu(&dialog, 34114);
  EXPECT_TRUE(list->IsModified());
  EXPECT_EQ(list->GetRows(),
            (std::vector<std::string>{"Password", "Keyboard Interactive", "Public Key"}));
  // Public Key goes from row 2 to 1 and then to 0. The selection moves along with the row, which
  // is why it is selected only once.
  Select(list, 2);
  list->MoveSelected(-1);
  list->MoveSelected(-1);
  list->MoveSelected(-1);  // already at the top
  EXPECT_EQ(list->GetRows(),
            (std::vector<std::string>{"Public Key", "Password", "Keyboard Interactive"}));
  Select(list, 1);
  // While removal is off the call must leave all three rows. The selection stays, so the second
  // call removes Password without a new Select.
  list->SetCanRemove(false);
  list->RemoveSelected();
  EXPECT_EQ(list->GetRows().size(), 3u);
  list->SetCanRemove(true);
  list->RemoveSelected();
  EXPECT_EQ(list->GetRows(), (std::vector<std::string>{"Public Key", "Keyboard Interactive"}));
}

TEST_F(ConnectDialog, ConnectChecksTheFieldsAndStoresTheOrder) {
  // Collects the message boxes in place of showing them, so the steps are not held up waiting for
  // an answer.
  kvtest::RecordingMessageBoxes boxes;
  CDlgConnect dialog;
  dialog.methods = "password,publickey";
  int result = RunModal(&dialog, [&] {
    Click(&dialog, wxID_OK);  // user and host empty: the user is named first
    Combo(&dialog, CDlgConnect::kIdUser)->SetValue("u");
    Click(&dialog, wxID_OK);
    Combo(&dialog, CDlgConnect::kIdHost)->SetValue("example.test");
    // 70000 is above 65535, so the third click is refused like the first two and the dialog is
    // still modal afterwards.
    wxStaticCast(dialog.FindWindow(CDlgConnect::kIdPort), wxTextCtrl)->SetValue("70000");
    Click(&dialog, wxID_OK);
    EXPECT_TRUE(dialog.IsModal());
    wxStaticCast(dialog.FindWindow(CDlgConnect::kIdPort), wxTextCtrl)->SetValue("2022");
    // Row 1 is Public Key; moving it up turns "password,publickey" into "publickey,password".
    Select(dialog.method_list(), 1);
    dialog.method_list()->MoveSelected(-1);
    Click(&dialog, wxID_OK);
  });
  EXPECT_EQ(result, wxID_OK);
  // One box for each refused click; the fourth click passes and shows none.
  ASSERT_EQ(boxes.shown.size(), 3u);
  EXPECT_EQ(boxes.shown[0].request.text, "User name cannot be empty.");
  EXPECT_EQ(boxes.shown[1].request.text, "Host name cannot be empty.");
  EXPECT_EQ(boxes.shown[2].request.text, "Please enter an integer between 1 and 65535.");
  EXPECT_EQ(dialog.user, "u");
  EXPECT_EQ(dialog.host, "example.test");
  EXPECT_EQ(dialog.port, 2022);
  EXPECT_EQ(dialog.methods, "publickey,password");
  // The order goes into the global settings as well as into the dialog's own member.
  EXPECT_EQ(GetGlobalSettings()->GetCString(setting::kAuthMethods), "publickey,password");
}

TEST_F(ConnectDialog, NoMethodsLeftStoresAnEmptyOrder) {
  CDlgConnect dialog;
  dialog.host = "h";
  dialog.user = "u";
  dialog.methods = "password";
  int result = RunModal(&dialog, [&] {
    Select(dialog.method_list(), 0);
    // Takes out the only row; Connect accepts the empty list without an error and stores it as
    // empty text.
    dialog.method_list()->RemoveSelected();
    Click(&dialog, wxID_OK);
  });
  EXPECT_EQ(result, wxID_OK);
  EXPECT_EQ(GetGlobalSettings()->GetCString(setting::kAuthMethods), "");
}

}  // namespace
