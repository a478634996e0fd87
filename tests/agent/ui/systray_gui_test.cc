// The tray icon in a real notification area (trayer on a display of its
// own): it embeds and goes, its menu follows the lock, a right click opens
// the menu and the chosen item reaches the program, and while an agent
// dialog is open a click only raises that dialog.
#include "agent/ui/systray_wx.h"

#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <wx/menu.h>

#include <string>
#include <vector>

#include "agent/ui/agentcommandids.h"
#include "tests/agent/ui/modal_steps_test_util.h"
#include "tests/fixtures/event_pump.h"
#include "tests/fixtures/screenshot.h"
#include "tests/fixtures/tray_display.h"
#include "tests/fixtures/wx_test_app.h"

namespace {

// What the icon asked of the program.
struct Program {
  bool locked = true;
  int modal_depth = 0;
  int raised = 0;
  std::vector<int> commands;

  CSystemTray::Hooks Hooks() {
    CSystemTray::Hooks hooks;
    hooks.is_locked = [this] { return locked; };
    hooks.modal_depth = [this] { return modal_depth; };
    hooks.bring_modal_to_front = [this] { ++raised; };
    hooks.run_command = [this](int command) { commands.push_back(command); };
    return hooks;
  }
};

// The icon, with the menus it opened.
class Tray : public CSystemTray {
 public:
  using CSystemTray::CSystemTray;
  int menus = 0;
  wxMenu* open_menu = nullptr;  // valid while it is shown

 protected:
  wxMenu* CreatePopupMenu() override {
    wxMenu* menu = CSystemTray::CreatePopupMenu();
    if (menu) {
      ++menus;
      open_menu = menu;
    }
    return menu;
  }
};

bool Click(const char* button) {
  int x = 0, y = 0;
  if (!kvtest::TrayIconCentre(&x, &y)) return false;
  return kvtest::RunCommand({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click",
                             button},
                            {}, "", 10)
             .status == 0;
}

class TrayIcon : public kvtest::OnTrayDisplay<kvtest::WxTestSuite, 800, 600> {
 protected:
  void SetUp() override {
    tray_at_start_ = kvtest::TrayWindowCount();
    ASSERT_GE(tray_at_start_, 0) << "no tray";
  }
  // The icons a case made have left the tray before the next case counts
  // its windows.  An icon removed by its destructor at the case's end is
  // gone in the program, but the toolkit sends the display the request
  // that destroys its window only when its loop runs again: unpumped, the
  // tray still held the last case's icon when the next case counted, and
  // that case's own icon then added no window to the count.
  void TearDown() override {
    EXPECT_TRUE(kvtest::PumpUntil(
        [&] { return kvtest::TrayWindowCount() == tray_at_start_; }, 10000))
        << "the case left an icon in the tray: " << kvtest::TrayWindowCount() << " windows, "
        << tray_at_start_ << " at its start";
  }

  // The icon in the tray, embedded.
  void Embed(Tray& tray, bool locked) {
    const int before = kvtest::TrayWindowCount();
    ASSERT_GE(before, 0);
    ASSERT_TRUE(tray.ShowState(locked));
    int x, y;
    ASSERT_TRUE(kvtest::PumpUntil([&] { return kvtest::TrayIconCentre(&x, &y); }, 10000));
    EXPECT_GT(kvtest::TrayWindowCount(), before);
  }

 private:
  int tray_at_start_ = -1;  // the tray's windows when the case began
};

TEST_F(TrayIcon, EmbedsInTheTrayWithTheStatesTipAndGoesWhenRemoved) {
  const int before = kvtest::TrayWindowCount();
  Program program;
  Tray tray(program.Hooks());
  Embed(tray, true);
  EXPECT_TRUE(tray.locked());
  EXPECT_EQ(CSystemTray::TipText(true), "Kelvarin SSH Authentication Agent : Locked");
  EXPECT_EQ(CSystemTray::TipText(false), "Kelvarin SSH Authentication Agent : Unlocked");
  ASSERT_TRUE(tray.ShowState(false));
  EXPECT_FALSE(tray.locked());
  kvtest::SaveScreenshot("icon");
  ASSERT_TRUE(tray.RemoveIcon());
  EXPECT_TRUE(kvtest::PumpUntil([&] { return kvtest::TrayWindowCount() == before; }, 10000))
      << kvtest::TrayWindowCount() << " windows, " << before << " before";
}

TEST_F(TrayIcon, MenuItemsAreEnabledByTheLockState) {
  struct Item {
    int command;
    bool enabled_locked, enabled_unlocked;
  } items[] = {{kCmdOpen, true, true},         {kCmdAbout, true, true},
               {kCmdUnlock, true, false},      {kCmdChangePassphrase, false, true},
               {kCmdLock, false, true},        {kCmdHelp, true, true},
               {kCmdExit, true, true}};
  Program program;
  Tray tray(program.Hooks());
  for (bool locked : {true, false}) {
    program.locked = locked;
    std::unique_ptr<wxMenu> menu(tray.BuildMenu());
    // Open, the double click's command, comes first.
    ASSERT_GT(menu->GetMenuItemCount(), 0u);
    EXPECT_EQ(AgentCommandFromWxId(menu->FindItemByPosition(0)->GetId()), kCmdOpen);
    for (const Item& item : items) {
      wxMenuItem* entry = menu->FindItem(AgentCommandToWxId(item.command));
      ASSERT_NE(entry, nullptr) << item.command;
      EXPECT_EQ(entry->IsEnabled(), locked ? item.enabled_locked : item.enabled_unlocked)
          << item.command << (locked ? " locked" : " unlocked");
    }
  }
}

TEST_F(TrayIcon, ARightClickOpensTheMenuAndTheChosenItemReachesTheProgram) {
  Program program;
  program.locked = false;
  Tray tray(program.Hooks());
  Embed(tray, false);
  // The menu runs a loop of its own: it is looked at and answered from
  // there.  Up from the top selects the last item, Exit.
  bool shot = false;
  kvtest::ModalSteps choose([&] {
    if (!tray.open_menu || !gtk_widget_get_mapped(tray.open_menu->m_menu)) return false;
    kvtest::SaveScreenshot("menu");
    shot = true;
    return kvtest::RunCommand({"xdotool", "key", "Up", "Return"}, {}, "", 10).status == 0;
  });
  ASSERT_TRUE(Click("3"));
  EXPECT_TRUE(kvtest::PumpUntil([&] { return !program.commands.empty(); }, 10000));
  EXPECT_TRUE(shot);
  EXPECT_EQ(tray.menus, 1);
  EXPECT_EQ(program.commands, std::vector<int>{kCmdExit});
  EXPECT_EQ(program.raised, 0);
}

TEST_F(TrayIcon, WhileADialogIsOpenAClickOnlyRaisesIt) {
  Program program;
  program.modal_depth = 1;
  Tray tray(program.Hooks());
  Embed(tray, true);
  ASSERT_TRUE(Click("3"));
  ASSERT_TRUE(kvtest::PumpUntil([&] { return program.raised == 1; }, 10000));
  ASSERT_TRUE(Click("1"));
  ASSERT_TRUE(kvtest::PumpUntil([&] { return program.raised == 2; }, 10000));
  kvtest::PumpDisplayEvents(300);
  EXPECT_EQ(tray.menus, 0);
  EXPECT_TRUE(program.commands.empty());
  // With the dialog gone the click opens the main window again.
  program.modal_depth = 0;
  ASSERT_TRUE(Click("1"));
  EXPECT_TRUE(kvtest::PumpUntil([&] { return !program.commands.empty(); }, 10000));
  EXPECT_EQ(program.commands, std::vector<int>{kCmdOpen});
  EXPECT_EQ(program.raised, 2);
}

}  // namespace
