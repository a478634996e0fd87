// The public-key upload that the external-key layer runs for a token key:
// the upload check and the Upload Public Key dialog, installed into the
// layer (which lives below this folder).
#pragma once

// Registers the upload check and dialog with the external-key layer.
void InstallExternalKeyUpload();
