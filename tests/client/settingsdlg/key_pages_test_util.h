// What the key pages' window tests share: the names in a folder, message
// boxes answered in turn, a button pressed on a page, and the Settings
// dialog opened on one page as the program does it (the page chosen by its
// title, then the Settings command).
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/listctrl.h>

#include <deque>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "client/settings/sshkeyfile.h"
#include "client/settingsdlg/settingsdlg_wx.h"
#include "client/shell/settingspages.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/crypto/sshpk.h"
#include "tests/client/settingsdlg/listcolumns_test_util.h"
#include "tests/client/settingsdlg/settings_dialog_driver.h"
#include "tests/fixtures/key_file_checks.h"
#include "tests/fixtures/recording_backends.h"

namespace keypagestest {

using kvtest::FolderNames;

// Records the message boxes and answers them in turn (IDOK once the list
// is used up).
struct Answers : kvtest::RecordingMessageBoxes {
  explicit Answers(std::deque<int> replies = {}) : replies_(std::move(replies)) {
    on_modal = [this](const MessageBoxRequest&) {
      answer = IDOK;
      if (!replies_.empty()) {
        answer = replies_.front();
        replies_.pop_front();
      }
    };
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const Shown& s : shown) texts.push_back(s.request.text);
    return texts;
  }
  std::deque<int> replies_;
};

using kvtest::ReadsWith;

// Expects the list's columns in order, each with its title and at least
// its width (more where a title or text needs it), and every text whole.
inline void ExpectColumns(const wxListCtrl* list,
                          const std::vector<std::pair<const char*, int>>& columns) {
  ASSERT_EQ(static_cast<int>(columns.size()), list->GetColumnCount());
  for (int c = 0; c < list->GetColumnCount(); ++c) {
    wxListItem column;
    column.SetMask(wxLIST_MASK_TEXT | wxLIST_MASK_WIDTH);
    ASSERT_TRUE(list->GetColumn(c, column));
    EXPECT_EQ(columns[c].first, column.GetText());
    EXPECT_GE(column.GetWidth(), list->FromDIP(columns[c].second)) << c;
  }
  EXPECT_EQ(std::vector<std::string>{}, kvtest::TextsCutShort(list));
}

// Presses an enabled button of a page.
inline void Press(wxWindow* page, int id) {
  wxWindow* button = page->FindWindow(id);
  ASSERT_NE(nullptr, button) << id;
  ASSERT_TRUE(button->IsEnabled()) << id;
  wxCommandEvent event(wxEVT_BUTTON, id);
  event.SetEventObject(button);
  button->GetEventHandler()->ProcessEvent(event);
}

// Opens the Settings dialog on the page whose tree title is `title_id`
// (expected at slot `index`), runs `steps` on the page and closes the
// dialog with `close` (Cancel or OK).
template <class Page>
void OnSettingsPage(int title_id, int index, const std::function<void(Page*)>& steps,
                    int close = wxID_CANCEL) {
  CurrentSettingsPage = 0;
  SelectSettingsPage(title_id);
  ASSERT_EQ(index, CurrentSettingsPage);
  bool opened = settingstest::RunSettingsCommand([&](CDlgSettings* dialog) {
    auto* page = dynamic_cast<Page*>(dialog->GetPage(index));
    EXPECT_NE(nullptr, page);
    if (page) steps(page);
    Press(dialog, close);
  });
  EXPECT_TRUE(opened) << "the Settings dialog did not open";
}

}  // namespace keypagestest
