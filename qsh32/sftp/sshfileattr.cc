// The file attribute record shared by the SFTP client, the server and their
// callers: allocation, copies and the debug rendering.
#include "qsh32/sftp/sshfileattr.h"

#include <sys/stat.h>
#include <time.h>

#include <string>

#include "qsh32/core/sshmalloc.h"
#include "qsh32/core/sshsnprintf.h"

namespace {

// Creates, copies, frees and prints attribute records. A record owns its owner and group strings,
// so copying duplicates them and destroying frees them along with the record. Rendering builds the
// whole text in a string first and then copies it into the caller's bounded buffer. Times go
// through a helper that falls back to plain decimal seconds when the local calendar form cannot be
// made.
std::string TimeText(int64_t seconds) {
  time_t t = static_cast<time_t>(seconds);
  struct tm tm;
  char text[32];
  if (!localtime_r(&t, &tm) || strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S", &tm) == 0)
    return std::to_string(seconds);
  return text;
}

}  // namespace

extern "C" {

SshFileAttributes ssh_file_attributes_allocate(void) {
  SshFileAttributes a =
      static_cast<SshFileAttributes>(ssh_xcalloc(1, sizeof(SshFileAttributesStruct)));
  // Zeroed memory alone would leave type 0, which is none of the SSH_FILEXFER_TYPE_ values.
  a->type = SSH_FILEXFER_TYPE_UNKNOWN;
  return a;
}

SshFileAttributes ssh_file_attributes_dup(const SshFileAttributesStruct* attributes) {
  if (!attributes) return nullptr;
  SshFileAttributes a =
      static_cast<SshFileAttributes>(ssh_xmemdup(attributes, sizeof *attributes));
  // The byte copy above still points at the source's strings; without own duplicates, destroying
  // both records would free them twice.
  a->owner = attributes->owner ? ssh_xstrdup(attributes->owner) : nullptr;
  a->group = attributes->group ? ssh_xstrdup(attributes->group) : nullptr;
  return a;
}

void ssh_file_attributes_destroy(SshFileAttributes attributes) {
  if (!attributes) return;
  ssh_xfree(attributes->owner);
  ssh_xfree(attributes->group);
  ssh_xfree(attributes);
}

unsigned int ssh_file_attributes_type_from_mode(uint32_t mode) {
  // Only the type bits decide: 0100644 masks to 0100000, a regular file, while a mode holding
  // permissions alone gives unknown.
  switch (mode & S_IFMT) {
    case S_IFREG: return SSH_FILEXFER_TYPE_REGULAR;
    case S_IFDIR: return SSH_FILEXFER_TYPE_DIRECTORY;
    case S_IFLNK: return SSH_FILEXFER_TYPE_SYMLINK;
    case S_IFSOCK: return SSH_FILEXFER_TYPE_SOCKET;
    case S_IFCHR: return SSH_FILEXFER_TYPE_CHAR_DEVICE;
    case S_IFBLK: return SSH_FILEXFER_TYPE_BLOCK_DEVICE;
    case S_IFIFO: return SSH_FILEXFER_TYPE_FIFO;
    default: return SSH_FILEXFER_TYPE_UNKNOWN;
  }
}

int ssh_file_attributes_render(char* buffer, size_t size,
                               const SshFileAttributesStruct* attributes) {
  std::string text;
  auto add = [&text](const std::string& item) {
    if (!text.empty()) text += ", ";
    text += item;
  };
  if (attributes) {
    uint32_t f = attributes->flags;
    if (f & SSH_FILEXFER_ATTR_SIZE) add("size = " + std::to_string(attributes->size));
    if (f & SSH_FILEXFER_ATTR_CREATETIME)
      add("create time = " + TimeText(attributes->createtime));
    if (f & SSH_FILEXFER_ATTR_ACCESSTIME) add("access time = " + TimeText(attributes->atime));
    if (f & SSH_FILEXFER_ATTR_MODIFYTIME) add("modify time = " + TimeText(attributes->mtime));
    // Names carry no flag check and win over the numeric ids; if just one is set, the other prints
    // as empty.
    if (attributes->owner || attributes->group) {
      add(std::string("owner = ") + (attributes->owner ? attributes->owner : "") +
          ", group = " + (attributes->group ? attributes->group : ""));
    } else if (f & SSH_FILEXFER_ATTR_UIDGID) {
      add("owner = " + std::to_string(attributes->uid) +
          ", group = " + std::to_string(attributes->gid));
    }
  }
  // The text is passed as an argument, so a percent sign in a name is not read as a format.
  return ssh_snprintf(buffer, size, "%s", text.c_str());
}

}  // extern "C"
