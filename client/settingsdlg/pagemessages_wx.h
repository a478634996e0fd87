// The messages page: the questions the program can be told not to ask
// again, each with its answer, under the nine categories of messages; and
// the two matchers that the message dialog asks whether a question is one
// of them.  The page reads and writes no setting; no answer is stored.
#pragma once

#include <string>

#include "client/settingsdlg/settingspage_wx.h"

class CPropertyList;

// Control id of the list on the page.
enum : int { kIdMessagesList = 1010 };

// One question of the page.
struct MessageQuestion {
  int item_id;               // the row's id and its name's string id
  unsigned int question_id;  // the question's text, "%s" for any text
  int category_id;           // the category row (its name's string id)
};
// The page's questions (one so far: 61438 "Save Changes?", 3011).
extern const MessageQuestion kMessageQuestions[1];

// The index of "Ask" in the answers (61439 "Yes\nNo\nAsk").
constexpr int kMessageAnswerAsk = 2;

// kMessageAnswerAsk when the text is one of the page's questions, else -1.
int FindMessageAnswer(const std::string& text);
// When the text holds one of the questions: the global settings are marked
// changed and every frame's title says so.
void RememberMessageAnswer(const std::string& text);

class CPageMessages : public CSettingsPage {
 public:
  static const int kTemplate = 3072;
  CPageMessages();
  CPageMessages(CConfig* store, wxWindow* owner, int index);

  CPropertyList* list() const { return list_; }
  bool OnInitDialog() override;

 protected:
  void CreateControls() override;

 private:
  CPropertyList* list_ = nullptr;

  wxDECLARE_DYNAMIC_CLASS(CPageMessages);
};
