/*
 * Works out a message dialog as plain data, without a window: a style is masked into buttons,
 * picture and default index, and measured text becomes rectangles. Separately, a text is matched
 * against a stored question to tell whether its answer can be remembered; an installed hook
 * replaces that matching.
 */
#include "wxcommon/messagedlg.h"

#include <algorithm>
#include <utility>

#include "qsh32/core/sshmalloc.h"
#include "qsh32/util/sshmatch.h"
#include "wxcommon/texts.h"

namespace {

constexpr int kMaxTextWidth = 560;
constexpr int kWrapLineHeight = 16;
constexpr int kMinTextHeight = 64;
constexpr int kButtonWidth = 74;
constexpr int kButtonHeight = 23;
constexpr int kButtonPitch = 80;
constexpr int kCheckBoxHeight = 15;

// String id of the question that can be remembered by default.
constexpr unsigned kProfileSaveQuestion = 3011;

MessageAnswerHooks g_hooks;

}  // namespace

std::vector<int> MessageDialogButtons(unsigned int style) {
  std::vector<int> buttons;
  switch (style & MB_TYPEMASK) {
    case MB_OKCANCEL: buttons = {IDOK, IDCANCEL}; break;
    case MB_ABORTRETRYIGNORE: buttons = {IDABORT, IDRETRY, IDIGNORE}; break;
    case MB_YESNOCANCEL: buttons = {IDYES, IDNO, IDCANCEL}; break;
    case MB_YESNO: buttons = {IDYES, IDNO}; break;
    case MB_RETRYCANCEL: buttons = {IDRETRY, IDCANCEL}; break;
    default: buttons = {IDOK}; break;
  }
  // Help goes last so that it never shifts the index of an answering button.
  if (style & MB_HELP) buttons.push_back(kMessageDialogHelp);
  return buttons;
}

std::string MessageDialogButtonLabel(int answer) { return ButtonLabel(answer); }

int MessageDialogPicture(unsigned int style) {
  switch (style & MB_ICONMASK) {
    case MB_ICONHAND: return 294;
    case MB_ICONQUESTION: return 293;
    case MB_ICONEXCLAMATION: return 292;
    case MB_ICONASTERISK: return 295;
  }
  return 0;
}

// The index counts from zero: MB_DEFBUTTON2 (0x100) gives 1. It can reach 7 whatever the button
// count, so check it before indexing.
int MessageDialogDefaultIndex(unsigned int style) { return static_cast<int>((style >> 8) & 7); }

MessageDialogLayout LayoutMessageDialog(int measured_width, int measured_height,
                                        const std::vector<int>& line_widths, int button_count,
                                        bool check_box, int text_left, int text_top,
                                        int check_width) {
  MessageDialogLayout out;
  int width = measured_width;
  int height = measured_height;
  if (width > kMaxTextWidth) {
    width = kMaxTextWidth;
    // Each line adds the rows it wraps into beyond its first: a width of 560 adds none, 561 one,
    // 1200 two (32 in height).
    for (int line : line_widths) height += kWrapLineHeight * (line / (kMaxTextWidth + 1));
  }
  out.text_width = width;
  out.text_height = height;
  out.text.x = text_left;
  out.text.width = width + 2;
  out.text.y = text_top + (height < kMinTextHeight ? (kMinTextHeight - height) / 2 : 0);
  out.text.height = height + 2;

  // The minimums apply only after the text rectangle is set, so a short text keeps its own size;
  // one 20 high starts 22 below text_top.
  width = std::max(width, kButtonPitch * button_count - 40);
  height = std::max(height, kMinTextHeight);
  out.width = width + 100;
  if (check_box) out.width = std::max(out.width, check_width + 2 * text_left);
  out.height = height + 80 + (check_box ? 18 : 0);
  for (int i = 0; i < button_count; ++i) {
    // Centres a row of 80-wide slots: three buttons in a width of 400 start at 80, 160 and 240.
    out.buttons.push_back({out.width / 2 + kButtonPitch * i - 40 * button_count, height + 23,
                           kButtonWidth, kButtonHeight});
  }
  out.check_box = check_box;
  if (check_box) out.check = {text_left, height + 50, out.width - 2 * text_left, kCheckBoxHeight};
  return out;
}

std::string MessageQuestionPattern(const std::string& question) {
  char* escaped = ssh_match_escape(question.c_str());
  std::string pattern = escaped;
  ssh_xfree(escaped);
  // This must follow the escaping, which would otherwise make the inserted * a literal.
  for (size_t at; (at = pattern.find("%s")) != std::string::npos;) pattern.replace(at, 2, "*");
  return pattern;
}

MessageAnswerHooks SetMessageAnswerHooks(MessageAnswerHooks hooks) {
  std::swap(g_hooks, hooks);
  return hooks;
}

int FindRememberableAnswer(const std::string& text) {
  // An installed hook decides alone: its -1 does not fall back to the default question.
  if (g_hooks.find) return g_hooks.find(text);
  const std::string question = LoadText(kProfileSaveQuestion);
  if (question.empty()) return -1;
  return ssh_match_pattern(text.c_str(), MessageQuestionPattern(question).c_str()) ? 2 : -1;
}

void RememberAnswer(const std::string& text) {
  if (g_hooks.remember) g_hooks.remember(text);
}
