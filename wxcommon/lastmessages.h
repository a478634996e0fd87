// The texts of the last five message boxes, kept for the troubleshooting
// report.  Safe to call from any thread.
#pragma once

#include <string>

// Records the text of a box that is being shown.
void AddLastMessage(const std::string& text);
// The n-th newest recorded text (1 = the newest, up to 5); "" for a slot that
// has not been filled yet or for an n outside 1 to 5.
std::string GetLastMessage(int n);

// The record as it stands, to be put back later: what stands in for the
// screen in the tests keeps the boxes shown to it out of the record.
struct LastMessagesRecord {
  static constexpr int kCount = 5;
  std::string texts[kCount];
  int newest = -1;  // slot of the newest text; -1 before the first
};
LastMessagesRecord SaveLastMessages();
void RestoreLastMessages(const LastMessagesRecord& record);
