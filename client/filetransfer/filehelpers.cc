// The shared helpers of the file-transfer panes.
#include "client/filetransfer/filehelpers.h"

#include <stdio.h>

std::string FormatNumberThousands(uint64_t count) {
  char text[64];
  if (count < 1000) {
    snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(count));
  } else if (count < 1000000) {
    snprintf(text, sizeof text, "%llu,%03llu", static_cast<unsigned long long>(count / 1000),
             static_cast<unsigned long long>(count % 1000));
  } else {
    snprintf(text, sizeof text, "%llu,%03llu,%03llu",
             static_cast<unsigned long long>(count / 1000000),
             static_cast<unsigned long long>(count / 1000 % 1000),
             static_cast<unsigned long long>(count % 1000));
  }
  return text;
}

std::string FormatByteSize(uint64_t size) {
  char text[64];
  double value = static_cast<double>(size);
  if (size == 0) return "0 Bytes";
  if (size < 1000) {
    snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(size));
  } else if (size < 1000000) {
    snprintf(text, sizeof text, "%.1f KB", value / 1000.0);
  } else {
    snprintf(text, sizeof text, "%.1f MB", value / 1000000.0);
  }
  return text;
}

bool IsLocalDirectory(const std::string&) { return false; }
bool GetFileModifiedTime(const std::string&, struct timespec*) { return false; }
int ShellCopyIntoFolder(wxWindow*, const std::string&, const std::string&) { return 0; }
int ShellDeleteFile(wxWindow*, const std::string&) { return 0; }
bool ShowShellProperties(wxWindow*, const std::string&) { return false; }
bool CreateSystemImageLists() { return false; }
wxImageList* GetLargeSystemImageList() { return nullptr; }
wxImageList* GetSmallSystemImageList() { return nullptr; }
void FreeSystemImageLists() {}
int GetFolderIconIndex() { return kFileImageFolder; }
int GetFileIconIndex(const std::string&) { return kFileImagePlainFile; }
std::string GetFileTypeName(const std::string&) { return ""; }
std::string FileNameExtension(const std::string&) { return ""; }
