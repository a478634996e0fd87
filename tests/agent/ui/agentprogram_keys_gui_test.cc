// The windowed agent in process with its keys, driven as a user drives it:
// the tray icon's menu clicked with the pointer, the main window's pages
// and buttons, the wizard, the file choosers and the passphrase prompts;
// what the program did is read back from its widgets, from real clients
// (kv_agent_client) and their signatures checked by openssl, from files
// read by ssh-keygen, and from the log file.
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/listctrl.h>
#include <wx/simplebook.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "agent/core/agentsettings.h"
#include "agent/core/keystore.h"
#include "agent/res/agentstrings.h"
#include "agent/ui/eventlogpage_wx.h"
#include "agent/ui/keygenwizard_wx.h"
#include "agent/ui/keyspage_wx.h"
#include "agent/ui/mainwindow_wx.h"
#include "agent/ui/navlist_wx.h"
#include "agent/ui/passphrase_wx.h"
#include "agent/ui/statuslist_wx.h"
#include "agent/ui/statuspage_wx.h"
#include "agent/ui/systray_wx.h"
#include "tests/agent/ui/agentprogram_test_support.h"
#include "tests/agent/ui/keys_test_support.h"
#include "tests/agent/ui/modal_steps_test_util.h"
#include "tests/fixtures/event_pump.h"
#include "tests/fixtures/gtk_dialogs.h"
#include "tests/fixtures/screenshot.h"
#include "tests/fixtures/text_file.h"
#include "wxcommon/listctrlbase_wx.h"

namespace {

using agentprogramtest::AnswerBox;
using agentprogramtest::ClickMenuItem;
using agentprogramtest::ClickTrayIcon;
using agentprogramtest::Shown;
using agentprogramtest::ShownBox;
using agentprogramtest::ShownMenuItem;
using agentprogramtest::StaticTexts;
using kvtest::FromHex;
using kvtest::OutputLinesWith;
using kvtest::ToHex;

constexpr char kPassphrase[] = "secret";
constexpr char kOperation[] = "hash-and-sign[pkcs1,sha1]";
// The tray menu's texts.
constexpr unsigned int kMenuOpen = 46901, kMenuUnlock = 46903, kMenuLock = 46905;

class AgentProgramKeys : public agentprogramtest::AgentProgramTest {
 protected:
  // The seeded home started, then unlocked through the tray menu's Unlock.
  void StartUnlocked(std::function<void(CAgentSettings&)> adjust = nullptr) {
    ASSERT_NO_FATAL_FAILURE(SeedPassphrase());
    ASSERT_NO_FATAL_FAILURE(StartProgram(false, std::move(adjust)));
    int x, y;
    ASSERT_TRUE(kvtest::PumpUntil([&] { return kvtest::TrayIconCentre(&x, &y); }, 10000));
    ASSERT_TRUE(program_->App().IsLocked());
    kvtest::ModalSteps unlock([&] { return AnswerUnlockPrompt(nullptr); }, 20000);
    ASSERT_TRUE(TrayMenu(kMenuUnlock, [&] { return unlock.done(); }));
    ASSERT_FALSE(program_->App().IsLocked());
  }

  // The unlock prompt answered with the passphrase once it shows; its
  // reason is kept in `reason`.
  bool AnswerUnlockPrompt(std::string* reason) {
    auto* prompt = Shown<CDlgUnlockAgent>();
    if (!prompt || !prompt->IsModal()) return false;
    if (reason) {
      // The label is wrapped to the dialog's width.
      wxString shown = prompt->FindWindow(kIdUnlockReason)->GetLabel();
      shown.Replace("\n", " ");
      *reason = shown.utf8_string();
      kvtest::SaveScreenshot("unlock-for-a-client");
    }
    dlgtest::Type(prompt, kIdPassphraseEdit, kPassphrase);
    dlgtest::Press(prompt, wxID_OK);
    return true;
  }

  // The tray menu's item `label` chosen with the pointer: a right click on
  // the icon, then a click on the item once the menu shows; then the loop
  // runs until `done`.
  bool TrayMenu(unsigned int label, const std::function<bool()>& done,
                const char* picture = nullptr) {
    const wxString text = wxString::FromUTF8(LoadAgentString(label));
    kvtest::ModalSteps choose(
        [&] {
          GtkWidget* item = ShownMenuItem(text);
          if (!item) return false;
          if (picture) kvtest::SaveScreenshot(picture);
          return ClickMenuItem(item);
        },
        30000);
    if (!ClickTrayIcon("3")) return false;
    const bool ended = kvtest::PumpUntil(done, 30000);
    EXPECT_TRUE(choose.done()) << "no menu item " << text;
    return ended;
  }

  // The main window through the tray menu's Open, shown and placed.
  CAgentMainDlg* OpenFromTray() {
    EXPECT_TRUE(TrayMenu(kMenuOpen, [&] {
      return program_->main_window() && program_->main_window()->IsShownOnScreen();
    }));
    CAgentMainDlg* window = program_->main_window();
    if (window) {
      EXPECT_TRUE(kvtest::WaitUntilPlaced(window, 10000));
    }
    return window;
  }

  // A click with the real pointer on the navigation row of `page`; true
  // once the page shows.
  bool ShowPage(CAgentMainDlg* window, int page) {
    CNavListCtrl* nav = window->nav_list();
    const wxRect row = nav->RowRect(page);
    wxUIActionSimulator sim;
    sim.MouseMove(nav->ClientToScreen(wxPoint(row.x + row.width / 2, row.y + row.height / 2)));
    kvtest::PumpDisplayEvents();
    sim.MouseClick();
    return kvtest::PumpUntil([&] { return window->book()->GetSelection() == page; }, 5000);
  }

  // A click on a button as its own handler sees it; it returns once what
  // the click started (modal dialogs included) has ended.
  static void Press(wxWindow* parent, int id) { dlgtest::Press(parent, id); }

  // The status list's second cell of `row`.
  std::string StatusText(int row) {
    return program_->main_window()->status_page()->List().RowRecord(row)->cells[1].text;
  }
  // The Keys page's "Filename" column.
  std::vector<std::string> KeyNames() {
    CListCtrlBase* list = program_->main_window()->keys_page()->List();
    std::vector<std::string> names;
    for (long row = 0; row < list->GetItemCount(); ++row) {
      std::string name, comment;
      wxUIntPtr data = 0;
      ListReadRow(list, row, &data, {&name, &comment});
      names.push_back(name);
    }
    return names;
  }
  // The blobs of the keys the agent lists to a client.
  std::vector<std::string> ListedBlobs() {
    std::vector<std::string> blobs;
    for (const std::string& line : OutputLinesWith(Client({"list"}), "KEY ")) {
      const size_t from = line.find("blob=") + 5;
      blobs.push_back(line.substr(from, line.find(' ', from) - from));
    }
    return blobs;
  }

  // A client's signature of `data` with the key of `blob_hex`: its bytes,
  // or "" without a result.
  std::string Sign(const std::string& blob_hex, const std::string& data) {
    const std::vector<std::string> result = OutputLinesWith(
        Client({"--timeout", "30", "op", kOperation, blob_hex, ToHex(data)}), "RESULT ");
    return result.size() == 1 ? FromHex(result[0].substr(7)) : "";
  }
  // openssl's verdict on an RSA SHA-1 signature of `data` by the key of
  // the SSH public key blob `blob_hex`, made a PEM key by ssh-keygen.
  bool Verifies(const std::string& blob_hex, const std::string& data,
                const std::string& signature) {
    std::ofstream(dirs_.file("verify.blob"), std::ios::binary) << FromHex(blob_hex);
    std::ofstream(dirs_.file("verify.data"), std::ios::binary) << data;
    std::ofstream(dirs_.file("verify.sig"), std::ios::binary) << signature;
    const std::string script = "set -e; cd '" + dirs_.file("") +
                               "'; printf 'ssh-rsa %s\\n' \"$(base64 -w0 verify.blob)\" > "
                               "verify.pub; ssh-keygen -e -m PKCS8 -f verify.pub > verify.pem";
    kvtest::CommandResult pem = kvtest::RunCommand({"/bin/sh", "-c", script});
    if (pem.status != 0) {
      ADD_FAILURE() << pem.output;
      return false;
    }
    kvtest::CommandResult check =
        kvtest::RunCommand({"openssl", "dgst", "-sha1", "-verify", dirs_.file("verify.pem"),
                            "-signature", dirs_.file("verify.sig"), dirs_.file("verify.data")});
    return check.status == 0 && check.output.find("Verified OK") != std::string::npos;
  }

  // The agent's key generation wizard, from the Keys page's Generate
  // button: RSA 2048 bits under the name it proposes.  The proposal.
  std::string GenerateRsa2048(CAgentMainDlg* window) {
    std::string proposal;
    kvtest::ModalSteps steps(
        [&] {
          auto* wizard = Shown<CKeyGenWizard>();
          if (!wizard || !wizard->IsModal() || wizard->GetCurrentPage() != wizard->StartPage())
            return false;
          static_cast<wxChoice*>(wizard->FindWindow(kIdcKeyType))->SetSelection(1);
          static_cast<wxChoice*>(wizard->FindWindow(kIdcKeyLength))->SetSelection(2);
          Press(wizard, wxID_FORWARD);
          EXPECT_TRUE(kvtest::PumpUntil(
              [&] { return wizard->FindWindow(wxID_FORWARD)->IsEnabled(); }, 120000))
              << "no key";
          EXPECT_EQ(wizard->Job().bits(), 2048);
          Press(wizard, wxID_FORWARD);
          proposal =
              static_cast<wxTextCtrl*>(wizard->FindWindow(kIdcKeyName))->GetValue().utf8_string();
          Press(wizard, wxID_FORWARD);  // Finish
          return true;
        },
        20000,
        [] {
          if (auto* wizard = Shown<CKeyGenWizard>()) wizard->EndModal(wxID_ABORT);
        });
    Press(window->keys_page(), CPageAgentKeys::kIdGenerate);
    EXPECT_TRUE(steps.done());
    return proposal;
  }
};

// A home whose store holds an RSA key made by openssl, with the agent
// passphrase: the key's blob and its PEM public half.
class AgentProgramWithKey : public AgentProgramKeys {
 protected:
  void SetUp() override {
    AgentProgramKeys::SetUp();
    const std::string script =
        "set -e; cd '" + keys_.path() +
        "'; openssl genrsa -out key.pem 2048 2>/dev/null; chmod 600 key.pem;"
        " openssl pkcs8 -topk8 -nocrypt -in key.pem -outform DER -out key.p8;"
        " ssh-keygen -y -f key.pem | cut -d' ' -f2 | base64 -d > key.blob";
    kvtest::CommandResult made = kvtest::RunCommand({"/bin/sh", "-c", script});
    ASSERT_EQ(made.status, 0) << made.output;
    blob_ = ToHex(kvtest::ReadTextFile(keys_.file("key.blob")));
    kvtest::AgentProcess agent(dirs_, {"--passphrase", kPassphrase});
    ASSERT_TRUE(agent.WaitForLine("READY", 60000)) << agent.DebugText();
    kvtest::CommandResult added = kvtest::RunCommand(
        {kvtest::AgentToolPath("kv_agent_client"), "add", "@" + keys_.file("key.blob"),
         "seeded: test key", "-1", "1", "@" + keys_.file("key.p8")},
        dirs_.EnvEntries(), "", 30);
    ASSERT_EQ(OutputLinesWith(added.output, "STATUS"), std::vector<std::string>{"STATUS 0"})
        << added.output;
    ASSERT_EQ(agent.Stop(), 0);
  }

  kvtest::TempDir keys_;
  std::string blob_;
};

TEST_F(AgentProgramKeys, TheWizardOfTheWindowFromTheTrayMakesAKeyThatSignsForAClient) {
  ASSERT_NO_FATAL_FAILURE(StartUnlocked());
  CAgentMainDlg* window = OpenFromTray();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(StatusText(1), "0");
  ASSERT_TRUE(ShowPage(window, CAgentMainDlg::kPageKeys));
  EXPECT_EQ(GenerateRsa2048(window), "AgentKey1");
  EXPECT_EQ(KeyNames(), std::vector<std::string>{"AgentKey1"});
  EXPECT_EQ(StatusText(1), "1");
  kvtest::SaveScreenshot("generated");

  const std::vector<std::string> blobs = ListedBlobs();
  ASSERT_EQ(blobs.size(), 1u);
  const std::string signature = Sign(blobs[0], "data to sign");
  ASSERT_FALSE(signature.empty());
  EXPECT_TRUE(Verifies(blobs[0], "data to sign", signature));
  EXPECT_FALSE(Verifies(blobs[0], "other data", signature));
}

TEST_F(AgentProgramKeys, ImportsAnEncryptedClientKeyAndExportsTheGeneratedOne) {
  ASSERT_NO_FATAL_FAILURE(StartUnlocked());
  CAgentMainDlg* window = OpenFromTray();
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(ShowPage(window, CAgentMainDlg::kPageKeys));
  ASSERT_EQ(GenerateRsa2048(window), "AgentKey1");

  // A key pair as the client writes it, its private file encrypted.
  mkdir(dirs_.file("keys").c_str(), 0700);
  const std::string pub = dirs_.file("keys/work.pub");
  ASSERT_TRUE(keystest::WriteClientKeyPair(pytratest::SharedRsaKey(), pub, dirs_.file("keys/work"),
                                           "file pw", "work@box"));
  // The chooser takes the file; the passphrase dialog gets a wrong
  // passphrase, then the right one; each message box is read and answered.
  std::vector<std::string> prompts, boxes;
  kvtest::ModalSteps import(
      [&] {
        if (CMessageBoxDialog* box = ShownBox()) {
          boxes.push_back(StaticTexts(box));
          kvtest::SaveScreenshot("box-" + std::to_string(boxes.size()));
          AnswerBox(box, "OK");
          return boxes.size() == 2;
        }
        auto* prompt = Shown<CDlgKeyPassphrase>();
        if (!prompt || !prompt->IsModal()) return false;
        prompts.push_back(dlgtest::Value(prompt, kIdKeyCommentEdit).utf8_string());
        dlgtest::Type(prompt, kIdKeyPassphraseEdit, prompts.size() == 1 ? "wrong" : "file pw");
        dlgtest::Press(prompt, wxID_OK);
        return false;
      },
      30000);
  {
    kvtest::GtkFileChooserAnswer chooser(pub);
    Press(window->keys_page(), CPageAgentKeys::kIdImport);
    EXPECT_TRUE(chooser.answered());
  }
  EXPECT_TRUE(import.done());
  EXPECT_EQ(prompts, (std::vector<std::string>{"work@box", "work@box"}));
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_NE(boxes[0].find(LoadAgentString(32802)), std::string::npos) << boxes[0];
  EXPECT_NE(boxes[1].find(LoadAgentString(163)), std::string::npos) << boxes[1];
  EXPECT_EQ(KeyNames(), (std::vector<std::string>{"AgentKey1", "work"}));
  EXPECT_EQ(StatusText(1), "2");
  EXPECT_EQ(OutputLinesWith(Client({"list"}), "COUNT"), std::vector<std::string>{"COUNT 2"});

  // Export of AgentKey1 under a passphrase of its own, through the save
  // chooser.
  const std::string out = dirs_.home() + "/exported.pub";
  CListCtrlBase* list = window->keys_page()->List();
  list->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
  ASSERT_TRUE(kvtest::PumpUntil(
      [&] { return window->keys_page()->FindWindow(CPageAgentKeys::kIdExport)->IsEnabled(); }));
  std::string saved;
  kvtest::ModalSteps export_steps(
      [&] {
        if (CMessageBoxDialog* box = ShownBox()) {
          saved = StaticTexts(box);
          kvtest::SaveScreenshot("exported");
          AnswerBox(box, "OK");
          return true;
        }
        auto* prompt = Shown<CDlgNewAgentPassphrase>();
        if (!prompt || !prompt->IsModal()) return false;
        dlgtest::Type(prompt, kIdPassphraseEdit, "export pw");
        dlgtest::Type(prompt, kIdSecondPassphraseEdit, "export pw");
        kvtest::SaveScreenshot("export-passphrase");
        dlgtest::Press(prompt, wxID_OK);
        return false;
      },
      30000);
  {
    kvtest::GtkFileChooserAnswer chooser(out);
    Press(window->keys_page(), CPageAgentKeys::kIdExport);
    EXPECT_TRUE(chooser.answered());
  }
  EXPECT_TRUE(export_steps.done());
  EXPECT_NE(saved.find(LoadAgentString(172)), std::string::npos) << saved;
  EXPECT_EQ(keystest::FileMode(dirs_.home() + "/exported"), 0600);
  // ssh-keygen reads the public file; it is AgentKey1's key.
  kvtest::CommandResult read = kvtest::RunCommand({"ssh-keygen", "-i", "-f", out});
  ASSERT_EQ(read.status, 0) << read.output;
  const std::vector<std::string> blobs = ListedBlobs();
  ASSERT_EQ(blobs.size(), 2u);
  const std::string line = read.output.substr(0, read.output.find('\n'));
  ASSERT_EQ(line.compare(0, 8, "ssh-rsa "), 0) << line;
  kvtest::CommandResult decoded = kvtest::RunCommand(
      {"/bin/sh", "-c", "printf %s \"$1\" | base64 -d | od -An -v -tx1 | tr -d ' \\n'", "sh",
       line.substr(8, line.find(' ', 8) - 8)});
  EXPECT_EQ(decoded.output, blobs[0]);
}

TEST_F(AgentProgramWithKey, LocksFromTheTrayAndTheButtonAndAClientsOperationAsksToUnlock) {
  ASSERT_NO_FATAL_FAILURE(StartUnlocked());
  CAgentMainDlg* window = OpenFromTray();
  ASSERT_NE(window, nullptr);
  const std::string available = LoadAgentString(191), locked = LoadAgentString(193);
  const wxString lock = wxString::FromUTF8(LoadAgentString(236));
  const wxString unlock = wxString::FromUTF8(LoadAgentString(237));
  EXPECT_EQ(StatusText(0), available);
  EXPECT_EQ(window->lock_button()->GetLabel(), lock);

  // The tray's Lock.
  ASSERT_TRUE(TrayMenu(
      kMenuLock, [&] { return program_->App().IsLocked(); }, "tray-menu"));
  EXPECT_EQ(StatusText(0), locked);
  EXPECT_EQ(window->lock_button()->GetLabel(), unlock);
  EXPECT_TRUE(program_->tray()->locked());

  // The button unlocks (the prompt answered) and locks again.
  kvtest::ModalSteps answer([&] { return AnswerUnlockPrompt(nullptr); }, 20000);
  Press(window, CAgentMainDlg::kIdLock);
  EXPECT_TRUE(answer.done());
  EXPECT_FALSE(program_->App().IsLocked());
  EXPECT_EQ(StatusText(0), available);
  EXPECT_EQ(window->lock_button()->GetLabel(), lock);
  Press(window, CAgentMainDlg::kIdLock);
  EXPECT_TRUE(program_->App().IsLocked());
  EXPECT_EQ(StatusText(0), locked);
  EXPECT_EQ(window->lock_button()->GetLabel(), unlock);
  kvtest::SaveScreenshot("locked-window");

  // A client's operation asks for the unlock with its reason; answered,
  // the signature comes and verifies.
  std::string reason;
  kvtest::ModalSteps client_unlock([&] { return AnswerUnlockPrompt(&reason); }, 30000);
  const std::string signature = Sign(blob_, "signed after the unlock");
  EXPECT_TRUE(client_unlock.done());
  EXPECT_EQ(reason,
            FormatAgentString(156, {kOperation, program_->App().Store().KeyAt(0)->GetName()}));
  ASSERT_FALSE(signature.empty());
  EXPECT_TRUE(Verifies(blob_, "signed after the unlock", signature));
  EXPECT_FALSE(program_->App().IsLocked());
  EXPECT_FALSE(program_->tray()->locked());
  EXPECT_EQ(StatusText(0), available);
  EXPECT_EQ(window->lock_button()->GetLabel(), lock);
}

TEST_F(AgentProgramWithKey, TheEventLogPageAndTheLogFileGainAClientsListAndSignature) {
  const std::string log_file = dirs_.file("agent.log");
  ASSERT_NO_FATAL_FAILURE(StartUnlocked([&](CAgentSettings& settings) {
    settings.SetBool(kSetLogList, true);
    settings.SetString(kSetLogToFile, log_file);
  }));
  CAgentMainDlg* window = OpenFromTray();
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(ShowPage(window, CAgentMainDlg::kPageEventLog));
  wxListCtrl* rows = window->GetEventLogPage()->list();
  auto messages = [&](int from) {
    std::vector<std::string> texts;
    for (int row = from; row < rows->GetItemCount(); ++row)
      texts.push_back(rows->GetItemText(row, 2).utf8_string());
    return texts;
  };
  auto has = [](const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  };
  const int before = rows->GetItemCount();

  EXPECT_EQ(OutputLinesWith(Client({"list"}), "COUNT"), std::vector<std::string>{"COUNT 1"});
  const std::string listed = LoadAgentString(147);
  EXPECT_TRUE(kvtest::PumpUntil([&] { return has(messages(before), listed); }, 5000));
  const int after_list = rows->GetItemCount();

  const std::string signature = Sign(blob_, "logged");
  EXPECT_TRUE(Verifies(blob_, "logged", signature));
  const std::string operation =
      FormatAgentString(149, {kOperation, program_->App().Store().KeyAt(0)->GetName()});
  EXPECT_TRUE(kvtest::PumpUntil([&] { return has(messages(after_list), operation); }, 5000))
      << rows->GetItemCount() << " rows";
  EXPECT_TRUE(window->IsShownOnScreen());
  kvtest::SaveScreenshot("event-log-rows");

  const std::string file = kvtest::ReadTextFile(log_file);
  EXPECT_NE(file.find(" List:" + listed + "\n"), std::string::npos) << file;
  EXPECT_NE(file.find(" Operation:" + operation + "\n"), std::string::npos) << file;
}

}  // namespace
