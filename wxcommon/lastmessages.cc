// Ring of the last five message-box texts.
#include "wxcommon/lastmessages.h"

#include <mutex>

namespace {

constexpr int kSlots = LastMessagesRecord::kCount;

std::mutex g_mutex;
LastMessagesRecord g_record;

}  // namespace

void AddLastMessage(const std::string& text) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // From -1 the first text goes to slot 0; the sixth wraps from 4 to 0 and replaces the oldest.
  g_record.newest = (g_record.newest + 1) % kSlots;
  g_record.texts[g_record.newest] = text;
}

std::string GetLastMessage(int n) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (n < 1 || n > kSlots || g_record.newest < 0) return std::string();
  // Adding kSlots keeps the left side of % from going negative: with newest 1 and n 4, 1 - 3 + 5
  // is slot 3.
  int slot = (g_record.newest - (n - 1) + kSlots) % kSlots;
  return g_record.texts[slot];
}

LastMessagesRecord SaveLastMessages() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_record;
}

void RestoreLastMessages(const LastMessagesRecord& record) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_record = record;
}
