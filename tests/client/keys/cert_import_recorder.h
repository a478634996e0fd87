// A CertImportUi for the certificate tests: records every box and prompt
// and answers them from queues (boxes as RecordingKeyUi does; a password
// or a two-field prompt with nothing queued is cancelled).
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/keys/certstore.h"
#include "tests/client/keys/key_ui_recorder.h"

namespace kvtest {

class RecordingCertImportUi : public CertImportUi {
 public:
  int Box(const KeyBox& box) override { return boxes.Box(box); }
  bool AskPassword(const std::string& title, std::string* password) override {
    password_titles.push_back(title);
    if (passwords.empty() || !passwords.front()) {
      if (!passwords.empty()) passwords.pop_front();
      return false;
    }
    *password = *passwords.front();
    passwords.pop_front();
    return true;
  }
  bool AskTwoFields(TwoFieldPrompt* prompt) override {
    prompts.push_back(*prompt);
    if (fields.empty() || !fields.front()) {
      if (!fields.empty()) fields.pop_front();
      return false;
    }
    prompt->values[0] = fields.front()->first;
    prompt->values[1] = fields.front()->second;
    fields.pop_front();
    return true;
  }

  // The texts of the boxes shown, in order.
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const auto& shown : boxes.shown) texts.push_back(shown.text);
    return texts;
  }

  RecordingKeyUi boxes;
  std::deque<std::optional<std::string>> passwords;
  std::vector<std::string> password_titles;
  std::deque<std::optional<std::pair<std::string, std::string>>> fields;
  std::vector<TwoFieldPrompt> prompts;
};

}  // namespace kvtest
