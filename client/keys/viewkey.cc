// The key viewer's model: the shown text and the clipboard text.
#include "client/keys/viewkey.h"

#include <errno.h>

#include <cstdio>
#include <memory>

#include "client/keys/keyfilecopy.h"
#include "client/keys/keyui.h"
#include "client/res/resstrings.h"
#include "client/settings/sshkeyfile.h"
#include "client/settings/sshuser.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/crypto/sshkeyblob.h"
#include "qsh32/crypto/sshpkblob.h"

namespace {

// Supplies the key viewer with its two texts: the file as displayed, and the form of the key that
// goes to the clipboard. Reading for display takes the bytes of whatever file is given, while
// copying reads the file again as a key and accepts only an SSH2 public one. The plan made by
// PlanViewKeyCopy holds its own copies of name, comment and blob, so ViewKeyClipboardText works
// from it without touching the file.
constexpr unsigned int kStrOpenForReadingFailed = 33255;
constexpr unsigned int kStrFileOpenErrorCaption = 33258;

struct UserFree {
  void operator()(SshUserRec* user) const { ssh_user_free(user, false); }
};

void ShowOpenFailure(const std::string& path, int err, KeyUi& ui) {
  KeyBox box;
  box.text = FormatResString(kStrOpenForReadingFailed, {path, FileExceptionCause(err)});
  box.caption_id = kStrFileOpenErrorCaption;
  box.icon = MB_ICONEXCLAMATION;
  ui.Box(box);
}

}  // namespace

ViewKeyFile ReadViewKeyFile(const std::string& path, KeyUi& ui) {
  ViewKeyFile file;
  std::unique_ptr<FILE, int (*)(FILE*)> in(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!in) {
    ShowOpenFailure(path, errno, ui);
    return file;
  }
  char chunk[4096];
  // A return of 0 means either end of file or an error, which is why ferror is asked after the
  // loop.
  for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, in.get())) > 0;) {
    file.lf_text.append(chunk, got);
    for (size_t i = 0; i < got; ++i) {
      // Looks at each LF alone, so chunk borders do not matter: "a\nb" becomes "a\r\nb", and
      // "a\r\nb" becomes "a\r\r\nb".
      if (chunk[i] == '\n') file.crlf_text.push_back('\r');
      file.crlf_text.push_back(chunk[i]);
    }
  }
  // A folder opens but does not read.
  if (std::ferror(in.get())) {
    ShowOpenFailure(path, errno, ui);
    // Returns a fresh object so that bytes read before the error are not shown.
    return ViewKeyFile();
  }
  file.opened = true;
  return file;
}

ViewKeyCopy PlanViewKeyCopy(const std::string& path) {
  ViewKeyCopy copy;
  std::unique_ptr<SshUserRec, UserFree> user(ssh_user_initialize(nullptr, false));
  char* comment = nullptr;
  unsigned char* blob = nullptr;
  size_t blob_len = 0;
  SshKeyBlobMagic kind =
      ssh_key_blob_read(user.get(), path.c_str(), 1, &comment, &blob, &blob_len, 0);
  if (kind == SSH_KEY_MAGIC_PUBLIC && blob) {
    const char* name = ssh_user_name(user.get());
    copy.subject = name ? name : "";
    copy.comment = comment ? comment : "";
    // Copied out before the library's buffer is wiped and freed below.
    copy.blob.assign(blob, blob + blob_len);
    char* type = ssh_pubkeyblob_type(blob, blob_len);
    bool rsa = type && std::string(type) == "ssh-rsa";
    ssh_xfree(type);
    copy.kind = rsa ? ViewKeyCopyKind::kAskProtocol : ViewKeyCopyKind::kSsh2;
  }
  // Any other kind may be a private key.
  if (blob) ssh_memzero(blob, blob_len);
  ssh_xfree(blob);
  ssh_xfree(comment);
  return copy;
}

std::string ViewKeyClipboardText(const ViewKeyCopy& copy, int protocol) {
  if (copy.kind == ViewKeyCopyKind::kNothing) return std::string();
  std::string text;
  // Any value other than 1 gives the SSH2 form. A failed conversion leaves the text empty, which
  // the viewer reports as a clipboard failure.
  if (protocol == 1) {
    char* line =
        ssh_decode_pubkeyblob_ssh1_style(copy.blob.data(), copy.blob.size(), copy.comment.c_str());
    if (line) text = line;
    ssh_xfree(line);
    return text;
  }
  unsigned char* out = nullptr;
  size_t out_len = 0;
  if (ssh2_key_blob_encode(SSH_KEY_MAGIC_PUBLIC, copy.subject.c_str(), copy.comment.c_str(),
                           copy.blob.data(), copy.blob.size(), &out, &out_len) &&
      out) {
    text.assign(reinterpret_cast<char*>(out), out_len);
  }
  ssh_xfree(out);
  return text;
}
