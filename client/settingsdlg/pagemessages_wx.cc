// The messages page and the message dialog's answer hooks.
#include "client/settingsdlg/pagemessages_wx.h"

#include <wx/sizer.h>

#include "client/res/resstrings.h"
#include "client/settingsdlg/propertylist_wx.h"
#include "client/settingsdlg/settingsslots_wx.h"
#include "client/shell/clientapp_wx.h"
#include "qsh32/util/sshmatch.h"
#include "wxcommon/messagedlg.h"
#include "wxcommon/wxtext_wx.h"

namespace {

// Answers the message dialog's questions about its own texts and shows the same questions on a
// settings page. InstallMessageAnswers hands FindMessageAnswer and RememberMessageAnswer to the
// dialog, and both compare a text with the patterns made from kMessageQuestions. CPageMessages
// fills its property list from that table too, which is the only link between the hooks and the
// page.
enum : unsigned { kStrAnswers = 61439 };
constexpr int kNameWidth = 250;
// An index into the answers "Yes\nNo\nAsk", counted from 0, so 1 is "No".
constexpr int kAnswerNo = 1;

// The categories of messages, by their names' string ids, in their order.
constexpr int kMessageCategories[] = {61437, 60000, 60004, 60008, 60015,
                                      60018, 60025, 60028, 60035};

bool Matches(const std::string& text, const std::string& pattern) {
  return ssh_match_pattern(text.c_str(), pattern.c_str());
}

}  // namespace

const MessageQuestion kMessageQuestions[1] = {{61438, 3011, 61437}};

// The pattern has to fit the text as a whole here. The answer chosen in the page's row is not
// consulted.
int FindMessageAnswer(const std::string& text) {
  for (const MessageQuestion& q : kMessageQuestions)
    if (Matches(text, MessageQuestionPattern(LoadResString(q.question_id))))
      return kMessageAnswerAsk;
  return -1;
}

void RememberMessageAnswer(const std::string& text) {
  for (const MessageQuestion& q : kMessageQuestions) {
    // The added stars let the question stand anywhere within a longer text, which is looser than
    // the test in FindMessageAnswer.
    if (!Matches(text, "*" + MessageQuestionPattern(LoadResString(q.question_id)) + "*")) continue;
    CSshClientApp& app = CSshClientApp::Get();
    // The flag is set first because the frame titles show it.
    app.SetSettingsModified(true);
    app.UpdateFrameTitles();
    return;
  }
}

void InstallMessageAnswers() { SetMessageAnswerHooks({FindMessageAnswer, RememberMessageAnswer}); }

wxIMPLEMENT_DYNAMIC_CLASS(CPageMessages, CSettingsPage);

CPageMessages::CPageMessages() : CSettingsPage(kTemplate) {}

CPageMessages::CPageMessages(CConfig* store, wxWindow* owner, int index)
    : CSettingsPage(kTemplate, store, owner, index) {}

void CPageMessages::CreateControls() {
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  list_ = new CPropertyList(this, kIdMessagesList, wxDefaultPosition, FromDIP(wxSize(380, 260)));
  sizer->Add(list_, 1, wxEXPAND | wxALL, FromDIP(7));
  SetSizer(sizer);
}

bool CPageMessages::OnInitDialog() {
  CSettingsPage::OnInitDialog();
  SetLoaded();
  list_->SetNameWidth(kNameWidth);
  // The categories go in first, so that the one a question names by id is already there: row 61438
  // belongs to category 61437.
  for (int category : kMessageCategories)
    list_->AddCategory(category, WxTextFromBytes(LoadResString(category)));
  for (const MessageQuestion& q : kMessageQuestions) {
    list_->AddChoiceItem(q.item_id, WxTextFromBytes(LoadResString(q.item_id)),
                         WxTextFromBytes(LoadResString(kStrAnswers)), q.category_id);
    list_->SetItemValue(q.item_id, kAnswerNo);
  }
  return true;
}
