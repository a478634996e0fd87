// Key blob envelopes: the text or file form around a key blob, and its
// kind.
//
// SSH2 kinds are RFC 4716 armour:
//   ---- BEGIN SSH2 PUBLIC KEY ----          (kind 0x73736801)
//   ---- BEGIN SSH2 PRIVATE KEY ----         (kind 0x73736802)
//   ---- BEGIN SSH2 ENCRYPTED PRIVATE KEY ---- (kind 0x73736803)
// with a "Subject:" header (when there is one) and then always a quoted
// "Comment:" header as the last header (each header on one line, however
// long: some readers take a continuation line for the body), the Base64
// body in lines of 70 characters, and the matching
// END line; every line ends with LF.  Public bodies are SSH public key
// blobs, private bodies PKCS #8 DER (sshpkexport.h).
//
// SSH1 kinds: the SSH-1 private key file itself (0x73733102 with cipher
// none, 0x73733103 encrypted) and the public key line "bits e n comment"
// (0x73733101); the blob of these kinds is the file's bytes, or the line.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

typedef uint32_t SshKeyBlobMagic;

#define SSH_KEY_MAGIC_FAIL 0u
#define SSH_KEY_MAGIC_PUBLIC 0x73736801u
#define SSH_KEY_MAGIC_PRIVATE 0x73736802u
#define SSH_KEY_MAGIC_PRIVATE_ENCRYPTED 0x73736803u
#define SSH_KEY_MAGIC_SSH1_PUBLIC 0x73733101u
#define SSH_KEY_MAGIC_SSH1_PRIVATE 0x73733102u
#define SSH_KEY_MAGIC_SSH1_PRIVATE_ENCRYPTED 0x73733103u

// Decodes an envelope and returns its kind, or SSH_KEY_MAGIC_FAIL.  With
// convert nonzero an OpenSSH one-line public key ("ssh-rsa AAAA...
// comment") is also accepted and given as an SSH2 public key.  On success
// the outputs that are not NULL get heap copies: the subject and the
// comment ("" when the envelope has none) and the blob (wipe a private
// blob before freeing it).  On failure they are set to NULL.
SshKeyBlobMagic ssh2_key_blob_decode(const unsigned char* data, size_t len, int convert,
                                     char** subject, char** comment, unsigned char** blob,
                                     size_t* blob_len);

// Encodes an envelope of the kind (subject and comment may be NULL).  The
// header texts lose line breaks, other control characters, double quotes
// and backslashes, and are cut at 1024 bytes.  *out is a NUL-terminated
// heap copy.  false for an unknown kind or a blob that does not suit it.
bool ssh2_key_blob_encode(SshKeyBlobMagic magic, const char* subject, const char* comment,
                          const unsigned char* blob, size_t blob_len, unsigned char** out,
                          size_t* out_len);
