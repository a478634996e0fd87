// Reading and writing the user's key files (key pairs, host keys, imported
// and exported keys): which envelope kind, cipher and file mode each file
// gets, and the result codes the callers rely on.  Files are replaced
// atomically with their mode set explicitly (0644 public, 0600 private);
// buffers that held key material are wiped before they are freed.
#pragma once

#include <stddef.h>
#include <sys/types.h>

#include "client/settings/sshuser.h"
#include "qsh32/crypto/sshkeyblob.h"
#include "qsh32/crypto/sshpk.h"

// Largest key file read (a larger one is refused, not allocated).
#define SSH_KEY_FILE_MAX_SIZE ((size_t)1024 * 1024)

// The trailing flags argument of these calls is accepted and not used.

// The whole file in *data (heap, NUL after the bytes).  0, or 1 when it is
// missing, not a regular file, larger than SSH_KEY_FILE_MAX_SIZE, or
// cannot be read whole.
int ssh_key_file_read(SshUser user, const char* path, unsigned char** data, size_t* len,
                      int flags);
// The Base64 body between the file's header lines, decoded.  0 or 1.
int ssh_key_file_read_base64(SshUser user, const char* path, unsigned char** data, size_t* len,
                             int flags);
// Replaces the file with the bytes and gives it exactly mode.  0 or 1.
int ssh_key_file_write(SshUser user, const char* path, mode_t mode, const unsigned char* data,
                       size_t len, int flags);

// Reads the file's envelope: returns its kind (SSH_KEY_MAGIC_FAIL when the
// file cannot be read or decoded) with the comment (may be NULL) and blob.
// convert is the envelope decoder's flag (OpenSSH one-line public keys
// accepted).  For SSH1 private keys the comment is the path.
SshKeyBlobMagic ssh_key_blob_read(SshUser user, const char* path, int convert, char** comment,
                                  unsigned char** blob, size_t* blob_len, int flags);
// Writes an envelope of the kind with the user's name as subject.  0, or 1
// when it cannot be encoded (no file is written then) or written.
int ssh_key_blob_write(SshUser user, const char* path, mode_t mode, SshKeyBlobMagic magic,
                       const char* comment, const unsigned char* blob, size_t blob_len,
                       int flags);

// The public key as an SSH2 public key file, mode 0644.  0 or 1.
int ssh_pubkey_write(SshUser user, const char* path, const char* comment, SshPublicKey key,
                     int flags);
// The private key exported with "3des-cbc" under the passphrase (also an
// empty one) as an encrypted SSH2 private key file, mode 0600.  0; the
// crypto status when the export fails; 1 when the file cannot be written.
int ssh_privkey_write(SshUser user, const char* path, const char* passphrase,
                      const char* comment, SshPrivateKey key, int flags);
// 0 with *key; 1 when the file cannot be read or holds no envelope; 2 when
// it holds no private key, the passphrase is wrong or the key does not
// decode (*key NULL).  For SSH2 files the comment comes from the envelope
// even when the key does not decode.
int ssh_privkey_read(SshUser user, const char* path, const char* passphrase, char** comment,
                     SshPrivateKey* key);

// An SSH2 or SSH1 public key file's key (NULL on failure) and comment.
SshPublicKey ssh_pubkey_read(SshUser user, const char* path, char** comment, int flags);
// "comment sha1-hex" of a blob ("???" for no comment); the comment alone
// when the digest cannot be made.  Heap text.
char* ssh_key_fingerprint_string(const char* comment, const unsigned char* blob, size_t len);
