// The windowed agent in process for window tests: the whole program
// (CAgentProgram) started in a private home on a display of its own with a
// notification area, the real tools beside it (kv_agent_headless to
// prepare a home, kv_agent_client as a client served by the program's own
// loop), and what a test needs to find and answer the program's windows:
// its dialogs, its message boxes and the tray icon's menu.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/menuitem.h>
#include <wx/stattext.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agent/core/agentsettings.h"
#include "agent/res/agentstrings.h"
#include "agent/ui/agentprogram_wx.h"
#include "platform/msgwindow.h"
#include "tests/fixtures/agent_process.h"
#include "tests/fixtures/env_scope.h"
#include "tests/fixtures/event_pump.h"
#include "tests/fixtures/tray_display.h"
#include "tests/fixtures/wx_test_app.h"
#include "wxcommon/messagebox_wx.h"

namespace agentprogramtest {

// The shown dialog of type D, or none.
template <typename D>
D* Shown() {
  for (wxWindow* window : wxTopLevelWindows) {
    auto* dialog = dynamic_cast<D*>(window);
    if (dialog && dialog->IsShownOnScreen()) return dialog;
  }
  return nullptr;
}

// The message box open modally on screen, or none.
inline CMessageBoxDialog* ShownBox() {
  for (wxWindow* window : wxTopLevelWindows) {
    auto* box = dynamic_cast<CMessageBoxDialog*>(window);
    if (box && box->IsModal() && box->IsShownOnScreen()) return box;
  }
  return nullptr;
}

// The texts a window shows in its static texts, one a line.
inline std::string StaticTexts(wxWindow* window) {
  std::string text;
  for (wxWindow* child : window->GetChildren()) {
    if (auto* label = dynamic_cast<wxStaticText*>(child))
      text += label->GetLabelText().utf8_string() + "\n";
    text += StaticTexts(child);
  }
  return text;
}

// Clicks the message box's button whose label holds `label` ("OK", "Yes");
// false when it has none.
inline bool AnswerBox(CMessageBoxDialog* box, const wxString& label) {
  for (wxButton* button : box->buttons()) {
    if (button->GetLabel().Find(label) == wxNOT_FOUND) continue;
    wxCommandEvent click(wxEVT_BUTTON, button->GetId());
    click.SetEventObject(button);
    button->ProcessWindowEvent(click);
    return true;
  }
  return false;
}

// A click of the pointer's `button` ("1" left, "3" right) on the agent's
// icon in the tray, through the X server.
inline bool ClickTrayIcon(const char* button) {
  int x = 0, y = 0;
  if (!kvtest::TrayIconCentre(&x, &y)) return false;
  return kvtest::RunCommand(
             {"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", button}, {},
             "", 10)
             .status == 0;
}

// The item of the popup menu on screen whose label reads `label` once its
// mnemonic marks are gone, or none.
inline GtkWidget* ShownMenuItem(const wxString& label) {
  const std::string wanted = wxStripMenuCodes(label).utf8_string();
  GtkWidget* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w && !found; w = w->next) {
    GtkWidget* window = GTK_WIDGET(w->data);
    if (!gtk_widget_get_mapped(window) || !GTK_IS_BIN(window)) continue;
    GtkWidget* menu = gtk_bin_get_child(GTK_BIN(window));
    if (!menu || !GTK_IS_MENU(menu)) continue;
    GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* i = items; i && !found; i = i->next) {
      if (!GTK_IS_MENU_ITEM(i->data)) continue;
      const char* text = gtk_menu_item_get_label(GTK_MENU_ITEM(i->data));
      if (!text) continue;
      std::string plain;
      for (const char* c = text; *c; ++c)
        if (*c != '_') plain += *c;
      if (plain == wanted) found = GTK_WIDGET(i->data);
    }
    g_list_free(items);
  }
  g_list_free(windows);
  return found;
}

// Clicks the menu item, as laid out on screen, with the pointer; false
// while the menu is not laid out yet or the item is disabled.
inline bool ClickMenuItem(GtkWidget* item) {
  if (!item || !gtk_widget_get_mapped(item) || !gtk_widget_is_sensitive(item)) return false;
  GtkAllocation place;
  gtk_widget_get_allocation(item, &place);
  GdkWindow* window = gtk_widget_get_window(item);
  if (!window || place.width < 4 || place.height < 4) return false;
  int x = 0, y = 0;
  gdk_window_get_origin(window, &x, &y);
  x += place.x + place.width / 2;
  y += place.y + place.height / 2;
  return kvtest::RunCommand(
             {"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"}, {}, "",
             10)
             .status == 0;
}

class AgentProgramTest : public kvtest::OnTrayDisplay<kvtest::WxTestSuite, 1024, 768> {
 protected:
  AgentProgramTest() : env_(dirs_.EnvVars()) {}
  ~AgentProgramTest() override { program_.reset(); }

  // The agent passphrase "secret" stored, as an earlier start leaves it.
  void SeedPassphrase() {
    kvtest::AgentProcess headless(dirs_, {"--passphrase", "secret"});
    ASSERT_TRUE(headless.WaitForLine("READY", 60000)) << headless.DebugText();
    ASSERT_EQ(headless.Stop(), 0);
  }
  // The program started as pellwode starts it, but for the splash and the
  // main loop, whose end is recorded.  `adjust` changes the settings once
  // they are loaded.
  void StartProgram(bool splash = false, std::function<void(CAgentSettings&)> adjust = nullptr) {
    program_.reset(new CAgentProgram);
    CAgentProgram::Options options;
    options.splash = splash;
    options.end_main_loop = [this] { ++loop_ends_; };
    options.adjust_settings = std::move(adjust);
    ASSERT_EQ(program_->Start(options), CAgentApp::StartResult::kRunning);
  }
  // kv_agent_client with `args`, run beside the agent of this process,
  // whose loop serves it meanwhile: its output.
  std::string Client(const std::vector<std::string>& args) {
    kvtest::AgentProcess client(dirs_, args, "kv_agent_client");
    int status = -1;
    kvtest::PumpUntil([&] { return (status = client.Wait(0)) != -1; }, 40000);
    std::string out;
    for (const std::string& line : client.Lines()) out += line + "\n";
    return out;
  }
  bool Listening() {
    return access(platform::MessageWindowSocketPath(CAgentApp::kWindowTitle).c_str(), F_OK) == 0;
  }

  kvtest::AgentDirs dirs_;
  kvtest::EnvScope env_;
  std::unique_ptr<CAgentProgram> program_;
  int loop_ends_ = 0;
};

}  // namespace agentprogramtest
