// The certificate files of the user's directory as the certificates page
// shows and changes them: the records of both lists (the user's own
// certificates with their keys in UserCertificates, the trusted CA
// certificates in CACertificates), importing X.509, PKCS #7 and PKCS #12
// files, and deleting.  No windows here: boxes and prompts go through the
// CertImportUi the caller hands in.
//
// A user certificate "x.crt" (or "x.cer") has its private key in "x"
// beside it: the certificate's path less its last four characters.  A base
// name "x" is free in a folder when neither "x" nor "x.crt" exists there.
#pragma once

#include <string>
#include <vector>

#include "client/keys/keyui.h"
#include "qsh32/crypto/sshx509.h"

// One listed certificate file.
struct CertificateRecord {
  std::string path;
  std::string issued_to;
  std::string issued_by;
  std::string expiration;
};

// The two lists: the user's certificates ("Personal") and the trusted CAs.
enum CertificateListKind : int { kPersonalCertificates = 0, kTrustedCaCertificates = 1 };

// The name shown for a distinguished name: the value of its "cn=" (any
// case) up to the next "," or the end, its own case kept; without one the
// value after the last "ou=", else after the first "o=", else after the
// first "c="; "" without any of them.
std::string CertificateDisplayName(const std::string& dn);

// The Expiration Date column: the time in local time as the locale writes
// a date ("%x") for years up to 2038, "After year 2038" from 2039 on.
std::string CertificateExpirationText(const SshX509Time& not_after);

// Reads and decodes a certificate file: Base64 (with or without an
// armour) first, then the bytes as they are.  The certificate is the
// caller's (ssh_x509_cert_free); NULL when the file decodes neither way.
SshX509Certificate ReadCertificateFile(const std::string& path);

// The record of one file; false for a file that does not decode.
bool ReadCertificateRecord(const std::string& path, CertificateRecord* record);

// The records of a list's folder (".cer" and ".crt" files as the folder
// listing gives them); files that do not decode are left out.
std::vector<CertificateRecord> ListCertificateRecords(CertificateListKind kind);

// A CA certificate: the CA flag of its basic constraints, or, without
// that extension, a certificate whose subject equals its issuer.
bool IsCaCertificate(SshX509Certificate cert);

// The first of "folder/title", "folder/title_1", "folder/title_2" ... for
// which neither that file nor that file + ".crt" exists.
std::string FreeCertificateBase(const std::string& folder, const std::string& title);
// The first of "folder/title.ext", "folder/title_1.ext" ... that does
// not exist.
std::string FreeCertificateName(const std::string& folder, const std::string& title,
                                const std::string& ext);

// Deletes a listed certificate's file and, with `with_key`, its private
// key (the path less its last four characters).  True when the
// certificate file is gone.
bool DeleteCertificateFiles(const std::string& path, bool with_key);

// A two-field prompt: title, text, the labels, both fields masked or not,
// OK only while both are equal; the typed values come back in `values`.
struct TwoFieldPrompt {
  std::string title;
  std::string message;
  std::string labels[2];
  bool masked = false;
  bool match_required = false;
  std::string values[2];
};

// What an import asks and tells the user.
class CertImportUi : public KeyUi {
 public:
  // The password dialog with `title`: false on Cancel.
  virtual bool AskPassword(const std::string& title, std::string* password) = 0;
  // The two-field prompt: false on Cancel.
  virtual bool AskTwoFields(TwoFieldPrompt* prompt) = 0;
};

// Where imported files go.
struct CertificateFolders {
  std::string user;  // UserCertificates
  std::string ca;    // CACertificates
};
// The user's two folders.
CertificateFolders UserCertificateFolders();

// The certificates page's import of one file, chosen by its extension
// (lower case): "pfx" and "p12" PKCS #12, "spc" and "p7b" PKCS #7, anything
// else one X.509 certificate.  Every outcome is reported through `ui`.
void ImportCertificatesFile(const std::string& path, const CertificateFolders& to,
                            CertImportUi& ui);

// The three roads, each reporting its outcome.  True when something was
// written.
bool ImportCertificateFile(const std::string& path, const CertificateFolders& to, CertImportUi& ui);
bool ImportPkcs7File(const std::string& path, const CertificateFolders& to, CertImportUi& ui);
bool ImportPkcs12File(const std::string& path, const CertificateFolders& to, CertImportUi& ui);

// The older user certificates page's PKCS #12 import: after the integrity
// check the user names the key base and the CA base (Cancel ends it);
// keys go to "user/base", "user/base_2" ..., user certificates beside them
// as "base.crt", "base_2.crt" ..., CA certificates to "ca/cabase.crt",
// "ca/cabase_2.crt" ...; every bag of every safe is read; no summary.
// True when something was written.
bool ImportPkcs12Named(const std::string& path, const CertificateFolders& to, CertImportUi& ui);
