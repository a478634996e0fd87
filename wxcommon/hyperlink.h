// Opening a hyperlink's target without a window: which targets may be
// opened, how they are opened, and the text that explains a failure.
//
//   int code = OpenLinkTarget("https://example.org/a?b=c");
//   if (code <= 32) ShowMessageBox(LinkOpenErrorText(code), ...);
//
// A target is never handed to a shell: it is one argument of the desktop's
// handler, or of the fallback browser when the handler cannot be started.
#pragma once

#include <cstddef>
#include <string>

// Result codes of OpenLinkTarget; above 32 means the target was handed over.
enum : int {
  kLinkTooLong = 0,     // longer than kMaxLinkLength
  kLinkRefused = 2,     // neither an address we open nor an existing file
  kLinkNoHandler = 31,  // neither the handler nor the fallback started
  kLinkOpened = 33,
};

constexpr size_t kMaxLinkLength = 2000;

// The program tried when the desktop's handler cannot be started.
extern const char kFallbackBrowser[];  // "sensible-browser"

// True for an http, https or ftp address ("scheme://" and more) or a mailto
// address ("mailto:" and more), the scheme in any case, whose characters
// are all URL characters (letters, digits and -._~:/?#[]@!$&'()*+,;=%):
// no blanks, no controls, no quotes.
bool IsLinkAddress(const std::string& target);

// Opens the target: an address that IsLinkAddress accepts, or the path of
// an existing local file or folder.  Tries the desktop's handler
// (platform::ShellOpen), then kFallbackBrowser; returns a code above.
int OpenLinkTarget(const std::string& target);

// "Unable to open hyperlink:\n\n" followed by the text of the code ("Unknown
// Error (<code>) occurred." for a code without a text of its own).
std::string LinkOpenErrorText(int code);
