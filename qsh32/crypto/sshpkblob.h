// SSH wire forms of keys and signatures: public key blobs ("ssh-rsa":
// string name, mpint e, mpint n; "ssh-dss": string name, mpint p, q, g,
// y; or a DER certificate for the x509v3 names), signature blobs (string
// name, string raw signature) and the SSH-1 one-line public key text.
#pragma once

#include <stdbool.h>
#include <stddef.h>

#include "qsh32/crypto/sshpk.h"

// The algorithm name of a blob that decodes completely: "ssh-rsa",
// "ssh-dss", "x509v3-sign-rsa" or "x509v3-sign-dss" (heap text), or NULL.
char* ssh_pubkeyblob_type(const unsigned char* blob, size_t len);

// The ssh-rsa or ssh-dss blob of a key in *blob (heap); returns its
// length, 0 on failure (*blob NULL).
size_t ssh_encode_pubkeyblob(SshPublicKey key, unsigned char** blob);

// The same blob under the name the key callers use: SSH_CRYPTO_OK with
// *blob (heap, ssh_xfree) and *len, or SSH_CRYPTO_OPERATION_FAILED with
// *blob NULL and *len 0.
SshCryptoStatus ssh_public_key_export(SshPublicKey key, unsigned char** blob, size_t* len);

// The key of any of the four blob kinds, or NULL.
SshPublicKey ssh_decode_pubkeyblob(const unsigned char* blob, size_t len);

// An SSH2 signature blob: string signature name, string raw signature.
// The name is the key's algorithm name ("ssh-rsa", "ssh-dss",
// "x509v3-sign-rsa", "x509v3-sign-dss"), which signs with the key's
// selected scheme, or for an RSA key "rsa-sha2-256" or "rsa-sha2-512"
// (RFC 8332), which hash with SHA-256 or SHA-512 whatever the selection;
// ssh-dss signatures are the 40 bytes of r and s.
SshCryptoStatus ssh_ssh2_signature_create(SshPrivateKey key, const char* algorithm,
                                          const unsigned char* data, size_t len,
                                          unsigned char** sig_blob, size_t* sig_blob_len);
// Checks a signature blob made with the key of the algorithm named.  A
// certificate key also accepts the plain name ("ssh-rsa" for
// "x509v3-sign-rsa").
bool ssh_ssh2_signature_verify(SshPublicKey key, const char* algorithm,
                               const unsigned char* sig_blob, size_t sig_blob_len,
                               const unsigned char* data, size_t len);

// The SSH-1 public key line of an ssh-rsa blob: "bits e n comment" in
// decimal (the comment and its blank left out when comment is NULL or
// empty).  Heap text, or NULL when the blob is not ssh-rsa.
char* ssh_decode_pubkeyblob_ssh1_style(const unsigned char* blob, size_t len,
                                       const char* comment);
