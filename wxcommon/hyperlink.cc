// Opening a hyperlink's target: the checks, the two openers, the texts.
#include "wxcommon/hyperlink.h"

#include <sys/stat.h>

#include <cctype>
#include <cstring>

#include "platform/shellopen.h"
#include "qsh32/util/sshresfill.h"
#include "wxcommon/texts.h"

const char kFallbackBrowser[] = "sensible-browser";

namespace {

enum : unsigned { kStrOpenFailed = 35610, kStrUnknownCode = 35624 };

// The result codes that have a text, and its string id.
struct CodeText {
  int code;
  unsigned text_id;
};
constexpr CodeText kCodeTexts[] = {
    {0, 35611},  {2, 35612},  {3, 35613},  {5, 35614},  {8, 35615},  {11, 35616}, {26, 35617},
    {27, 35618}, {28, 35619}, {29, 35620}, {30, 35621}, {31, 35622}, {32, 35623},
};

bool StartsWithNoCase(const std::string& text, const char* prefix) {
  size_t n = std::strlen(prefix);
  if (text.size() < n) return false;
  for (size_t i = 0; i < n; i++)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

// strchr also finds the terminating NUL, so a zero byte is ruled out first. The 0x80 limit refuses
// the bytes of non-ASCII UTF-8 characters whatever the locale's isalnum says.
bool IsUrlCharacter(unsigned char c) {
  static const char kMarks[] = "-._~:/?#[]@!$&'()*+,;=%";
  return c < 0x80 && (std::isalnum(c) || (c != '\0' && std::strchr(kMarks, c)));
}

// stat follows symbolic links, so a link counts as what it points to; devices, sockets and pipes
// do not pass.
bool IsExistingPath(const std::string& target) {
  struct stat st;
  return stat(target.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode));
}

}  // namespace

bool IsLinkAddress(const std::string& target) {
  static const char* const kSchemes[] = {"http://", "https://", "ftp://", "mailto:"};
  // The offset just past the scheme, with 0 meaning that none matched. "mailto:" alone leaves rest
  // at 7, equal to the size, and is refused; "mailto:a" goes on to the character check.
  size_t rest = 0;
  for (const char* scheme : kSchemes)
    if (StartsWithNoCase(target, scheme)) rest = std::strlen(scheme);
  if (rest == 0 || rest == target.size()) return false;
  for (size_t i = rest; i < target.size(); i++)
    if (!IsUrlCharacter(static_cast<unsigned char>(target[i]))) return false;
  return true;
}

int OpenLinkTarget(const std::string& target) {
  // Counted in bytes: 2000 pass, 2001 return before the file system is asked.
  if (target.size() > kMaxLinkLength) return kLinkTooLong;
  if (!IsLinkAddress(target) && !IsExistingPath(target)) return kLinkRefused;
  if (platform::ShellOpen(target)) return kLinkOpened;
  if (platform::ShellOpenWith(kFallbackBrowser, target)) return kLinkOpened;
  return kLinkNoHandler;
}

std::string LinkOpenErrorText(int code) {
  std::string text = LoadText(kStrOpenFailed);
  for (const CodeText& row : kCodeTexts)
    if (row.code == code) return text + LoadText(row.text_id);
  return text + FillResString(LoadText(kStrUnknownCode), {code});
}
