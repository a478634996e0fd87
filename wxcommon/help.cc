// Help by help id: the help book's id map, the help viewer and the browser
// fallback, and the process-wide help context.
#include "wxcommon/help.h"

#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <fstream>

#include "wxcommon/messagebox.h"
#include "wxcommon/texts.h"

const char kHelpBookFile[] = "qshhelp.hhp";
const char kDefaultHelpPage[] = "index.htm";

namespace {

// String-table ids of the help texts.
enum : unsigned {
  kStrHelpNotFoundCaption = 33185,
  kStrHelpNotInstalled = 33186,
  kStrHelpEngineError = 33306,
  kStrHelpEngineErrorCaption = 33307,
};

// Resource ids of the terminal and file-transfer frames, which a frame's
// general help request carries: they stand for the contents.
constexpr int kTerminalFrameHelpId = 128;
// ShowHelp turns both ids into 0 before it looks for a topic.
constexpr int kFileTransferFrameHelpId = 174;

// Atomic because the context may be set from any thread; TakeHelpContext relies on exchange so
// that two takers cannot both get the same id.
std::atomic<int> g_help_context{0};
HelpBackend* g_backend = nullptr;
int g_available = -1;  // -1 not yet known, 0 no, 1 yes

HelpBackend& Backend() { return g_backend ? *g_backend : DefaultHelpBackend(); }

std::string BookPath(const std::string& dir) { return dir + "/" + kHelpBookFile; }

// A directory of the book's name does not count, and a path that cannot be examined is treated as
// absent.
bool IsRegularFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Dropping the carriage return as well lets books with CRLF line ends parse like others.
std::string Trim(const std::string& s) {
  size_t begin = s.find_first_not_of(" \t\r");
  if (begin == std::string::npos) return std::string();
  size_t end = s.find_last_not_of(" \t\r");
  return s.substr(begin, end - begin + 1);
}

bool ParseHelpId(const std::string& text, int* id) {
  // Nine digits give at most 999999999, which fits an int, so the loop below cannot overflow.
  // Signs fail the digit test, and a refused text leaves the id untouched.
  if (text.empty() || text.size() > 9) return false;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  *id = value;
  return true;
}

// A topic page is a file of the documentation directory itself.
bool IsPlainFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\") == std::string::npos;
}

std::string TopicPage(const std::string& book_file, int help_id) {
  std::vector<HelpMapRow> rows;
  // The result is ignored on purpose of the caller's fallback: an unreadable book leaves no rows,
  // and the page comes out empty as for an unmapped id.
  ReadHelpIdMap(book_file, &rows);
  return FindHelpTopic(rows, help_id);
}

// The engine-error question with its error code and file filled in.
std::string EngineErrorText(int error, const std::string& file) {
  std::string format = LoadText(kStrHelpEngineError);
  unsigned code = static_cast<unsigned>(error);
  // The first call only measures. The text from the source must take an unsigned and then a
  // string, in that order, whatever its language.
  int size = std::snprintf(nullptr, 0, format.c_str(), code, file.c_str());
  if (size < 0) return format;
  // One byte more than the measured size holds the terminator, which the resize below cuts off
  // again.
  std::string text(static_cast<size_t>(size) + 1, '\0');
  std::snprintf(&text[0], text.size(), format.c_str(), code, file.c_str());
  text.resize(static_cast<size_t>(size));
  return text;
}

}  // namespace

void SetHelpContext(int help_id) { g_help_context.store(help_id); }

int GetHelpContext() { return g_help_context.load(); }

int TakeHelpContext() { return g_help_context.exchange(0); }

HelpBackend* SetHelpBackend(HelpBackend* backend) {
  HelpBackend* previous = g_backend;
  g_backend = backend;
  // The stored answer belonged to the old backend, so the next query must load the book again.
  g_available = -1;
  return previous;
}

bool ReadHelpIdMap(const std::string& book_file, std::vector<HelpMapRow>* rows) {
  rows->clear();
  std::ifstream in(book_file);
  if (!in) return false;
  bool in_map = false;
  std::string line;
  while (std::getline(in, line)) {
    line = Trim(line);
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      // The header must match exactly, case included. Any other section ends the map, and a later
      // [IDMAP] resumes it.
      in_map = line == "[IDMAP]";
      continue;
    }
    if (!in_map) continue;
    // Only the first equals sign splits the row: " 12 = a=b.htm" gives id 12 and page "a=b.htm".
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    HelpMapRow row;
    row.page = Trim(line.substr(eq + 1));
    if (!ParseHelpId(Trim(line.substr(0, eq)), &row.id) || !IsPlainFileName(row.page)) continue;
    rows->push_back(std::move(row));
  }
  return true;
}

std::string FindHelpTopic(const std::vector<HelpMapRow>& rows, int help_id) {
  std::string page;
  for (const HelpMapRow& row : rows) {
    // There is no early exit, so among rows with the same id the last one wins.
    if (row.id == help_id) page = row.page;
  }
  return page;
}

bool IsHtmlHelpAvailable() {
  if (g_available < 0) {
    // Storing 0 before the load means a nested call made during it answers no instead of loading
    // again. A failed load also stays decided until the backend is changed.
    g_available = 0;
    if (Backend().LoadBook(BookPath(Backend().DocumentationDirectory()))) g_available = 1;
  }
  return g_available == 1;
}

int LaunchHtmlHelp(int help_id, const std::string& help_file) {
  HelpBackend& backend = Backend();
  // Starting as a failure sends id 0 and unmapped ids straight to the default topic below.
  int error = 1;
  if (help_id != 0) {
    std::string page = TopicPage(help_file, help_id);
    if (!page.empty()) error = backend.ShowBookPage(help_file, page);
  }
  // An id the book does not map, or a page that did not come up: the
  // default topic.
  if (error != 0) error = backend.ShowBookPage(help_file, std::string());
  if (error == 0) return kHelpShown;
  std::string caption = LoadText(kStrHelpEngineErrorCaption);
  // The code shown is that of the last attempt, the default topic's. Only Yes asks the caller to
  // go on to the browser.
  int answer = ShowMessageBox(EngineErrorText(error, help_file), caption.c_str(), MB_YESNO,
                              MB_ICONEXCLAMATION, 1);
  return answer == IDYES ? kHelpUseBrowser : kHelpFailed;
}

void ShowHtmlTopic(int help_id, const std::string& documentation_dir) {
  std::string page = TopicPage(BookPath(documentation_dir), help_id);
  if (page.empty()) page = kDefaultHelpPage;
  Backend().OpenInBrowser(documentation_dir + "/" + page);
}

void ShowHelp(int help_id) {
  const int kept = GetHelpContext();
  const std::string dir = Backend().DocumentationDirectory();
  const std::string book = BookPath(dir);
  if (!IsRegularFile(book)) {
    // No Help button on this box, and the context survives it.
    SetHelpContext(0);
    ShowMessageBoxById(kStrHelpNotInstalled, kStrHelpNotFoundCaption, MB_OK, MB_ICONEXCLAMATION,
                       1);
    SetHelpContext(kept);
    return;
  }
  // This comes before the context is applied, so a context of 128 is still looked up as 128, while
  // a passed id of 128 means the contents.
  if (help_id == kTerminalFrameHelpId || help_id == kFileTransferFrameHelpId) help_id = 0;
  if (kept != 0) help_id = kept;
  // A viewer that cannot load the book leads to the browser without a question. When the viewer
  // loads but shows nothing, the user's No ends the request here.
  if (IsHtmlHelpAvailable() && LaunchHtmlHelp(help_id, book) != kHelpUseBrowser) {
    SetHelpContext(kept);
    return;
  }
  ShowHtmlTopic(help_id, dir);
  // Each way out stores the saved context again, so a change made while help was being shown does
  // not outlast the request.
  SetHelpContext(kept);
}

void OpenUrl(const std::string& address) { Backend().OpenInBrowser(address); }
