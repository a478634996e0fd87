// The one path helper of every layer: splitting, joining and tidying paths,
// with "/" as the only separator.  Everything here works on the text alone.
#pragma once

#include <string>

// Splits path at its last "/" into the folder before it ("/" when that is
// empty) and the name after it; either output may be null.  Returns 1, or 0
// with the outputs untouched when the path holds no "/".
int SplitPath(const std::string& path, std::string* folder, std::string* name);

// The folder part of path: what lies before its last "/", "/" when that is
// the first character, and "." when path holds no "/".
std::string DirName(const std::string& path);
// The name part of path: what follows its last "/" ("" after a trailing
// "/"), or the whole path when it holds none.
std::string BaseName(const std::string& path);
// The file-name part of a local or remote path, as the settings files and
// the file-transfer window ask for it: BaseName's answer ("" for an empty
// path or one ending in "/").  Both kinds split at "/" only: a "\\" is an
// ordinary character of a name here.
std::string GetFileNamePart(const std::string& path);
// Where the name part of path begins: just past its last "/", or 0.
size_t BaseNameOffset(const std::string& path);
// The folder part as DirName gives it, but "" when path holds no "/":
// for callers to whom a bare name has no folder at all.
std::string DirNameOrEmpty(const std::string& path);
// The name part of a path that may have been written on the original
// platform, where "\\" separates as well as "/": what follows the last of
// either, or the whole path when it holds neither.
std::string BaseNameAnySeparator(const std::string& path);

// The trailing "/" of path, or null when path (or null) does not end in one.
const char* FindTrailingSeparator(const char* path);

// path without one trailing "/"; "/" stays "/" and null gives "".
std::string StripTrailingSeparator(const char* path);
inline std::string StripTrailingSeparator(const std::string& path) {
  return StripTrailingSeparator(path.c_str());
}

// folder + "/" + name without a doubled separator; name alone when folder is
// empty.
std::string JoinPath(const std::string& folder, const std::string& name);

// The path with "." and empty components dropped and each ".." taking away
// the component before it, worked out on the text alone.  An absolute path
// never climbs above "/"; a relative one keeps its leading ".." components;
// an empty result is "." (or "/").
std::string NormalizePath(const std::string& path);

// True when path lies strictly below folder: after normalising both, path
// begins with folder followed by a separator.  A path equal to the folder,
// or one whose name merely begins with the folder's name, is not below it.
bool IsPathBelow(const std::string& path, const std::string& folder);
