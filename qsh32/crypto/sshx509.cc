// X.509 certificates: as SSH public keys, their contents, distinguished
// names in text form and the object identifiers the certificate code uses.
#include "qsh32/crypto/sshx509.h"

#include <ctype.h>
#include <openssl/bio.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdint.h>
#include <string.h>
#include <strings.h>
#include <time.h>

#include <algorithm>
#include <string>
#include <vector>

#include "qsh32/core/sshmalloc.h"
#include "qsh32/crypto/sshcrypto_internal.h"
#include "qsh32/crypto/sshpk_internal.h"

using namespace sshcrypto;

// Reads X.509 certificates and requests through OpenSSL and hands out their parts as SSH keys,
// plain values and heap text. ssh_x509_cert_decode or share_x509 fills a record, from which the
// getters then take names, times, extensions and the key; an empty record makes them return false.
// Names make a round trip: PrintName lets OpenSSL print them, ParseDN reads that text into an
// SshDNRec and EncodeDN writes it in one canonical form. The ssh_dn functions use the same parser
// and encoder, so a typed name and one from a certificate can be compared as text.
bool ssh_pki_decode_x509cert(const unsigned char* der, size_t len, SshPublicKey* key,
                             char** type_name) {
  // d2i_X509 takes a long, which has 32 bits on Windows; a larger length would turn negative in
  // the cast.
  if (!der || len == 0 || len > 0x7fffffff) return false;
  ensure_providers();
  const unsigned char* p = der;
  UniqueX509 cert(d2i_X509(nullptr, &p, static_cast<long>(len)));
  // d2i_X509 moves p behind what it has read, so bytes following the certificate make the blob
  // invalid.
  if (!cert || p != der + len) return false;
  EVP_PKEY* pub = X509_get_pubkey(cert.get());  // counted reference
  if (!pub) return false;
  UniquePkey owned(pub);
  const char* name;
  // The algorithm name follows from the type of the key, not from the signature on the
  // certificate. Keys of other types are refused here, although ssh_x509_cert_get_public_key does
  // not make this restriction.
  if (EVP_PKEY_is_a(pub, "RSA"))
    name = "x509v3-sign-rsa";
  else if (EVP_PKEY_is_a(pub, "DSA"))
    name = "x509v3-sign-dss";
  else
    return false;
  // Without a key pointer the call is a check only, and owned drops the reference. Otherwise
  // ownership moves into the wrapper.
  if (key) {
    *key = wrap_public_key(std::move(owned));
    if (!*key) return false;
  }
  if (type_name) *type_name = ssh_xstrdup(name);
  return true;
}

bool ssh_pki_is_x509_algorithm(const char* name) {
  return name && (strcmp(name, "x509v3-sign-rsa") == 0 || strcmp(name, "x509v3-sign-dss") == 0);
}

namespace {

struct X509ReqFree {
  void operator()(X509_REQ* p) const { X509_REQ_free(p); }
};
using UniqueX509Req = std::unique_ptr<X509_REQ, X509ReqFree>;

struct ExtensionsFree {
  void operator()(STACK_OF(X509_EXTENSION)* p) const {
    sk_X509_EXTENSION_pop_free(p, X509_EXTENSION_free);
  }
};
using UniqueExtensions = std::unique_ptr<STACK_OF(X509_EXTENSION), ExtensionsFree>;

// Declared ahead, since PrintName needs the parser and encoder that stand further down.
bool CanonicalName(const std::string& text, std::string* canonical);

// RFC 4514 text of a name, in the canonical form of ssh_dn_encode_ldap
// (UTF-8 values unescaped, so pages show them as they are, and equal names
// print alike); OpenSSL's print as it is should that not read back.
bool PrintName(const X509_NAME* name, char** text) {
  // An empty name counts as none: for a certificate that names its holder only in the alternative
  // names, the subject getter returns false.
  if (!name || X509_NAME_entry_count(name) == 0) return false;
  BIO* out = BIO_new(BIO_s_mem());
  if (!out) return false;
  bool ok = X509_NAME_print_ex(out, name, 0, XN_FLAG_RFC2253) >= 0;
  char* data = nullptr;
  long n = BIO_get_mem_data(out, &data);
  // data points into memory of the BIO, so the text is copied before BIO_free.
  std::string printed(data ? data : "", n > 0 && data ? static_cast<size_t>(n) : 0);
  BIO_free(out);
  if (!ok) return false;
  std::string canonical;
  // CanonicalName takes its input as a C string, which a NUL would cut short, so such a text is
  // not sent through it.
  if (printed.find('\0') == std::string::npos && CanonicalName(printed, &canonical))
    printed = canonical;
  if (text) *text = ssh_xstrdup(printed.c_str());
  return true;
}

}  // namespace

// Holds one form at a time. type decides what ssh_x509_cert_decode expects and survives a reset;
// the form that was read last is in cert or in request, and the other is empty.
struct SshX509CertificateRec {
  int type = 0;  // 0 certificate, 1 request
  UniqueX509 cert;
  UniqueX509Req request;

  // An extension of the certificate or request, decoded (NULL when
  // absent); *critical set when found.
  void* Extension(int nid, bool* critical) const {
    // OpenSSL returns NULL for an extension that is absent, does not decode or occurs more than
    // once, and callers see no difference. The caller owns the structure returned and has to free
    // it with the function for its type, such as GENERAL_NAMES_free.
    int crit = -1;
    void* value = nullptr;
    if (cert) {
      value = X509_get_ext_d2i(cert.get(), nid, &crit, nullptr);
    } else if (request) {
      // A request keeps its extensions inside an attribute, from which OpenSSL builds a new stack.
      // The decoded value does not refer to that stack, so it can be freed on leaving this block.
      UniqueExtensions exts(X509_REQ_get_extensions(request.get()));
      if (exts) value = X509V3_get_d2i(exts.get(), nid, &crit, nullptr);
    }
    if (value && critical) *critical = crit == 1;
    return value;
  }
};

SshX509Certificate ssh_x509_cert_allocate(int type) {
  if (type != 0 && type != 1) return nullptr;
  SshX509Certificate cert = new SshX509CertificateRec;
  cert->type = type;
  return cert;
}

void ssh_x509_cert_free(SshX509Certificate cert) { delete cert; }

SshX509Certificate sshcrypto::share_x509(X509* x509) {
  // Takes a reference of its own, which the record drops when it is freed; the caller's reference
  // stays with the caller.
  if (!x509 || X509_up_ref(x509) != 1) return nullptr;
  SshX509Certificate cert = new SshX509CertificateRec;
  cert->cert.reset(x509);
  return cert;
}

void ssh_x509_cert_reset(SshX509Certificate cert) {
  if (!cert) return;
  cert->cert.reset();
  cert->request.reset();
}

// Returns 0 for success and 1 for failure, the reverse of the bool getters. The new object is
// decoded completely before the old one is dropped, so a failure leaves the record as it was.
int ssh_x509_cert_decode(const unsigned char* der, size_t len, SshX509Certificate cert) {
  if (!cert || !der || len == 0 || len > 0x7fffffff) return 1;
  ensure_providers();
  const unsigned char* p = der;
  if (cert->type == 1) {
    UniqueX509Req decoded(d2i_X509_REQ(nullptr, &p, static_cast<long>(len)));
    // As in ssh_pki_decode_x509cert, the structure must fill the input to its last byte.
    if (!decoded || p != der + len) return 1;
    cert->cert.reset();
    cert->request = std::move(decoded);
    return 0;
  }
  UniqueX509 decoded(d2i_X509(nullptr, &p, static_cast<long>(len)));
  if (!decoded || p != der + len) return 1;
  cert->request.reset();
  cert->cert = std::move(decoded);
  return 0;
}

int ssh_x509_cert_encode(SshX509Certificate cert, unsigned char** der, size_t* len) {
  if (!cert || !der || !len) return 1;
  // A NULL pointer makes i2d allocate the buffer itself. It belongs to OpenSSL's allocator, hence
  // the copy for the caller and the OPENSSL_free below.
  unsigned char* out = nullptr;
  int n = -1;
  if (cert->cert)
    n = i2d_X509(cert->cert.get(), &out);
  else if (cert->request)
    n = i2d_X509_REQ(cert->request.get(), &out);
  // n is still -1 when the record holds neither form, so an empty record ends here as well.
  if (n <= 0) return 1;
  *der = static_cast<unsigned char*>(ssh_xmemdup(out, static_cast<size_t>(n)));
  *len = static_cast<size_t>(n);
  OPENSSL_free(out);
  return 0;
}

// name may be NULL to ask only whether there is a subject.
bool ssh_x509_cert_get_subject_name(SshX509Certificate cert, char** name) {
  if (!cert) return false;
  if (cert->cert) return PrintName(X509_get_subject_name(cert->cert.get()), name);
  if (cert->request) return PrintName(X509_REQ_get_subject_name(cert->request.get()), name);
  return false;
}

bool ssh_x509_cert_get_issuer_name(SshX509Certificate cert, char** name) {
  // A request has no issuer, so it is refused along with an empty record.
  if (!cert || !cert->cert) return false;
  return PrintName(X509_get_issuer_name(cert->cert.get()), name);
}

bool ssh_x509_cert_get_serial_number(SshX509Certificate cert, SshMPInteger serial) {
  if (!cert || !cert->cert || !serial) return false;
  const ASN1_INTEGER* number = X509_get0_serialNumber(cert->cert.get());
  if (!number) return false;
  // number belongs to the certificate and must not be freed, while the BIGNUM made from it is new
  // and owned here.
  UniqueBn bn(ASN1_INTEGER_to_BN(number, nullptr));
  if (!bn) return false;
  mp_set_bn(serial, bn.get());
  return true;
}

namespace {

bool ToTime(const ASN1_TIME* t, SshX509Time* out) {
  struct tm tm {};
  // The NULL test matters: ASN1_TIME_to_tm takes a NULL time as the current time and would report
  // success.
  if (!t || ASN1_TIME_to_tm(t, &tm) != 1) return false;
  if (out) {
    // struct tm counts years from 1900 and months from 0: tm_year 125 and tm_mon 0 become 2025 and
    // 1. The time is in GMT.
    out->year = static_cast<unsigned int>(tm.tm_year + 1900);
    out->month = static_cast<unsigned int>(tm.tm_mon + 1);
    out->day = static_cast<unsigned int>(tm.tm_mday);
    out->hour = static_cast<unsigned int>(tm.tm_hour);
    out->minute = static_cast<unsigned int>(tm.tm_min);
    out->second = static_cast<unsigned int>(tm.tm_sec);
  }
  return true;
}

}  // namespace

bool ssh_x509_cert_get_validity(SshX509Certificate cert, SshX509Time* not_before,
                                SshX509Time* not_after) {
  if (!cert || !cert->cert) return false;
  // Both times are converted before either is handed out, so the outputs are untouched when one of
  // them cannot be read.
  SshX509Time before{}, after{};
  if (!ToTime(X509_get0_notBefore(cert->cert.get()), &before) ||
      !ToTime(X509_get0_notAfter(cert->cert.get()), &after))
    return false;
  if (not_before) *not_before = before;
  if (not_after) *not_after = after;
  return true;
}

// ---- Alternative names ---------------------------------------------------------

struct SshX509NameRec {
  struct Entry {
    int kind;  // GEN_EMAIL, GEN_DNS, ... (others are kept as GEN_OTHERNAME)
    // Text for mail, DNS and URI names, the printed name for a directory name, and the raw octets
    // for an IP address (4 for IPv4, 16 for IPv6), which may contain NULs. Kinds that are not
    // decoded leave it empty.
    std::string value;
  };
  std::vector<Entry> entries;

  // Removes the first entry of the kind and gives its value away, so repeated calls walk through
  // the entries in their order until false comes back. A NULL text just drops the entry.
  bool Pop(int kind, char** text) {
    for (auto it = entries.begin(); it != entries.end(); ++it) {
      if (it->kind != kind) continue;
      if (text) *text = static_cast<char*>(ssh_xmemdup(it->value.data(), it->value.size()));
      entries.erase(it);
      return true;
    }
    return false;
  }
};

namespace {

bool AlternativeNames(SshX509Certificate cert, int nid, SshX509Name* names, bool* critical) {
  // Cleared first, so a caller may free *names after a failure too; *critical is written only on
  // success.
  if (names) *names = nullptr;
  if (!cert) return false;
  bool crit = false;
  GENERAL_NAMES* list = static_cast<GENERAL_NAMES*>(cert->Extension(nid, &crit));
  if (!list) return false;
  SshX509Name result = new SshX509NameRec;
  for (int i = 0; i < sk_GENERAL_NAME_num(list); i++) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(list, i);
    int kind = name->type;
    std::string value;
    // These three kinds share the IA5String member of the union, so one branch can read them all.
    if (kind == GEN_EMAIL || kind == GEN_DNS || kind == GEN_URI) {
      const ASN1_IA5STRING* s = name->d.ia5;
      value.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                   static_cast<size_t>(ASN1_STRING_length(s)));
      // A name with a NUL inside is not what it seems to be: left out.
      if (value.find('\0') != std::string::npos) continue;
    } else if (kind == GEN_IPADD) {
      const ASN1_OCTET_STRING* s = name->d.ip;
      value.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                   static_cast<size_t>(ASN1_STRING_length(s)));
    } else if (kind == GEN_DIRNAME) {
      char* text = nullptr;
      // An empty directory name does not print; its entry is still kept, with an empty value.
      if (PrintName(name->d.dirn, &text)) {
        value = text;
        ssh_xfree(text);
      }
    } else {
      // Keeps the entry in the list but folds the kind into one; Pop for mail or DNS passes over
      // it.
      kind = GEN_OTHERNAME;
    }
    result->entries.push_back({kind, value});
  }
  GENERAL_NAMES_free(list);
  if (critical) *critical = crit;
  // With a NULL names the call only tells whether the extension is there and critical, and the
  // list is dropped again.
  if (names)
    *names = result;
  else
    delete result;
  return true;
}

}  // namespace

void ssh_x509_name_free(SshX509Name names) { delete names; }

bool ssh_x509_cert_get_subject_alternative_names(SshX509Certificate cert, SshX509Name* names,
                                                 bool* critical) {
  return AlternativeNames(cert, NID_subject_alt_name, names, critical);
}

bool ssh_x509_cert_get_issuer_alternative_names(SshX509Certificate cert, SshX509Name* names,
                                                bool* critical) {
  return AlternativeNames(cert, NID_issuer_alt_name, names, critical);
}

bool ssh_x509_name_pop_email(SshX509Name names, char** email) {
  return names && names->Pop(GEN_EMAIL, email);
}

bool ssh_x509_name_pop_dns(SshX509Name names, char** dns) {
  return names && names->Pop(GEN_DNS, dns);
}

void ssh_x509_name_push_email(SshX509Name* names, const char* email) {
  if (!names || !email) return;
  // The first push creates the list, so a caller can start from a NULL pointer and must free the
  // result with ssh_x509_name_free. New entries go to the end and are popped after those already
  // there.
  if (!*names) *names = new SshX509NameRec;
  (*names)->entries.push_back({GEN_EMAIL, email});
}

// ---- Other extensions and the key ------------------------------------------

bool ssh_x509_cert_get_basic_constraints(SshX509Certificate cert, size_t* path_length,
                                         bool* ca, bool* critical) {
  if (!cert) return false;
  bool crit = false;
  BASIC_CONSTRAINTS* bc =
      static_cast<BASIC_CONSTRAINTS*>(cert->Extension(NID_basic_constraints, &crit));
  if (!bc) return false;
  // SIZE_MAX stands for no limit on the path. It has to differ from 0, which is a real limit: no
  // further CA below this one.
  size_t length = SIZE_MAX;
  if (bc->pathlen) {
    long v = ASN1_INTEGER_get(bc->pathlen);
    if (v >= 0) length = static_cast<size_t>(v);
  }
  if (path_length) *path_length = length;
  if (ca) *ca = bc->ca != 0;
  if (critical) *critical = crit;
  BASIC_CONSTRAINTS_free(bc);
  return true;
}

bool ssh_x509_cert_get_public_key(SshX509Certificate cert, SshPublicKey* key) {
  if (!cert || !key) return false;
  EVP_PKEY* pub = nullptr;
  if (cert->cert)
    pub = X509_get_pubkey(cert->cert.get());
  else if (cert->request)
    pub = X509_REQ_get_pubkey(cert->request.get());
  if (!pub) return false;
  // The wrapper takes over the reference in pub. *key is written only when wrapping worked.
  SshPublicKey wrapped = wrap_public_key(UniquePkey(pub));
  if (!wrapped) return false;
  *key = wrapped;
  return true;
}

bool ssh_x509_cert_get_key_usage(SshX509Certificate cert, uint32_t* usage, bool* critical) {
  if (!cert) return false;
  bool crit = false;
  ASN1_BIT_STRING* bits = static_cast<ASN1_BIT_STRING*>(cert->Extension(NID_key_usage, &crit));
  if (!bits) return false;
  uint32_t value = 0;
  // The key usage extension defines bits 0 to 8, and bit n of the extension becomes 1 << n here.
  // digitalSignature (0) together with keyEncipherment (2) gives 1 + 4 = 5. Bits that the string
  // is too short for read as 0.
  for (int bit = 0; bit <= 8; bit++)
    if (ASN1_BIT_STRING_get_bit(bits, bit)) value |= 1u << bit;
  ASN1_BIT_STRING_free(bits);
  if (usage) *usage = value;
  if (critical) *critical = crit;
  return true;
}

// ---- Distinguished names -------------------------------------------------------

struct SshDNRec {
  struct Ava {
    std::string type;   // canonical attribute name or dotted identifier
    std::string value;  // the value's bytes, escapes undone
    bool hex = false;   // value is "#..." hex text of a BER value kept as such
  };
  // The outer list has the RDNs in the order of the text; an inner list has the values joined by
  // "+". ParseDN never stores an empty inner list.
  std::vector<std::vector<Ava>> rdns;
};

namespace {

// Names people type for attributes that OpenSSL names otherwise.
struct AttributeAlias {
  const char* alias;
  int nid;
};
// Matched without regard to case and before OpenSSL's own tables are asked, so "s=" gives ST and
// "uid=" gives UID even though OpenSSL has another attribute under that spelling.
constexpr AttributeAlias kAttributeAliases[] = {
    {"E", NID_pkcs9_emailAddress},  {"EMAIL", NID_pkcs9_emailAddress},
    {"S", NID_stateOrProvinceName}, {"STREET", NID_streetAddress},
    {"GIVENNAME", NID_givenName},   {"SURNAME", NID_surname},
    {"UID", NID_userId},  // LDAP's uid, not OpenSSL's lower-case "uid"
};

bool IsKeyChar(char c) { return isalnum(static_cast<unsigned char>(c)) || c == '-'; }

// The canonical name of an attribute type: OpenSSL's short name for a
// known attribute (looked up without regard to case), the dotted form for
// an unknown identifier; "" when the text is no attribute type.
std::string CanonicalType(const std::string& type) {
  if (type.empty()) return "";
  int nid = NID_undef;
  if (isdigit(static_cast<unsigned char>(type[0]))) {
    // numericoid: number *( "." number )
    bool dot = true;
    // dot is true while a digit has to follow. "1..2" fails at the second dot, and "1.2." fails
    // after the loop because dot is still set.
    for (char c : type) {
      if (c == '.') {
        if (dot) return "";
        dot = true;
      } else if (isdigit(static_cast<unsigned char>(c))) {
        dot = false;
      } else {
        return "";
      }
    }
    if (dot) return "";
    // The 1 allows only the numeric form, so no name lookup can happen here.
    ASN1_OBJECT* obj = OBJ_txt2obj(type.c_str(), 1);
    if (!obj) return "";
    nid = OBJ_obj2nid(obj);
    std::string dotted;
    if (nid == NID_undef) {
      char buf[256];
      int n = OBJ_obj2txt(buf, sizeof buf, obj, 1);
      // OBJ_obj2txt returns the full length even if the buffer was too small. A cut text is not
      // used; dotted then stays empty and the type is refused.
      if (n > 0 && static_cast<size_t>(n) < sizeof buf) dotted = buf;
    }
    ASN1_OBJECT_free(obj);
    if (nid == NID_undef) return dotted;
  } else {
    if (!isalpha(static_cast<unsigned char>(type[0]))) return "";
    for (char c : type)
      if (!IsKeyChar(c)) return "";
    for (const AttributeAlias& a : kAttributeAliases)
      if (strcasecmp(a.alias, type.c_str()) == 0) nid = a.nid;
    if (nid == NID_undef) nid = OBJ_sn2nid(type.c_str());
    if (nid == NID_undef) nid = OBJ_ln2nid(type.c_str());
    if (nid == NID_undef) {
      // Case differs from OpenSSL's spelling: short names first.
      int last = OBJ_new_nid(0);
      // Two separate passes, so that a short name anywhere in the table wins over a long name with
      // a lower number. The exact lookups before this spare the common spellings the walk through
      // the table.
      for (int pass = 0; pass < 2 && nid == NID_undef; pass++) {
        for (int i = 1; i < last; i++) {
          const char* n = pass == 0 ? OBJ_nid2sn(i) : OBJ_nid2ln(i);
          if (n && strcasecmp(n, type.c_str()) == 0) {
            nid = i;
            break;
          }
        }
      }
    }
    if (nid == NID_undef) return "";
  }
  const char* sn = OBJ_nid2sn(nid);
  return sn ? sn : "";
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // The NUL at the end of a text gives -1 too, which lets ReadValue look at the second digit of an
  // escape without a length test.
  return -1;
}

// A "#hex" value: the BER of the value.  Character strings are taken as
// their contents (so "#0C03426F62" equals "Bob"); anything else stays hex.
bool DecodeHexValue(const std::string& hex, SshDNRec::Ava* ava) {
  // An empty value after "#" is refused, as is an odd number of digits.
  if (hex.empty() || hex.size() % 2 != 0) return false;
  std::string bytes;
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = HexDigit(hex[i]), lo = HexDigit(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes.push_back(static_cast<char>(hi * 16 + lo));
  }
  const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
  long length = 0;
  int tag = 0, cls = 0;
  // Reads tag and length and moves p to the contents. For 0C 03 42 6F 62 the tag is 12
  // (UTF8String), the length 3, and p + 3 is the end of the five bytes, so the value is "Bob".
  int r = ASN1_get_object(&p, &length, &tag, &cls, static_cast<long>(bytes.size()));
  if ((r & 0x80) ||
      p + length != reinterpret_cast<const unsigned char*>(bytes.data()) + bytes.size())
    return false;  // not one whole BER value
  // r is 0 only for a primitive value of definite length; a constructed string would have further
  // headers among its contents and stays hex.
  if (r == 0 && cls == V_ASN1_UNIVERSAL &&
      (tag == V_ASN1_UTF8STRING || tag == V_ASN1_PRINTABLESTRING || tag == V_ASN1_IA5STRING ||
       tag == V_ASN1_T61STRING || tag == V_ASN1_VISIBLESTRING || tag == V_ASN1_NUMERICSTRING)) {
    ava->value.assign(reinterpret_cast<const char*>(p), static_cast<size_t>(length));
    ava->hex = false;
    return true;
  }
  // Upper case throughout, so that the same bytes typed as "#04ab" and "#04AB" encode to the same
  // text.
  std::string upper;
  for (char c : hex) upper.push_back(static_cast<char>(toupper(static_cast<unsigned char>(c))));
  ava->value = upper;
  ava->hex = true;
  return true;
}

bool IsBlank(char c) { return c == ' '; }

// Reads one value from text[*pos] up to an unescaped ",", ";", "+" or the
// end.  Blanks around it that are not escaped are not part of it.
bool ReadValue(const char* text, size_t* pos, SshDNRec::Ava* ava) {
  // *pos is moved only on success, and then stands on a separator or on the final NUL; ParseDN
  // relies on that to choose its next step.
  size_t i = *pos;
  while (IsBlank(text[i])) i++;
  // Only an unescaped "#" in first place starts the hex form; "\#" goes through the escape branch
  // below and is text.
  if (text[i] == '#') {
    size_t start = ++i;
    while (text[i] && !IsBlank(text[i]) && !strchr(",;+", text[i])) i++;
    std::string hex(text + start, i - start);
    while (IsBlank(text[i])) i++;
    // After the blanks there must be a separator or the end: "#0C00 x" is refused, not read as
    // text.
    if (text[i] && !strchr(",;+", text[i])) return false;
    *pos = i;
    return DecodeHexValue(hex, ava);
  }
  std::string value;
  size_t keep = 0;  // length up to the last escaped or non-blank byte
  if (text[i] == '"') {
    // The quoted form of the older syntax.
    i++;
    for (;;) {
      char c = text[i];
      if (c == '\0') return false;
      if (c == '"') break;
      if (c == '\\') {
        char n = text[i + 1];
        if (n == '\0') return false;
        int hi = HexDigit(n);
        // In quotes a backslash before two hex digits gives that byte, and before anything else
        // the character itself: "\41" is A and "\," is a comma. n is not NUL here, so reading
        // text[i + 2] stays within the string.
        if (hi >= 0 && HexDigit(text[i + 2]) >= 0) {
          value.push_back(static_cast<char>(hi * 16 + HexDigit(text[i + 2])));
          i += 3;
        } else {
          value.push_back(n);
          i += 2;
        }
        continue;
      }
      value.push_back(c);
      i++;
    }
    i++;
    while (IsBlank(text[i])) i++;
    // Nothing but blanks may stand between the closing quote and the separator.
    if (text[i] && !strchr(",;+", text[i])) return false;
    ava->value = value;
    ava->hex = false;
    *pos = i;
    return true;
  }
  for (;;) {
    char c = text[i];
    if (c == '\0' || c == ',' || c == ';' || c == '+') break;
    if (c == '\\') {
      // After a trailing backslash n is the NUL. HexDigit refuses it, and the test in front of
      // strchr is needed because strchr would find the terminator; the value then fails before i
      // can pass the end.
      char n = text[i + 1];
      int hi = HexDigit(n);
      // Stricter than in quotes: a first hex digit demands a second, so "\4x" is an error.
      if (hi >= 0) {
        int lo = HexDigit(text[i + 2]);
        if (lo < 0) return false;
        value.push_back(static_cast<char>(hi * 16 + lo));
        i += 3;
      } else if (n != '\0' && strchr(" \"#+,;<>=\\", n)) {
        value.push_back(n);
        i += 2;
      } else {
        return false;
      }
      // An escaped blank counts as content, so it moves keep forward where a plain blank would
      // not.
      keep = value.size();
      continue;
    }
    if (c == '"' || c == '<' || c == '>') return false;  // must be escaped
    value.push_back(c);
    if (!IsBlank(c)) keep = value.size();
    i++;
  }
  // Cuts the plain blanks at the end. For "a", an escaped blank and a plain blank, keep is 2 while
  // value has 3 bytes, and the result is "a" with one blank.
  value.resize(keep);
  ava->value = value;
  ava->hex = false;
  *pos = i;
  return true;
}

bool ParseDN(const char* text, SshDNRec* dn) {
  size_t i = 0;
  std::vector<SshDNRec::Ava> rdn;
  for (;;) {
    while (IsBlank(text[i])) i++;
    size_t start = i;
    while (text[i] && text[i] != '=' && !IsBlank(text[i]) && !strchr(",;+", text[i])) i++;
    std::string type = CanonicalType(std::string(text + start, i - start));
    // Also the way out for empty text and for a separator at the end: "CN=a," comes back to this
    // point with no type and fails.
    if (type.empty()) return false;
    while (IsBlank(text[i])) i++;
    if (text[i] != '=') return false;
    i++;
    SshDNRec::Ava ava;
    ava.type = type;
    if (!ReadValue(text, &i, &ava)) return false;
    rdn.push_back(std::move(ava));
    char sep = text[i];
    // "+" continues the same RDN, so rdn keeps its values and the next one is added to them.
    if (sep == '+') {
      i++;
      continue;
    }
    dn->rdns.push_back(std::move(rdn));
    // The moved-from vector is in an unspecified state; clearing it makes it surely empty for the
    // next RDN.
    rdn.clear();
    if (sep == '\0') return true;
    i++;  // "," or ";"
  }
}

// RFC 4514 escaping of a value's bytes.
void AppendEscaped(const std::string& value, std::string* out) {
  static const char kHex[] = "0123456789ABCDEF";
  for (size_t i = 0; i < value.size(); i++) {
    unsigned char c = static_cast<unsigned char>(value[i]);
    // strchr matches its own terminator, so without the second test a NUL byte would count as
    // special.
    bool special = strchr("\"+,;<>\\", c) != nullptr && c != '\0';
    // A blank needs escaping only at either end, where ReadValue would drop it, and "#" only in
    // front, where it would start the hex form. Inside the value both are written as they are.
    bool edge = (i == 0 && (c == ' ' || c == '#')) || (i + 1 == value.size() && c == ' ');
    // Control bytes are written as two hex digits: a line feed becomes "\0A" and a NUL "\00", so
    // the encoded text holds no NUL. Bytes from 0x80 up pass unchanged, which leaves UTF-8
    // readable.
    if (c < 0x20 || c == 0x7f) {
      out->push_back('\\');
      out->push_back(kHex[c >> 4]);
      out->push_back(kHex[c & 15]);
    } else if (special || edge) {
      out->push_back('\\');
      out->push_back(static_cast<char>(c));
    } else {
      out->push_back(static_cast<char>(c));
    }
  }
}

std::string EncodeDN(const SshDNRec& dn) {
  std::string out;
  for (size_t r = 0; r < dn.rdns.size(); r++) {
    if (r > 0) out.push_back(',');
    // The values of one RDN form a set: printed in a fixed order.
    std::vector<std::string> avas;
    for (const SshDNRec::Ava& ava : dn.rdns[r]) {
      // The type is canonical already and is not escaped; a hex value gets back the "#" that
      // ReadValue took off.
      std::string one = ava.type + "=";
      if (ava.hex)
        one += "#" + ava.value;
      else
        AppendEscaped(ava.value, &one);
      avas.push_back(one);
    }
    // Sorted as finished text, so "OU=b+CN=a" and "CN=a+OU=b" both give "CN=a+OU=b". The order of
    // the RDNs themselves has meaning and is kept.
    std::sort(avas.begin(), avas.end());
    for (size_t a = 0; a < avas.size(); a++) {
      if (a > 0) out.push_back('+');
      out += avas[a];
    }
  }
  return out;
}

bool CanonicalName(const std::string& text, std::string* canonical) {
  SshDNRec dn;
  // ParseDN may have stored some RDNs before it fails, so it works on a local record and
  // *canonical is written only after success.
  if (!ParseDN(text.c_str(), &dn) || dn.rdns.empty()) return false;
  *canonical = EncodeDN(dn);
  return true;
}

}  // namespace

SshDN ssh_dn_allocate(void) { return new SshDNRec; }

void ssh_dn_free(SshDN dn) { delete dn; }

bool ssh_dn_decode_ldap(const char* text, SshDN dn) {
  if (!text || !dn) return false;
  ensure_providers();
  // Parsed aside and moved over at the end, so a text with an error leaves the caller's name
  // unchanged.
  SshDNRec parsed;
  if (!ParseDN(text, &parsed)) return false;
  *dn = std::move(parsed);
  return true;
}

bool ssh_dn_encode_ldap(SshDN dn, char** text) {
  // A freshly allocated name has no RDNs and gives false, not an empty text.
  if (!dn || !text || dn->rdns.empty()) return false;
  *text = ssh_xstrdup(EncodeDN(*dn).c_str());
  return true;
}

// ---- Object identifiers -----------------------------------------------------

namespace {

// Fixed pairs for the lookup below; it holds both extension identifiers and the purposes listed
// inside them, so keyUsage and serverAuth are found in the same way.
constexpr SshOidStruct kOids[] = {
    {"serverAuth", "1.3.6.1.5.5.7.3.1"},
    {"clientAuth", "1.3.6.1.5.5.7.3.2"},
    {"codeSigning", "1.3.6.1.5.5.7.3.3"},
    {"emailProtection", "1.3.6.1.5.5.7.3.4"},
    {"ipsecEndSystem", "1.3.6.1.5.5.7.3.5"},
    {"ipsecTunnel", "1.3.6.1.5.5.7.3.6"},
    {"ipsecUser", "1.3.6.1.5.5.7.3.7"},
    {"timeStamping", "1.3.6.1.5.5.7.3.8"},
    {"OCSPSigning", "1.3.6.1.5.5.7.3.9"},
    {"ikeIntermediate", "1.3.6.1.5.5.8.2.2"},
    {"anyExtendedKeyUsage", "2.5.29.37.0"},
    {"keyUsage", "2.5.29.15"},
    {"subjectAltName", "2.5.29.17"},
    {"issuerAltName", "2.5.29.18"},
    {"basicConstraints", "2.5.29.19"},
    {"extKeyUsage", "2.5.29.37"},
    {"commonName", "2.5.4.3"},
    {"countryName", "2.5.4.6"},
    {"localityName", "2.5.4.7"},
    {"stateOrProvinceName", "2.5.4.8"},
    {"organizationName", "2.5.4.10"},
    {"organizationalUnitName", "2.5.4.11"},
    {"emailAddress", "1.2.840.113549.1.9.1"},
    {"rsaEncryption", "1.2.840.113549.1.1.1"},
    {"dsa", "1.2.840.10040.4.1"},
};

}  // namespace

// The comparison is exact, case included, unlike that of attribute types in names. The result
// points into the static table: it stays valid and must not be freed. An unknown name gives NULL.
const SshOidStruct* ssh_oid_find_by_std_name(const char* std_name) {
  if (!std_name) return nullptr;
  for (const SshOidStruct& oid : kOids)
    if (strcmp(oid.std_name, std_name) == 0) return &oid;
  return nullptr;
}
