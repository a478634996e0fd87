// Ring of the last five message-box texts.
#include "wxcommon/lastmessages.h"

#include <mutex>

namespace {

constexpr int kSlots = 5;

std::mutex g_mutex;
std::string g_texts[kSlots];
int g_index = -1;  // slot of the newest text; -1 before the first

}  // namespace

void AddLastMessage(const std::string& text) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_index = (g_index + 1) % kSlots;
  g_texts[g_index] = text;
}

std::string GetLastMessage(int n) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (n < 1 || n > kSlots || g_index < 0) return std::string();
  int slot = (g_index - (n - 1) + kSlots) % kSlots;
  return g_texts[slot];
}
