// Ids of the texts of the agent's passphrase dialogs, the question before a
// private-key operation and the key properties dialog (strings_dlg.txt), so
// that no dialog carries a literal text.
#pragma once

enum : unsigned int {
  // Messages and log lines of the key properties.
  kStrApplyButton = 242,
  kStrCannotSaveKey = 243,
  kStrPropertiesChanged = 244,
  // The dialog framework's word for a number field that holds no number.
  kStrEnterPositiveInteger = 61719,

  // The unlock prompt.
  kStrUnlockIntro = 43100,
  kStrUnlockReasonIntro = 43101,
  kStrPassphraseLabel = 43102,
  // The new and the changed agent passphrase.
  kStrOldPassphraseLabel = 43103,
  kStrNewPassphraseLabel = 43104,
  kStrRetypePassphraseLabel = 43105,
  kStrChangePassphraseIntro = 43106,
  // The passphrase of a key file.
  kStrKeyPassphraseIntro = 43107,
  kStrKeyCommentLabel = 43108,
  kStrKeyPassphraseLabel = 43109,
  // The question before a private-key operation.
  kStrConfirmOpIntro = 43110,
  kStrAllowButton = 43111,
  kStrDenyButton = 43112,
  kStrConfirmCommentLabel = 43113,
  kStrConfirmNameLabel = 43114,
  kStrConfirmOperationLabel = 43115,
  kStrConfirmSourceLabel = 43116,
  // The key properties.
  kStrPropTypeLabel = 43120,
  kStrPropNameLabel = 43121,
  kStrPropCommentLabel = 43122,
  kStrPropSsh1Check = 43123,
  kStrPropExpiryCheck = 43124,
  kStrPropSecondsLabel = 43125,
  kStrPropFingerprints = 43126,
  kStrPropSha1Label = 43127,
  kStrPropMd5Label = 43128,
};
