// The Forwarded Connection dialog under X: its four modes (caption, the
// application row only for local tunnels, the Type entries), the display
// name that follows typed source ports until a name is typed, Browse and
// Help, OK's refusals that keep the dialog open with the focus on the
// field, and the tunnels page's Edit running the real dialog.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/textctrl.h>

#include <functional>
#include <string>
#include <vector>

#include "client/settings/configstorage.h"
#include "client/settings/settingscatalogue.h"
#include "client/settingsdlg/tunnelpage.h"
#include "client/tunnels/tcpforward_wx.h"
#include "tests/fixtures/event_pump.h"
#include "tests/fixtures/recording_backends.h"
#include "tests/fixtures/screenshot.h"
#include "tests/fixtures/test_sshd.h"
#include "tests/fixtures/wx_test_app.h"
#include "tests/fixtures/xdotool_drag.h"

namespace {

// Runs the Forwarded Connection dialog in its real modal loop and checks its fields, naming,
// refusals, Browse and Help, and its use by the tunnels page. ShowModal blocks, so a test first
// queues its steps and then opens the dialog; the steps run inside the loop, and a dialog they
// leave open is cancelled. Controls are found by id. Most input is set directly or sent as an
// event, and real X keys are used only where key filtering or a name typed by the user matters.
// Message boxes are recorded by the fixture instead of being answered.
wxTextCtrl* Edit(wxWindow* dialog, int id) {
  return wxStaticCast(dialog->FindWindow(id), wxTextCtrl);
}
std::string Value(wxWindow* dialog, int id) { return Edit(dialog, id)->GetValue().utf8_string(); }

// Hands the button event straight to the control's handler, so neither the pointer nor the focus
// matters and the handler has finished when this returns. The id must belong to a window of the
// dialog, since the lookup is used directly.
void Click(wxWindow* dialog, int id) {
  wxCommandEvent event(wxEVT_BUTTON, id);
  event.SetEventObject(dialog->FindWindow(id));
  dialog->FindWindow(id)->GetEventHandler()->ProcessEvent(event);
}

// The Forwarded Connection dialog that is open now, or none.
CDlgTcpForward* OpenDialog() {
  // A dialog whose loop has ended can still exist, as the first one does while `remote` runs in
  // the naming test, so the modal state decides which one is open.
  for (wxWindow* w : wxTopLevelWindows)
    if (auto* d = dynamic_cast<CDlgTcpForward*>(w))
      if (d->IsModal()) return d;
  return nullptr;
}

class TunnelDialog : public kvtest::WxTestSuite {
 protected:
  // Runs the steps inside the modal loop of whatever ShowModal `run` starts,
  // once the dialog is placed on the screen and active; a dialog still open
  // afterwards is cancelled so that a failing step never leaves the test
  // waiting.
  static void WhileOpen(const std::function<void(CDlgTcpForward*)>& steps) {
    // The steps are captured by value because this function returns before they run: a lambda
    // passed as a temporary is gone by then. What the steps themselves capture by reference must
    // live until the modal loop ends.
    wxTheApp->CallAfter([steps] {
      CDlgTcpForward* dialog = OpenDialog();
      if (!dialog) {
        ADD_FAILURE() << "no dialog open";
        return;
      }
      // The window manager maps, places and activates the dialog a while
      // after ShowModal has asked for it; a click aimed at a control before
      // then lands beside the dialog, and the keys after it are lost.
      EXPECT_TRUE(kvtest::PumpUntil([dialog] { return dialog->IsActive(); }));
      // Both waits only EXPECT: a fatal assertion would leave this lambda and skip the cancel
      // below, and the modal loop would go on waiting.
      EXPECT_TRUE(kvtest::WaitUntilPlaced(dialog));
      steps(dialog);
      // Looks the dialog up again because the steps may have closed it, and an accepted OK must
      // keep its result. An ASSERT that fails in the steps leaves only the steps, so this line is
      // still reached.
      if ((dialog = OpenDialog())) dialog->EndModal(wxID_CANCEL);
    });
  }
  // The steps must be queued before ShowModal blocks. The result is wxID_CANCEL when the steps
  // leave the dialog open, otherwise the code it was closed with.
  static int Run(CDlgTcpForward* dialog, const std::function<void(CDlgTcpForward*)>& steps) {
    WhileOpen(steps);
    return dialog->ShowModal();
  }
  // The screen position of a control's middle.
  static wxPoint Middle(wxWindow* control) {
    // Screen coordinates, because xdotool moves the pointer on the whole screen. A control at x
    // 100 that is 51 wide gives 125.
    wxRect r = control->GetScreenRect();
    return wxPoint(r.x + r.width / 2, r.y + r.height / 2);
  }
  // Clicks into a control and presses keys (X key names) on the X keyboard.
  static bool TypeInto(wxWindow* control, const std::vector<std::string>& keys) {
    // The position is read at each call, so the control must already be placed. The click gives it
    // the focus, and the pause lets that happen before the first key arrives.
    wxPoint at = Middle(control);
    std::vector<std::string> argv = {"xdotool",
                                     "mousemove",
                                     std::to_string(at.x),
                                     std::to_string(at.y),
                                     "click",
                                     "1",
                                     "sleep",
                                     "0.3",
                                     "key",
                                     "--delay",
                                     "60"};
    // The keys go right behind the delay, where xdotool's key command takes them as its arguments;
    // the sleep added next begins a new command in the same run.
    argv.insert(argv.end(), keys.begin(), keys.end());
    argv.insert(argv.end(), {"sleep", "0.2"});
    return kvtest::RunWhilePumping(argv);
  }

  // Each test has its own fixture object, so the count of recorded boxes starts at zero.
  kvtest::RecordingMessageBoxes boxes_;
};

TEST_F(TunnelDialog, FourModesShowTheirCaptionAndRows) {
  // Both edit modes carry a protocol other than "tcp": "ftp" selects entry 1, while "socks" is not
  // in the list and leaves nothing selected.
  struct Case {
    int mode;
    const char* caption;
    bool application_row;
    const char* protocol;
    int type_selection;
  } cases[] = {
      {kTcpForwardAddLocal, "Add New Local Tunnel", true, "tcp", 0},
      {kTcpForwardEditLocal, "Edit Local Tunnel", true, "ftp", 1},
      {kTcpForwardAddRemote, "Add New Remote Tunnel", false, "tcp", 0},
      {kTcpForwardEditRemote, "Edit Remote Tunnel", false, "socks", wxNOT_FOUND},
  };
  // Indexed by the mode's value and not by the position in `cases`, so this order has to follow
  // the mode constants.
  const char* shots[] = {"add-local", "edit-local", "add-remote", "edit-remote"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caption);
    CDlgTcpForward dialog;
    dialog.SetMode(c.mode);
    dialog.values.protocol = c.protocol;
    // The add modes keep an empty name, which is what makes the automatic naming expected for them
    // further down.
    if (c.mode == kTcpForwardEditLocal || c.mode == kTcpForwardEditRemote) {
      dialog.values.name = "intranet";
      dialog.values.listen_port = "8080";
      dialog.values.host = "web.example.test";
      dialog.values.port = "80";
      dialog.values.application = "/usr/bin/xdg-open http://localhost:8080/";
    }
    int result = Run(&dialog, [&](CDlgTcpForward* d) {
      EXPECT_EQ(d->GetTitle(), c.caption);
      for (int id :
           {kTcpForwardIdApplication, kTcpForwardIdBrowse, kTcpForwardIdApplicationLabel}) {
        wxWindow* w = d->FindWindow(id);
        ASSERT_NE(w, nullptr) << id;
        // The row must be disabled as well as hidden, so both states are checked for its label,
        // field and button.
        EXPECT_EQ(w->IsShown(), c.application_row) << id;
        EXPECT_EQ(w->IsEnabled(), c.application_row) << id;
      }
      wxChoice* type = wxStaticCast(d->FindWindow(kTcpForwardIdType), wxChoice);
      ASSERT_EQ(type->GetCount(), 2u);
      EXPECT_EQ(type->GetString(0), "TCP");
      EXPECT_EQ(type->GetString(1), "FTP");
      EXPECT_EQ(type->GetSelection(), c.type_selection);
      EXPECT_EQ(Value(d, kTcpForwardIdName), d->values.name);
      EXPECT_EQ(Value(d, kTcpForwardIdHost), d->values.host);
      // An empty name follows the port; a given one stays.
      EXPECT_EQ(d->IsAutoNaming(), d->values.name.empty());
      kvtest::SaveScreenshot(shots[c.mode]);
    });
    // No step presses a button, so the cancel in WhileOpen is what ends the dialog.
    EXPECT_EQ(result, wxID_CANCEL);
  }
}

TEST_F(TunnelDialog, NameFollowsTypedPortsUntilANameIsTyped) {
  CDlgTcpForward dialog;
  dialog.SetMode(kTcpForwardAddLocal);
  Run(&dialog, [&](CDlgTcpForward* d) {
    EXPECT_EQ(Value(d, kTcpForwardIdHost), "localhost");
    // Typed keys: the port field takes digits only.
    ASSERT_TRUE(TypeInto(Edit(d, kTcpForwardIdSourcePort), {"8", "0", "x", "8", "0"}));
    // Five keys were pressed and four characters arrived: the "x" was dropped.
    EXPECT_EQ(Value(d, kTcpForwardIdSourcePort), "8080");
    // Port 8080 appears under its service name; 23456 below has none and appears as the number.
    EXPECT_EQ(Value(d, kTcpForwardIdName), "Local http-alt");
    // SetValue sends a text event just as typing does, so the name follows. ChangeValue would send
    // none.
    Edit(d, kTcpForwardIdSourcePort)->SetValue("23456");
    EXPECT_EQ(Value(d, kTcpForwardIdName), "Local 23456");
    // Emptying the port empties the name but does not end the naming, as the next port shows.
    Edit(d, kTcpForwardIdSourcePort)->SetValue("");
    EXPECT_EQ(Value(d, kTcpForwardIdName), "");
    Edit(d, kTcpForwardIdSourcePort)->SetValue("65535");
    EXPECT_EQ(Value(d, kTcpForwardIdName), "Local 65535");
    EXPECT_TRUE(d->IsAutoNaming());
    // A name typed by the user stops the naming for good.
    ASSERT_TRUE(TypeInto(Edit(d, kTcpForwardIdName), {"End", "x"}));
    EXPECT_FALSE(d->IsAutoNaming());
    // The name is read back instead of being compared with a fixed text, so the check does not
    // depend on where the "x" landed.
    std::string typed = Value(d, kTcpForwardIdName);
    EXPECT_NE(typed.find('x'), std::string::npos) << typed;
    Edit(d, kTcpForwardIdSourcePort)->SetValue("22");
    EXPECT_EQ(Value(d, kTcpForwardIdName), typed);
    // An emptied name does not start the naming again: port 23 leaves it empty.
    Edit(d, kTcpForwardIdName)->SetValue("");
    Edit(d, kTcpForwardIdSourcePort)->SetValue("23");
    EXPECT_EQ(Value(d, kTcpForwardIdName), "");
  });

  // Remote modes name "Remote ...".
  CDlgTcpForward remote;
  // A second dialog is needed because the naming has ended for good in the first.
  remote.SetMode(kTcpForwardAddRemote);
  Run(&remote, [&](CDlgTcpForward* d) {
    Edit(d, kTcpForwardIdSourcePort)->SetValue("22");
    EXPECT_EQ(Value(d, kTcpForwardIdName), "Remote ssh");
  });
}

TEST_F(TunnelDialog, OkRefusalsKeepTheDialogAndFocusTheField) {
  CDlgTcpForward dialog;
  boxes_.live_windows.insert(&dialog);
  dialog.SetMode(kTcpForwardAddLocal);
  const std::string range = "Please enter an integer between 1 and 65535.";
  const std::string special = "Special characters are not permitted in this field.";
  // Each step sets fields (id, text), presses OK and meets the refusal.
  struct Step {
    const char* what;
    std::vector<std::pair<int, std::string>> fields;
    std::string message;
    int focus;
  };
  // The steps share one open dialog, so a field that a step does not name keeps its earlier text.
  // The third step sets only source port 65536, as destination 80 is still there from the second.
  // The fourth sets 65535 and is refused for its host, which shows that the upper bound itself
  // passes.
  const std::vector<Step> steps = {
      {"both ports empty: the destination first", {}, range, kTcpForwardIdPort},
      {"source port 0",
       {{kTcpForwardIdPort, "80"}, {kTcpForwardIdSourcePort, "0"}},
       range,
       kTcpForwardIdSourcePort},
      {"source port 65536", {{kTcpForwardIdSourcePort, "65536"}}, range, kTcpForwardIdSourcePort},
      {"host with a colon",
       {{kTcpForwardIdSourcePort, "65535"}, {kTcpForwardIdHost, "::1"}},
       special,
       kTcpForwardIdHost},
      {"empty host", {{kTcpForwardIdHost, ""}}, "Host name cannot be empty.", kTcpForwardIdHost},
      {"name too long",
       {{kTcpForwardIdHost, "localhost"}, {kTcpForwardIdName, std::string(257, 'n')}},
       "Please enter no more than 256 characters.",
       kTcpForwardIdName},
      {"name with LF", {{kTcpForwardIdName, "a\nb"}}, special, kTcpForwardIdName},
  };
  int result = Run(&dialog, [&](CDlgTcpForward* d) {
    for (size_t i = 0; i < steps.size(); ++i) {
      const Step& s = steps[i];
      SCOPED_TRACE(s.what);
      for (const auto& f : s.fields) Edit(d, f.first)->SetValue(wxString::FromUTF8(f.second));
      Click(d, wxID_OK);
      // One more box for each OK. Without this check a missing box would let the step compare
      // against the previous step's message.
      ASSERT_EQ(boxes_.shown.size(), i + 1);
      const MessageBoxRequest& box = boxes_.shown.back().request;
      EXPECT_EQ(box.text, s.message);
      // The style also holds the button bits, so the mask picks out the icon.
      EXPECT_EQ(box.style & MB_ICONMASK, static_cast<unsigned>(MB_ICONEXCLAMATION));
      EXPECT_EQ(box.owner, d) << "the dialog owns its boxes";
      EXPECT_TRUE(d->IsModal());
      wxWindow* field = d->FindWindow(s.focus);
      // The focus may arrive only through later events, so they are processed for up to two
      // seconds.
      EXPECT_TRUE(kvtest::PumpUntil([field] { return wxWindow::FindFocus() == field; }, 2000))
          << "focus on " << s.focus;
    }
    // Only the name is still bad after the last step; the ports 65535 and 80 and the host
    // "localhost" remain, so this one change lets OK through.
    Edit(d, kTcpForwardIdName)->SetValue("web");
    wxChoice* type = wxStaticCast(d->FindWindow(kTcpForwardIdType), wxChoice);
    type->SetSelection(1);
    // SetSelection sends no event, so the handler that a user's choice would reach is called by
    // hand.
    wxCommandEvent changed(wxEVT_CHOICE, kTcpForwardIdType);
    changed.SetInt(1);
    type->GetEventHandler()->ProcessEvent(changed);
    Click(d, wxID_OK);
    // The accepted OK adds no box to the seven refusals.
    EXPECT_EQ(boxes_.shown.size(), steps.size());
    EXPECT_FALSE(d->IsModal());
  });
  EXPECT_EQ(result, wxID_OK);
  EXPECT_EQ(dialog.values.listen_port, "65535");
  EXPECT_EQ(dialog.values.port, "80");
  EXPECT_EQ(dialog.values.host, "localhost");
  EXPECT_EQ(dialog.values.name, "web");
  EXPECT_EQ(dialog.values.protocol, "ftp");
  EXPECT_EQ(dialog.values.type_index, 1);
}

TEST_F(TunnelDialog, BrowseWritesTheProgramAndHelpShowsTheModesTopic) {
  kvtest::TempDir book;
  kvtest::WriteTextFile(book.file("qshhelp.hhp"),
                        "[IDMAP]\n4010=localtunnel.htm\n4011=remotetunnel.htm\n");
  kvtest::RecordingHelp help(book.path());
  help.viewer_works = true;
  // The answers of the chooser in order; the empty one stands for a cancelled choice. Browse must
  // be pressed no more than three times, since the front is taken without a check.
  std::vector<std::string> chosen = {"/opt/My Tools/viewer", "", "/usr/bin/xterm"};
  // The chooser outlives the dialogs and refers to the local `chosen`, so the previous one is kept
  // here and put back before the test ends.
  TcpForwardFileChooser previous = SetTcpForwardFileChooser([&](wxWindow*) {
    std::string path = chosen.front();
    chosen.erase(chosen.begin());
    return path;
  });
  CDlgTcpForward local;
  local.SetMode(kTcpForwardEditLocal);
  Run(&local, [&](CDlgTcpForward* d) {
    // The path with a space is put in quotes; the one without, chosen last, is written as it is.
    Click(d, kTcpForwardIdBrowse);
    EXPECT_EQ(Value(d, kTcpForwardIdApplication), "\"/opt/My Tools/viewer\"");
    Click(d, kTcpForwardIdBrowse);  // cancelled: the field keeps its text
    EXPECT_EQ(Value(d, kTcpForwardIdApplication), "\"/opt/My Tools/viewer\"");
    Click(d, kTcpForwardIdBrowse);
    EXPECT_EQ(Value(d, kTcpForwardIdApplication), "/usr/bin/xterm");
    Click(d, wxID_HELP);
    EXPECT_TRUE(d->IsModal());
  });
  CDlgTcpForward remote;
  remote.SetMode(kTcpForwardAddRemote);
  Run(&remote, [&](CDlgTcpForward* d) { Click(d, wxID_HELP); });
  SetTcpForwardFileChooser(previous);
  // Editing a local tunnel and adding a remote one show the topics of their directions, in the
  // order in which Help was pressed.
  EXPECT_EQ(help.book_pages, (std::vector<std::string>{"localtunnel.htm", "remotetunnel.htm"}));
}

TEST_F(TunnelDialog, PageEditRunsTheRealDialogInTheEditModes) {
  for (bool local : {true, false}) {
    SCOPED_TRACE(local ? "local" : "remote");
    CConfigStorage store;
    RegisterDefaultSettings(&store);
    ASSERT_EQ(store.WriteTunnelSetting(local, "ftp", "2121", "files", "21", local ? "/bin/ftp" : "",
                                       "files"),
              1);
    // A second row, so that editing row 0 also has to pass the check for a port used by another
    // row.
    ASSERT_EQ(store.WriteTunnelSetting(local, "tcp", "8080", "web", "80", "", "web"), 1);
    TunnelPageModel page(local);
    page.Load(store);
    // This edit has nothing to be refused for, so a message fails the test.
    page.SetMessageSink([](const TunnelPageMessage& m) { ADD_FAILURE() << m.text; });
    page.SetDialogRunner([](int mode, TcpForwardValues* values) {
      return RunTcpForwardDialog(nullptr, mode, values);
    });
    page.Select(0, true);
    // Queued before page.Edit(), which opens the dialog through the runner above and returns only
    // once it is closed.
    WhileOpen([&](CDlgTcpForward* d) {
      EXPECT_EQ(d->GetMode(), local ? kTcpForwardEditLocal : kTcpForwardEditRemote);
      EXPECT_EQ(d->GetTitle(), local ? "Edit Local Tunnel" : "Edit Remote Tunnel");
      EXPECT_EQ(Value(d, kTcpForwardIdName), "files");
      EXPECT_EQ(Value(d, kTcpForwardIdSourcePort), "2121");
      EXPECT_EQ(Value(d, kTcpForwardIdHost), "files");
      EXPECT_EQ(Value(d, kTcpForwardIdPort), "21");
      EXPECT_EQ(wxStaticCast(d->FindWindow(kTcpForwardIdType), wxChoice)->GetSelection(), 1);
      EXPECT_EQ(d->FindWindow(kTcpForwardIdApplication)->IsShown(), local);
      // A given name stays when the port changes.
      Edit(d, kTcpForwardIdSourcePort)->SetValue("2200");
      EXPECT_EQ(Value(d, kTcpForwardIdName), "files");
      Edit(d, kTcpForwardIdPort)->SetValue("2021");
      Click(d, wxID_OK);
    });
    ASSERT_TRUE(page.Edit());
    EXPECT_EQ(page.rows()[0],
              (TunnelPageRow{"files", "2200", "files", "2021", "ftp", local ? "/bin/ftp" : ""}));
    page.Save(&store);
    std::string listen, port, type;
    // Reads entry 0 from the store itself; a null pointer is passed for each value that is not
    // wanted.
    ASSERT_EQ(store.ReadTunnelSetting(local, 0, &type, &listen, nullptr, &port, nullptr, nullptr),
              1);
    EXPECT_EQ(listen + ":" + port + ":" + type, "2200:2021:ftp");
  }
}

}  // namespace
