// Help: topics of the help book by help id, shown in the help viewer, or as
// pages in the browser when the viewer cannot show the book.  A process-wide
// help context lets a message box or a dialog name the topic of the situation
// it is about; while it is set, every help request shows that topic.
#pragma once

#include <string>
#include <vector>

// The help context (0: none).  Safe to call from any thread.
void SetHelpContext(int help_id);
int GetHelpContext();
// Returns the help context and clears it, in one step.
int TakeHelpContext();

// The help book in the documentation directory, and its default page.
extern const char kHelpBookFile[];     // "qshhelp.hhp"
extern const char kDefaultHelpPage[];  // "index.htm"

// What shows help.  Tests install a recording one.
class HelpBackend {
 public:
  virtual ~HelpBackend() = default;
  // The documentation directory ("<program directory>/Documentation").
  virtual std::string DocumentationDirectory() = 0;
  // Loads the book into the help viewer: true when the viewer can show it.
  virtual bool LoadBook(const std::string& book_file) = 0;
  // Shows `page` of the book, or its default topic for "": 0 when a help
  // window shows it, else an error code.
  virtual int ShowBookPage(const std::string& book_file, const std::string& page) = 0;
  // Opens a web address, or a local file given by its path, in the browser.
  virtual bool OpenInBrowser(const std::string& address) = 0;
};

// Installs the backend (none: the default one) and forgets whether the help
// viewer is available; returns the previous one.
HelpBackend* SetHelpBackend(HelpBackend* backend);
// The default backend: the wx help viewer and the desktop's browser.
HelpBackend& DefaultHelpBackend();

// One row of the book's id map: help id -> topic page.
struct HelpMapRow {
  int id;
  std::string page;
};
// Reads the [IDMAP] section of a book, rows in file order; false when the
// book cannot be read.  Rows that are not "id=page" with a plain file name
// are skipped.
bool ReadHelpIdMap(const std::string& book_file, std::vector<HelpMapRow>* rows);
// The page of the last row with `help_id`; "" when no row has it.
std::string FindHelpTopic(const std::vector<HelpMapRow>& rows, int help_id);

// Shows help for a help id (0: the contents).  The help context, when set,
// takes the place of the id; it is the same afterwards as before.  Without
// the help book, says "Local help files have not been installed.".
void ShowHelp(int help_id);

// True when the help viewer loads the book; decided once.
bool IsHtmlHelpAvailable();

// Results of LaunchHtmlHelp.
enum { kHelpShown = 0, kHelpFailed = 1, kHelpUseBrowser = 2 };
// Shows the topic of `help_id` (0: the default topic) from `help_file` in the
// help viewer; when no help window comes up, asks whether to use the browser.
int LaunchHtmlHelp(int help_id, const std::string& help_file);

// Opens the topic page of `help_id` (the default page when the book's map
// has no row for it) from `documentation_dir` in the browser.
void ShowHtmlTopic(int help_id, const std::string& documentation_dir);

// Opens a web address in the browser.
void OpenUrl(const std::string& address);
