// The user's own private keys: the key pairs in UserKeys and the private
// keys of user certificates in UserCertificates, the check whether any of
// them is still in the old (pre-PKCS #8) body form, and their conversion,
// remembered as the flag "Settings"/"KeysConvertedPKCS8" of the library's
// registry profile store.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "client/settings/sshuser.h"
#include "qsh32/crypto/sshpk.h"

// One identity: a private key file and whether it belongs to a user
// certificate (1) or a key pair (0).  Lists end with an entry whose path
// is NULL.
typedef struct {
  char* path;
  int certificate;
} SshUserIdentityStruct, *SshUserIdentity;

// Room of an identity list; at most SSH_USER_MAX_IDENTITIES - 1 are filled.
#define SSH_USER_MAX_IDENTITIES 1024

// The files without "." in the user's UserKeys (flag 0) and then
// UserCertificates (flag 1) folders, each folder in name order; NULL when
// the user's SSH directory can neither be found nor created.  host and
// config are not used (no caller names an identification file).
SshUserIdentity ssh_user_list_identities(SshUser user, const char* host, void* config);
void ssh_user_free_identities(SshUserIdentity list);

// The "IdKey" variables of the public keys in userdir/UserKeys: one pair
// per file of at least 5 characters ending in ".pub" (any case), the value
// "UserKeys/" and the name without ".pub".  Returns the count with heap
// arrays (free with ssh_user_free_userkeys), or -1 when the folder cannot
// be opened.
int ssh_user_list_userkeys(const char* userdir, char*** variables, char*** values);
void ssh_user_free_userkeys(int count, char** variables, char** values);

// 1 when the key file must be converted (also when it cannot be read or
// holds no private key), 0 when its body is PKCS #8 already.
int ssh_user_key_needs_pkcs8(SshUser user, const char* path);

// The file's private key under the passphrase (NULL: the empty one), with
// its comment in *comment (may be NULL; ssh_xfree).  NULL on failure.
SshPrivateKey ssh_user_key_import(SshUser user, const char* path, const char* passphrase,
                                  char** comment);

// What ssh_user_key_import_ask returns when the user skipped or deleted
// the key.
#define SSH_USER_KEY_SKIPPED ((SshPrivateKey)(intptr_t)-1)

// Answers of the key passphrase prompt.
#define SSH_ASK_KEY_PASSPHRASE_OK 1
#define SSH_ASK_KEY_PASSPHRASE_CANCEL 0
#define SSH_ASK_KEY_PASSPHRASE_SKIP (-1)
#define SSH_ASK_KEY_PASSPHRASE_DELETE (-2)

// The key passphrase prompt: shows the key's path and comment and fills
// passphrase (at most size - 1 bytes, NUL-terminated) for an OK answer.
// Returns one of the answers above.
typedef int (*SshAskKeyPassphraseProc)(const char* path, const char* comment, char* passphrase,
                                       size_t size, void* context);
// Installs the prompt (NULL: every question is answered with cancel).
void ssh_user_keys_set_passphrase_prompt(SshAskKeyPassphraseProc prompt, void* context);

// The file's key, first without a passphrase and then with what the prompt
// gives, asking again while the passphrase is wrong.  *passphrase gets the
// passphrase that opened the key (heap, wipe before freeing; NULL when none
// was asked), *comment the key's comment.  SSH_USER_KEY_SKIPPED when the
// user skipped the key, or deleted it (the key file and its ".pub" file are
// removed); NULL when the user cancelled.
SshPrivateKey ssh_user_key_import_ask(SshUser user, const char* path, char** passphrase,
                                      char** comment);

// true when nothing needs converting: the registry flag is set, the
// current user has no SSH directory (the flag is then set), or no listed
// key needs converting.
bool ssh_user_keys_need_pkcs8(void);
// Converts every listed key that needs it, in place, asking for
// passphrases.  true only when every such key was converted and written; a
// key whose new file cannot be written is left as it was.  host is not
// used.
bool ssh_user_keys_convert_pkcs8(SshUser user, const char* host);
// Sets the registry flag.
void ssh_user_keys_mark_converted(void);

// Answers of the start-up conversion prompt.
#define SSH_CONVERT_KEYS_YES 1       // "&Yes"
#define SSH_CONVERT_KEYS_NEVER 2     // "No, &Don't ask again", and closing the prompt
#define SSH_CONVERT_KEYS_LATER 1280  // "No, &Later"

// What the start-up offer did.
typedef enum {
  SSH_CONVERT_OFFER_NOT_ASKED = 0,  // FIPS mode, or nothing to convert
  SSH_CONVERT_OFFER_CONVERTED,      // converted and marked; the done message was shown
  SSH_CONVERT_OFFER_FAILED,         // a key was not converted; asked again next time
  SSH_CONVERT_OFFER_POSTPONED,      // "Later": asked again next time
  SSH_CONVERT_OFFER_DECLINED        // marked converted without converting
} SshConvertOfferResult;

// The prompt (returns one of the answers above) and the "All keys were
// converted." message.
typedef int (*SshConvertKeysPromptProc)(void* context);
typedef void (*SshConvertKeysDoneProc)(void* context);

// The start-up offer: unless fips_mode is on or nothing needs converting,
// asks, and converts the current user's keys on "&Yes" (passphrases
// through the key passphrase prompt).
SshConvertOfferResult ssh_user_keys_offer_conversion(bool fips_mode,
                                                     SshConvertKeysPromptProc ask,
                                                     SshConvertKeysDoneProc done,
                                                     void* context);
