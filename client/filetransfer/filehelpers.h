// Small helpers the panes of a file-transfer window share, none of which
// needs a display: the size and count texts, local file operations (copy
// into a folder, delete, the modified time) and the file types of names.
// The properties box and the image lists of file icons are in
// filehelpers_wx.h.
#pragma once

#include <stdint.h>
#include <time.h>

#include <string>

class wxWindow;

// Thousands separated by ',' whatever the locale, at most three groups:
// 1234 -> "1,234", 1234567890 -> "1234,567,890".
std::string FormatNumberThousands(uint64_t count);
// Decimal units, printf rounding: "0 Bytes", "999 B", "1.5 KB", "1.0 MB";
// no unit above MB (10^12 -> "1000000.0 MB").
std::string FormatByteSize(uint64_t size);

// True when the path exists and is a folder (links followed).
bool IsLocalDirectory(const std::string& path);
// The last-modified time of a local file with its nanoseconds; false (and
// *modified untouched) when it cannot be read.
bool GetFileModifiedTime(const std::string& path, struct timespec* modified);

// Copies `source` (a file, a link or a whole folder) into `folder` under
// its last path component.  Links are copied as links, never followed.  An
// existing target is never overwritten without a Yes to the question
// "...already exists..." (a folder onto a folder merges, asking per
// existing entry); No skips that entry.  A copy of a folder into itself or
// of a file onto itself is refused with EINVAL.  Gives 0 or the first
// errno met (the copy stops there).
int ShellCopyIntoFolder(wxWindow* owner, const std::string& source, const std::string& folder);
// Removes the path for good without a question: a folder with everything in
// it; links are removed, never followed.  Gives 0 or the first errno met.
int ShellDeleteFile(wxWindow* owner, const std::string& path);

// Indexes of the fixed images of both image lists (filehelpers_wx.h).
constexpr int kFileImageFolder = 0;
constexpr int kFileImageFolderOpen = 1;
constexpr int kFileImageExecutable = 2;
constexpr int kFileImagePlainFile = 3;

// The desktop's description of the name's type ("PNG image"), by its
// extension; "" when the type is unknown.
std::string GetFileTypeName(const std::string& name);
// The desktop's content type of names with this extension ("image/png");
// "" when it is unknown or a guess.
std::string ContentTypeOfExtension(const std::string& extension);
// The extension used as the cache key: the text after the last '.' of the
// last component, lower-cased; "" without one (also for ".profile").
std::string FileNameExtension(const std::string& name);
