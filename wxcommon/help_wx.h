// The wx help backend: the help book in a wx HTML help viewer, topic pages
// and web addresses in the desktop's browser.
#pragma once

#include <string>

#include "wxcommon/help.h"

class wxHtmlHelpController;

class WxHelpBackend : public HelpBackend {
 public:
  // documentation_dir "": the "Documentation" folder beside the program.
  explicit WxHelpBackend(std::string documentation_dir = std::string());
  ~WxHelpBackend() override;
  WxHelpBackend(const WxHelpBackend&) = delete;
  WxHelpBackend& operator=(const WxHelpBackend&) = delete;

  std::string DocumentationDirectory() override;
  bool LoadBook(const std::string& book_file) override;
  int ShowBookPage(const std::string& book_file, const std::string& page) override;
  bool OpenInBrowser(const std::string& address) override;

  // The viewer of the loaded book (none before a book is loaded).
  wxHtmlHelpController* controller() const { return controller_; }
  // Closes the help window and forgets the book; called before the
  // application object goes.
  void Shutdown();

 private:
  std::string documentation_dir_;
  std::string loaded_book_;
  wxHtmlHelpController* controller_ = nullptr;
};

// Closes the default backend's help window (at application exit).
void ShutdownHelp();
