// The Keys page on a display of its own: the list after an import through
// the toolkit's file chooser, the buttons' states as rows are selected and
// the list is rebuilt, export through the save chooser, delete, and the
// import that the main window starts with command 1140.
#include "agent/ui/keyspage_wx.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <wx/button.h>
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/sizer.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "agent/ui/agentcommands_wx.h"
#include "agent/ui/colours.h"
#include "agent/ui/gradientpanel_wx.h"
#include "agent/ui/passphrase_wx.h"
#include "tests/agent/ui/keys_test_support.h"
#include "tests/fixtures/event_pump.h"
#include "tests/fixtures/gtk_dialogs.h"
#include "tests/fixtures/private_display.h"
#include "tests/fixtures/screenshot.h"
#include "tests/fixtures/wx_test_app.h"
#include "wxcommon/listctrlbase_wx.h"

namespace {

using dlgtest::TestCommands;
using keystest::AgentWorld;

// Drives a real Keys page, in a frame on a private display, against a scratch agent world whose
// message boxes and prompts are recorded and scripted. The fixture builds an event loop, an
// unlocked world, the commands object and then the page, and takes them down so that no window
// outlives what it refers to. Tests write a key pair to disk, arm a file chooser answer, trigger a
// button, then compare the list, the button states, the recorded box ids and the key store. The
// last test instead compares screen pixels on the page with those of the panel behind it.
class KeysPage : public kvtest::OnPrivateDisplay<kvtest::WxTestSuite, 900, 600> {
 protected:
  void SetUp() override {
    loop_.reset(new wxGUIEventLoop);
    activator_.reset(new wxEventLoopActivator(loop_.get()));
    ASSERT_TRUE(world_.unlocked());
    commands_.reset(new TestCommands(world_.app()));
    frame_ = new wxFrame(nullptr, wxID_ANY, "Keys", wxDefaultPosition, wxSize(720, 360));
    page_ = new CPageAgentKeys(frame_, *commands_);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(page_, wxSizerFlags(1).Expand().Border(wxALL, 8));
    frame_->SetSizer(sizer);
    frame_->Centre();
    frame_->Show();
    ASSERT_TRUE(kvtest::WaitUntilPlaced(frame_));
  }
  void TearDown() override {
    // Destroying a frame only queues it for deletion, so the pump must run while the loop is still
    // active. The page, which was given the commands object, is then gone before that object is.
    frame_->Destroy();
    kvtest::PumpPending();
    // The activator refers to the loop, so it goes first.
    activator_.reset();
    loop_.reset();
  }

  CListCtrlBase* list() { return page_->List(); }
  // The cast is unchecked: the id must be that of a button on this page.
  wxButton* Button(int id) { return static_cast<wxButton*>(page_->FindWindow(id)); }
  // The enabled states of Delete, Export and Properties.
  std::vector<bool> KeyButtons() {
    return {Button(CPageAgentKeys::kIdDelete)->IsEnabled(),
            Button(CPageAgentKeys::kIdExport)->IsEnabled(),
            Button(CPageAgentKeys::kIdProperties)->IsEnabled()};
  }
  // Gives the row's item data, file name and comment as strings, or an empty vector when the row
  // can't be read. Tests that index the result therefore assert the item count first.
  std::vector<std::string> Row(long row) {
    std::string name, comment;
    wxUIntPtr data = 0;
    if (!ListReadRow(list(), row, &data, {&name, &comment})) return {};
    return {std::to_string(data), name, comment};
  }
  // Clicks a button as the user does: its command event from the button.
  void Click(int id) {
    wxCommandEvent click(wxEVT_BUTTON, id);
    click.SetEventObject(Button(id));
    // ProcessEvent returns only when the handler has finished, including any dialog it runs.
    // Choosers and scripted answers must be in place before the click.
    Button(id)->GetEventHandler()->ProcessEvent(click);
  }
  void Select(long row, bool on) {
    // The last argument is the mask: only the selected bit changes, and the focus state stays as
    // it is.
    list()->SetItemState(row, on ? wxLIST_STATE_SELECTED : 0, wxLIST_STATE_SELECTED);
    kvtest::PumpPending();
  }
  // The client's key pair in the user-keys folder the import opens in.
  std::string UserKeyPair(const std::string& name, const std::string& passphrase) {
    const std::string folder = world_.file("sshuser/UserKeys");
    mkdir(folder.c_str(), 0700);
    const std::string pub = folder + "/" + name + ".pub";
    // For "id_rsa" this writes id_rsa.pub and the private file id_rsa, with the comment
    // "id_rsa@box". The returned public path is what tests give to the chooser.
    EXPECT_TRUE(keystest::WriteClientKeyPair(pytratest::SharedRsaKey(), pub,
                                             folder + "/" + name, passphrase, name + "@box"));
    return pub;
  }

  // Members are destroyed in reverse order, so the commands object goes before the world whose
  // application it uses.
  std::unique_ptr<wxGUIEventLoop> loop_;
  std::unique_ptr<wxEventLoopActivator> activator_;
  AgentWorld world_;
  std::unique_ptr<TestCommands> commands_;
  // The window toolkit owns the frame, and the frame owns the page; these pointers are only
  // borrowed.
  wxFrame* frame_ = nullptr;
  CPageAgentKeys* page_ = nullptr;
};

TEST_F(KeysPage, ImportThroughTheFileChooserAddsARowAndSelectionEnablesTheKeyButtons) {
  EXPECT_EQ(list()->GetItemCount(), 0);
  EXPECT_EQ(list()->GetColumnCount(), 2);
  wxListItem column;
  // GetColumn fills in just the fields named in the mask, so both text and width have to be
  // requested.
  column.SetMask(wxLIST_MASK_TEXT | wxLIST_MASK_WIDTH);
  ASSERT_TRUE(list()->GetColumn(0, column));
  EXPECT_EQ(column.GetText(), "Filename");
  EXPECT_EQ(column.GetWidth(), 80);
  ASSERT_TRUE(list()->GetColumn(1, column));
  EXPECT_EQ(column.GetText(), "Comment");
  EXPECT_EQ(column.GetWidth(), 500);
  EXPECT_EQ(KeyButtons(), std::vector<bool>(3, false));
  EXPECT_TRUE(Button(CPageAgentKeys::kIdImport)->IsEnabled());
  EXPECT_TRUE(Button(CPageAgentKeys::kIdGenerate)->IsEnabled());

  const std::string pub = UserKeyPair("id_rsa", "");
  {
    kvtest::GtkFileChooserAnswer chooser(pub);
    Click(CPageAgentKeys::kIdImport);
    EXPECT_TRUE(chooser.answered());
    EXPECT_EQ(chooser.opened_in(), world_.file("sshuser/UserKeys"));
  }
  EXPECT_EQ(world_.ui.BoxIds(), std::vector<unsigned int>{163});
  ASSERT_EQ(list()->GetItemCount(), 1);
  // The row's data is the key's store index, which is not its position, so the expected value is
  // read from the store.
  const int index = world_.store().KeyAt(0)->GetIndex();
  EXPECT_EQ(Row(0), (std::vector<std::string>{std::to_string(index), "id_rsa", "id_rsa@box"}));
  EXPECT_EQ(list()->GetSelectedItemCount(), 0);
  EXPECT_EQ(KeyButtons(), std::vector<bool>(3, false));

  Select(0, true);
  EXPECT_EQ(KeyButtons(), std::vector<bool>(3, true));
  kvtest::SaveScreenshot("selected");
  Select(0, false);
  EXPECT_EQ(KeyButtons(), std::vector<bool>(3, false));

  // A rebuild leaves no row selected and the key buttons disabled.
  Select(0, true);
  page_->Refresh();
  EXPECT_EQ(list()->GetItemCount(), 1);
  EXPECT_EQ(list()->GetSelectedItemCount(), 0);
  EXPECT_EQ(KeyButtons(), std::vector<bool>(3, false));
}

TEST_F(KeysPage, AnEncryptedKeyFileTakesItsPassphraseInTheKeyPassphraseDialog) {
  const std::string pub = UserKeyPair("enc", "file pw");
  std::vector<std::string> seen;
  kvtest::GtkFileChooserAnswer chooser(pub);
  auto answer = [&seen](const std::string& typed) {
    // The text is captured by copy because the handler runs after the outer call has returned; the
    // list of seen dialogs is shared by reference.
    return [&seen, typed](CAgentDialog* dialog) {
      seen.push_back(dialog->GetTitle().utf8_string() + "|" +
                     dlgtest::Value(dialog, kIdKeyCommentEdit).utf8_string());
      dlgtest::Type(dialog, kIdKeyPassphraseEdit, typed);
      dlgtest::Press(dialog, wxID_OK);
      return true;
    };
  };
  // The wrong passphrase leads to box 32802 and a second dialog with the same title and comment;
  // the right one leads to box 163.
  dlgtest::Script script({answer("wrong"), answer("file pw")});
  Click(CPageAgentKeys::kIdImport);
  EXPECT_TRUE(chooser.answered());
  EXPECT_TRUE(script.finished());
  EXPECT_EQ(seen, std::vector<std::string>(2, "enc|enc@box"));
  EXPECT_EQ(world_.ui.BoxIds(), (std::vector<unsigned int>{32802, 163}));
  ASSERT_EQ(list()->GetItemCount(), 1);
  EXPECT_EQ(Row(0)[1], "enc");
  std::unique_ptr<CAgentPrivateKey> priv;
  ASSERT_TRUE(world_.store().ReadPrivateKey(world_.store().KeyAt(0)->GetIndex(), &priv));
  // The stored key opens with the agent's passphrase, not with "file pw", which protected the
  // imported file.
  EXPECT_TRUE(VerifyKeyPair(*priv, keystest::kAgentPassphrase, *world_.store().KeyAt(0)));
  kvtest::SaveScreenshot("imported");
}

TEST_F(KeysPage, TheImportCommandFromTheMainWindowStartsTheImport) {
  const std::string pub = UserKeyPair("work", "");
  kvtest::GtkFileChooserAnswer chooser(pub);
  wxCommandEvent command(wxEVT_BUTTON, CPageAgentKeys::kIdImport);
  // A posted event is handled later from the loop, unlike Click, so the test has to pump until the
  // row appears.
  wxPostEvent(page_, command);
  ASSERT_TRUE(kvtest::PumpUntil([&] { return list()->GetItemCount() == 1; }, 20000));
  EXPECT_TRUE(chooser.answered());
  EXPECT_EQ(Row(0)[1], "work");
  EXPECT_EQ(world_.ui.BoxIds(), std::vector<unsigned int>{163});
}

TEST_F(KeysPage, ExportThroughTheSaveChooserThenDeleteEmptiesTheList) {
  const std::string pub = UserKeyPair("id_rsa", "");
  {
    kvtest::GtkFileChooserAnswer chooser(pub);
    Click(CPageAgentKeys::kIdImport);
  }
  ASSERT_EQ(list()->GetItemCount(), 1);
  // Drops the import's box so that the next check sees the export's alone.
  world_.ui.boxes.clear();

  // Export opens in the home folder; the private file is written 0600.
  Select(0, true);
  world_.ui.passphrases = {std::string("export pw")};
  // The chooser is given the public file's name; the private file gets the same name without
  // ".pub", here home/out.
  const std::string out = world_.file("home/out.pub");
  {
    kvtest::GtkFileChooserAnswer chooser(out);
    Click(CPageAgentKeys::kIdExport);
    EXPECT_TRUE(chooser.answered());
    EXPECT_EQ(chooser.opened_in(), world_.home());
  }
  EXPECT_EQ(world_.ui.BoxIds(), std::vector<unsigned int>{172});
  EXPECT_EQ(keystest::FileMode(world_.file("home/out")), 0600);
  EXPECT_EQ(keystest::FileMode(out), 0644);

  // Delete, answered Yes.
  world_.ui.boxes.clear();
  world_.ui.answers = {kAgentIdYes};
  // Selecting again keeps the delete step independent of what the export did to the selection.
  Select(0, true);
  Click(CPageAgentKeys::kIdDelete);
  EXPECT_EQ(world_.ui.BoxIds(), std::vector<unsigned int>{32779});
  EXPECT_EQ(list()->GetItemCount(), 0);
  // The key must leave the store too, not just the list.
  EXPECT_EQ(world_.store().Count(), 0u);
  EXPECT_EQ(KeyButtons(), std::vector<bool>(3, false));
}

// The page over the main window's page frame: the frame's gradient goes
// on behind the page, where the list and buttons leave it uncovered.
TEST_F(KeysPage, ThePageFrameGradientGoesOnBehindThePage) {
  auto* holder = new wxFrame(nullptr, wxID_ANY, "Frame", wxPoint(0, 0), wxSize(700, 420));
  auto* frame = new CGradientPanel(holder, wxID_ANY, "", wxPoint(10, 10), wxSize(660, 360));
  frame->SetStyle(20, "Arial", 140, wxSYS_COLOUR_BTNSHADOW, wxSYS_COLOUR_WINDOW,
                  ParseColourString(kColourBorder), ParseColourString(kColourBackground),
                  ParseColourString(kColourFrameEnd), 1);
  // As the main window lays its book inside the frame, created after it.
  auto* page = new CPageAgentKeys(holder, *commands_);
  page->SetSize(wxRect(40, 30, 600, 320));
  page->SetBackgroundPainter(frame);
  holder->Show();
  ASSERT_TRUE(kvtest::WaitUntilPlaced(holder));
  ASSERT_TRUE(kvtest::PumpUntil([&] { return !frame->FrameRect().IsEmpty(); }));
  // Without a gradient, a flat colour could match at both points and the comparison would show
  // little.
  ASSERT_TRUE(frame->HasGradient());
  // The qualified call asks for a repaint only; the page's own Refresh would rebuild the list.
  page->wxWindow::Refresh();
  kvtest::PumpPending();

  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
  wxImage picture;
  ASSERT_TRUE(picture.LoadFile(kvtest::SaveScreenshot("over-frame"), wxBITMAP_TYPE_PNG));
  // Screen coordinates index the picture directly, which relies on the screenshot starting at the
  // display's origin.
  auto at = [&](wxPoint p) {
    return RgbColour(picture.GetRed(p.x, p.y), picture.GetGreen(p.x, p.y),
                     picture.GetBlue(p.x, p.y));
  };
  // Below the buttons, near the page's right edge, and the frame just
  // beside the page at the same heights.
  wxButton* last = static_cast<wxButton*>(page->FindWindow(CPageAgentKeys::kIdDelete));
  const int x = page->GetClientSize().x - 4;
  for (int y : {last->GetRect().GetBottom() + 20, page->GetClientSize().y - 4}) {
    SCOPED_TRACE("page row " + std::to_string(y));
    const wxPoint inside = page->ClientToScreen(wxPoint(x, y));
    // With a client width of 600, x is 596, or 636 in the holder. Twelve pixels further is 648:
    // past the page's edge at 640 but still within the panel, which ends at 670.
    const RgbColour on_page = at(inside), beside = at(wxPoint(inside.x + 12, inside.y));
    // The three channel differences are summed: one step off in each channel passes, while 2, 1
    // and 1 make 4 and fail.
    EXPECT_LE(std::abs(on_page.red - beside.red) + std::abs(on_page.green - beside.green) +
                  std::abs(on_page.blue - beside.blue),
              3)
        << int(on_page.red) << "," << int(on_page.green) << "," << int(on_page.blue) << " vs "
        << int(beside.red) << "," << int(beside.green) << "," << int(beside.blue);
  }
  // TearDown knows only the fixture's own frame, so this one is destroyed here; the pump in
  // TearDown completes the deletion.
  holder->Destroy();
}

}  // namespace
