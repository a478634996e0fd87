// Ids of the dialogs' own texts in the string table (captions, labels,
// buttons and default messages of the dialogs laid out in code), so that
// no dialog carries an English literal.  The texts are in strings_authdialogs.txt,
// strings_connect.txt and strings_importdlg.txt.
#pragma once

enum : unsigned int {
  // Buttons the dialogs share.
  kStrDlgOk = 33400,
  kStrDlgCancel = 33401,

  // The authentication prompts.
  kStrPasswordCaption = 33402,  // also the password method's default title
  kStrPasswordLabel = 33403,
  kStrChangePasswordCaption = 33404,
  kStrOldPasswordLabel = 33405,
  kStrNewPasswordLabel = 33406,
  kStrRetypePasswordLabel = 33407,
  kStrPassphraseLabel = 33408,
  kStrKeyCommentEditLabel = 33409,
  kStrPassphraseMessage = 33410,
  kStrSkipKeyButton = 33411,
  kStrDeleteKeyButton = 33412,
  kStrChangePassphraseCaption = 33413,
  kStrOldPassphraseLabel = 33414,
  kStrNewPassphraseLabel = 33415,
  kStrRetypePassphraseLabel = 33416,
  kStrKeyCommentLabel = 33417,
  kStrPrivateKeyFileLabel = 33418,
  kStrEnterPinCaption = 33419,
  kStrProviderLabel = 33420,
  kStrTwoFieldsCaption = 33421,
  kStrKbdCaption = 33422,
  kStrKbdInstruction = 33423,
  kStrPamCaption = 33424,
  kStrPamQuestionLabel = 33425,
  kStrBannerCaption = 33426,
  kStrBannerOk = 33427,
  kStrPasscodeCaption = 33428,
  kStrPasscodeWait = 33429,
  kStrPasscodeLabel = 33430,
  kStrNewPinCaption = 33431,
  kStrNewPinLabel = 33432,
  kStrConfirmPinLabel = 33433,
  // The password change dialog's message when the server gives none.
  kStrPasswordExpiredMessage = 33434,
  kStrPasswordMismatch = 33435,

  // The Connect dialog (its caption is string 242).
  kStrConnectHostLabel = 33440,
  kStrConnectUserLabel = 33441,
  kStrConnectPortLabel = 33442,
  kStrConnectMethodsLabel = 33443,
  kStrConnectButton = 33444,

  // The dialog that imports profiles of the earlier file-transfer client.
  kStrImportProfilesCaption = 246,
  kStrImportFromClientButton = 33450,
  kStrSelectAllButton = 33451,
  kStrImportButton = 33452,
  kStrImportCancelButton = 33453,
  kStrImportProfilesFilter = 33454,
};
