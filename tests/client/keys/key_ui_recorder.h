// A KeyUi for the model tests: records every box and answers from a queue
// (IDOK, or IDYES for a Yes/No box, once the queue is empty).
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "client/keys/keyui.h"
#include "client/res/resstrings.h"

namespace kvtest {

class RecordingKeyUi : public KeyUi {
 public:
  struct Shown {
    std::string text;
    std::string caption;  // the caption's text ("" for the default one)
    unsigned int buttons;
    unsigned int icon;
    int default_button;
  };

  int Box(const KeyBox& box) override {
    shown.push_back({box.text, box.caption_id != 0 ? LoadResString(box.caption_id) : box.caption,
                     box.buttons, box.icon, box.default_button});
    if (!answers.empty()) {
      int answer = answers.front();
      answers.pop_front();
      return answer;
    }
    unsigned int set = box.buttons & MB_TYPEMASK;
    return set == MB_YESNO || set == MB_YESNOCANCEL ? IDYES : IDOK;
  }

  std::deque<int> answers;
  std::vector<Shown> shown;
};

}  // namespace kvtest
