// Key files of the user: whole-file reads, envelope kinds, private key
// import and export, file modes.
#include "client/settings/sshkeyfile.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "qsh32/core/sshdebug.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/crypto/sshhash.h"
#include "qsh32/crypto/sshpkblob.h"
#include "qsh32/crypto/sshpkexport.h"
#include "qsh32/crypto/sshssh1key.h"
#include "qsh32/util/sshbase64.h"
#include "qsh32/util/sshfileio.h"
#include "qsh32/util/sshuserfile.h"

// Moves keys between disk and memory in layers: raw bytes, envelope, key object. Reading goes
// through ssh_key_file_read and ssh_key_blob_read up to ssh_privkey_read or ssh_pubkey_read, which
// choose a decoder by the envelope kind; writing runs the layers the other way and ends in
// ssh_key_file_write. Only ssh_key_file_read and ssh_key_file_write open a user-file session, so
// the layers above need no set-up. Intermediate buffers are wiped as soon as the next form exists,
// and the readers clear their output pointers before they start.
#define SSH_DEBUG_MODULE "SshKeyFile"

namespace {

// Wipes and frees a buffer that held key material.
void free_secret(unsigned char* data, size_t len) {
  // The wipe has to come before the free, after which the block may no longer be touched. len must
  // be the real byte count, since blobs are binary and may hold zero bytes.
  if (data) ssh_memzero(data, len);
  ssh_xfree(data);
}

// One user-file session for the duration of a call.
class UserFileSession {
 public:
  // The destructor pairs the init with one uninit on every way out, so a function holding a
  // session may return early. Close user files before the scope ends, as ssh_key_file_read does.
  explicit UserFileSession(SshUser user) {
    ssh_userfile_init(ssh_user_name(user), ssh_user_uid(user), ssh_user_gid(user));
  }
  ~UserFileSession() { ssh_userfile_uninit(); }
};

bool is_ssh1_private(SshKeyBlobMagic kind) {
  return kind == SSH_KEY_MAGIC_SSH1_PRIVATE || kind == SSH_KEY_MAGIC_SSH1_PRIVATE_ENCRYPTED;
}

// Takes the address of the pointer so that it can null it: a second drop does nothing, and callers
// that asked for no comment may pass their null straight on.
void drop_text(char** text) {
  if (text && *text) {
    ssh_xfree(*text);
    *text = nullptr;
  }
}

}  // namespace

int ssh_key_file_read(SshUser user, const char* path, unsigned char** data, size_t* len,
                      int flags) {
  (void)flags;
  *data = nullptr;
  *len = 0;
  UserFileSession session(user);
  struct stat st;
  if (!path || !ssh_userfile_stat(path, &st)) {
    SSH_DEBUG(2, ("file %s does not exist.", path ? path : "(null)"));
    return 1;
  }
  // The buffer below is sized from st_size, which tells how many bytes can be read only for a
  // regular file.
  if (!S_ISREG(st.st_mode)) {
    SSH_DEBUG(2, ("%s is not a regular file.", path));
    return 1;
  }
  // A planted huge file must not exhaust memory (the allocator would end
  // the program).
  if (static_cast<unsigned long long>(st.st_size) > SSH_KEY_FILE_MAX_SIZE) {
    SSH_DEBUG(2, ("file %s is too large.", path));
    return 1;
  }
  // The limit check above keeps both the cast and the + 1 from overflowing. The extra byte holds
  // the closing NUL, so even an empty file gets a block.
  size_t size = static_cast<size_t>(st.st_size);
  unsigned char* buf = static_cast<unsigned char*>(ssh_xmalloc(size + 1));
  // Non-blocking, so that a file swapped for a FIFO cannot hang us.
  SshUserFile file = ssh_userfile_open(path, O_RDONLY | O_NONBLOCK, 0);
  if (!file) {
    SSH_DEBUG(2, ("Could not open %s.", path));
    ssh_xfree(buf);
    return 1;
  }
  // An empty file skips the read and succeeds with length 0. Otherwise a short count is an error,
  // so a file cut down since the stat is not passed on as whole.
  ssize_t got = size ? ssh_userfile_read(file, buf, size) : 0;
  if (got < 0 || static_cast<size_t>(got) != size) {
    SSH_DEBUG(2, ("Error while reading %s.", path));
    // Part of a key may be in the buffer by now, hence the wipe; when the open failed nothing had
    // been read and a plain free was enough.
    free_secret(buf, size);
    ssh_userfile_close(file);
    return 1;
  }
  ssh_userfile_close(file);
  buf[size] = '\0';
  *data = buf;
  *len = size;
  return 0;
}

int ssh_key_file_read_base64(SshUser user, const char* path, unsigned char** data, size_t* len,
                             int flags) {
  *data = nullptr;
  *len = 0;
  unsigned char* text;
  size_t text_len;
  if (ssh_key_file_read(user, path, &text, &text_len, flags) != 0) return 1;
  size_t body_len = 0;
  // Each step yields a new block and the one before is wiped. A body of "QUJD" and "REVG" on two
  // lines is 10 characters with its newlines, 8 without them, and decodes to the 6 bytes "ABCDEF".
  unsigned char* body = ssh_base64_remove_headers(text, text_len, &body_len);
  free_secret(text, text_len);
  if (!body) return 1;
  size_t compact_len = 0;
  unsigned char* compact = ssh_base64_remove_whitespace(body, body_len, &compact_len);
  free_secret(body, body_len);
  size_t out_len = 0;
  unsigned char* out = ssh_base64_to_buf(compact, compact_len, &out_len);
  free_secret(compact, compact_len);
  if (!out) return 1;
  *data = out;
  *len = out_len;
  return 0;
}

int ssh_key_file_write(SshUser user, const char* path, mode_t mode, const unsigned char* data,
                       size_t len, int flags) {
  (void)flags;
  UserFileSession session(user);
  // A temporary file beside the target, flushed and renamed over it, with
  // the mode set on the open file: neither the umask nor the mode of an
  // older file decides it, and a failure leaves the older file as it was.
  if (!path || !ssh_write_file_with_mode(path, data, len, mode)) {
    SSH_DEBUG(2, ("failed to write %s.", path ? path : "(null)"));
    return 1;
  }
  return 0;
}

SshKeyBlobMagic ssh_key_blob_read(SshUser user, const char* path, int convert, char** comment,
                                  unsigned char** blob, size_t* blob_len, int flags) {
  // Cleared before the read, so a caller may drop the comment whatever kind comes back.
  if (comment) *comment = nullptr;
  *blob = nullptr;
  *blob_len = 0;
  unsigned char* data;
  size_t len;
  if (ssh_key_file_read(user, path, &data, &len, flags) != 0) return SSH_KEY_MAGIC_FAIL;
  SshKeyBlobMagic kind =
      ssh2_key_blob_decode(data, len, convert, nullptr, comment, blob, blob_len);
  free_secret(data, len);
  // path cannot be null here, because the read above would have failed.
  if (comment && is_ssh1_private(kind)) {
    drop_text(comment);
    *comment = ssh_xstrdup(path);
  }
  return kind;
}

int ssh_key_blob_write(SshUser user, const char* path, mode_t mode, SshKeyBlobMagic magic,
                       const char* comment, const unsigned char* blob, size_t blob_len,
                       int flags) {
  // An empty user name is treated like a missing one: the encoder gets null as the subject.
  const char* name = ssh_user_name(user);
  unsigned char* encoded;
  size_t encoded_len;
  if (!ssh2_key_blob_encode(magic, name && *name ? name : nullptr, comment, blob, blob_len,
                            &encoded, &encoded_len))
    return 1;
  // The result is kept so that the encoded copy is wiped whether or not the write worked.
  int result = ssh_key_file_write(user, path, mode, encoded, encoded_len, flags);
  free_secret(encoded, encoded_len);
  return result;
}

int ssh_pubkey_write(SshUser user, const char* path, const char* comment, SshPublicKey key,
                     int flags) {
  unsigned char* blob;
  // A length of 0 is the failure sign here; the blob is not looked at then.
  size_t len = ssh_encode_pubkeyblob(key, &blob);
  if (len == 0) return 1;
  int result = ssh_key_blob_write(user, path, 0644, SSH_KEY_MAGIC_PUBLIC, comment, blob, len, flags);
  free_secret(blob, len);
  return result;
}

int ssh_privkey_write(SshUser user, const char* path, const char* passphrase,
                      const char* comment, SshPrivateKey key, int flags) {
  unsigned char* blob;
  size_t len;
  // The export comes before any file work, so a failure leaves an older key file as it was. The
  // envelope is marked encrypted even for an empty passphrase, which sends ssh_privkey_read to the
  // branch that tries the caller's passphrase.
  SshCryptoStatus st =
      ssh_private_key_export_with_passphrase(key, "3des-cbc", passphrase, &blob, &len);
  if (st != SSH_CRYPTO_OK) {
    ssh_warning("ssh_privkey_write: %s.", ssh_crypto_status_message(st));
    return st;
  }
  int result = ssh_key_blob_write(user, path, 0600, SSH_KEY_MAGIC_PRIVATE_ENCRYPTED, comment,
                                  blob, len, flags);
  free_secret(blob, len);
  return result;
}

int ssh_privkey_read(SshUser user, const char* path, const char* passphrase, char** comment,
                     SshPrivateKey* key) {
  *key = nullptr;
  unsigned char* blob;
  size_t len;
  SshKeyBlobMagic kind = ssh_key_blob_read(user, path, 0, comment, &blob, &len, 0);
  if (kind == SSH_KEY_MAGIC_FAIL) return 1;
  const char* pass = passphrase ? passphrase : "";
  // Starts as a failure, so the default branch, which decodes nothing, ends in result 2.
  SshCryptoStatus st = SSH_CRYPTO_UNSUPPORTED;
  switch (kind) {
    case SSH_KEY_MAGIC_PRIVATE:
      // The caller's passphrase is ignored for an unencrypted key. A failure therefore cannot mean
      // a mistyped passphrase and is logged, while the encrypted branch reports only through the
      // result.
      st = ssh_private_key_import_with_passphrase(blob, len, "", key);
      if (st != SSH_CRYPTO_OK) ssh_warning("ssh_privkey_read: %s.", ssh_crypto_status_message(st));
      break;
    case SSH_KEY_MAGIC_PRIVATE_ENCRYPTED:
      st = ssh_private_key_import_with_passphrase(blob, len, pass, key);
      break;
    case SSH_KEY_MAGIC_SSH1_PRIVATE:
    case SSH_KEY_MAGIC_SSH1_PRIVATE_ENCRYPTED:
      // The key's own comment replaces the path put there on reading.
      drop_text(comment);
      st = ssh1_decode_privkeyblob(blob, len, kind == SSH_KEY_MAGIC_SSH1_PRIVATE ? "" : pass,
                                   comment, key);
      if (st != SSH_CRYPTO_OK) drop_text(comment);
      break;
    default:  // a public key
      drop_text(comment);
      break;
  }
  // Done before the status is looked at, so the blob is wiped on success and failure alike.
  free_secret(blob, len);
  if (st != SSH_CRYPTO_OK) {
    ssh_private_key_free(*key);
    *key = nullptr;
    return 2;
  }
  return 0;
}

SshPublicKey ssh_pubkey_read(SshUser user, const char* path, char** comment, int flags) {
  unsigned char* blob;
  size_t len;
  // convert is 1 here and 0 in ssh_privkey_read. A kind that is not public, a failed read
  // included, leaves key null and runs through the same clean-up.
  SshKeyBlobMagic kind = ssh_key_blob_read(user, path, 1, comment, &blob, &len, flags);
  SshPublicKey key = nullptr;
  if (kind == SSH_KEY_MAGIC_PUBLIC) {
    key = ssh_decode_pubkeyblob(blob, len);
  } else if (kind == SSH_KEY_MAGIC_SSH1_PUBLIC) {
    drop_text(comment);
    if (ssh1_decode_pubkeyblob(blob, len, comment, &key) != SSH_CRYPTO_OK) key = nullptr;
  }
  free_secret(blob, len);
  // A comment is handed out only together with a key.
  if (!key) drop_text(comment);
  return key;
}

char* ssh_key_fingerprint_string(const char* comment, const unsigned char* blob, size_t len) {
  std::string text = comment ? comment : "???";
  unsigned char digest[SSH_MAX_HASH_DIGEST_LENGTH];
  if (ssh_hash_of_buffer("sha1", blob, len, digest) != SSH_CRYPTO_OK)
    return ssh_xstrdup(comment ? comment : "");
  static const char kHex[] = "0123456789abcdef";
  text += ' ';
  // Each byte gives two digits, high half first: 0xa7 splits into 10 and 7 and adds "a7". The 20
  // bytes of SHA-1 make 40 digits.
  for (size_t i = 0; i < ssh_hash_digest_length("sha1"); ++i) {
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 15];
  }
  return ssh_xstrdup(text.c_str());
}
