// The parts of a raw PKIMessage read before anything in it is trusted (its
// body type and extraCerts), and PKI service discovery, which this system
// does not have.
#include <string.h>

#include <vector>

#include "qsh32/core/ssheloop.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/crypto/sshcmp.h"

namespace {

// One DER item: tag byte, and the content that follows the length.
struct Tlv {
  unsigned char tag = 0;
  const unsigned char* content = nullptr;
  size_t len = 0;
  const unsigned char* start = nullptr;  // the tag byte
  size_t total = 0;                      // tag, length and content
};

// Reads the item at *p (before end) and moves *p past it.  Only low tag
// numbers (everything in a PKIMessage's outer layers) and definite lengths
// of up to four octets are DER here.
bool ReadTlv(const unsigned char** p, const unsigned char* end, Tlv* out) {
  const unsigned char* at = *p;
  if (end - at < 2) return false;
  Tlv t;
  t.start = at;
  t.tag = *at++;
  if ((t.tag & 0x1f) == 0x1f) return false;
  unsigned char first = *at++;
  size_t len = 0;
  if (first < 0x80) {
    len = first;
  } else {
    size_t octets = first & 0x7f;
    if (octets == 0 || octets > 4 || static_cast<size_t>(end - at) < octets) return false;
    for (size_t i = 0; i < octets; ++i) len = (len << 8) | *at++;
    // DER: the shortest form only.
    if (len < 0x80 || (octets > 1 && (len >> ((octets - 1) * 8)) == 0)) return false;
  }
  if (static_cast<size_t>(end - at) < len) return false;
  t.content = at;
  t.len = len;
  t.total = static_cast<size_t>(at + len - t.start);
  *p = at + len;
  *out = t;
  return true;
}

constexpr unsigned char kSequence = 0x30;
constexpr unsigned char kContextConstructed = 0xa0;

}  // namespace

bool ssh_cmp_read_message(const unsigned char* der, size_t len, int* body_type,
                          SshCmpBlob** certs, size_t* num_certs) {
  if (certs) *certs = nullptr;
  if (num_certs) *num_certs = 0;
  if (!der) return false;
  const unsigned char* p = der;
  const unsigned char* end = der + len;
  Tlv message, header, body;
  if (!ReadTlv(&p, end, &message) || message.tag != kSequence || p != end) return false;
  p = message.content;
  end = message.content + message.len;
  if (!ReadTlv(&p, end, &header) || header.tag != kSequence) return false;
  if (!ReadTlv(&p, end, &body) || (body.tag & 0xe0) != kContextConstructed) return false;
  std::vector<SshCmpBlob> found;
  Tlv item;
  bool had_protection = false, had_extra = false;
  while (p != end) {
    if (!ReadTlv(&p, end, &item)) return false;
    if (item.tag == kContextConstructed && !had_protection && !had_extra) {
      had_protection = true;  // [0] protection: a BIT STRING we do not look at
    } else if (item.tag == (kContextConstructed | 1) && !had_extra) {
      had_extra = true;
      const unsigned char* q = item.content;
      const unsigned char* q_end = item.content + item.len;
      Tlv list;
      if (!ReadTlv(&q, q_end, &list) || list.tag != kSequence || q != q_end) return false;
      q = list.content;
      q_end = list.content + list.len;
      if (q == q_end) return false;  // SIZE (1..MAX)
      while (q != q_end) {
        Tlv cert;
        if (!ReadTlv(&q, q_end, &cert) || cert.tag != kSequence) return false;
        found.push_back({cert.start, cert.total});
      }
    } else {
      return false;
    }
  }
  if (body_type) *body_type = body.tag & 0x1f;
  if (!found.empty() && certs && num_certs) {
    *certs = static_cast<SshCmpBlob*>(ssh_xcalloc(found.size(), sizeof(SshCmpBlob)));
    memcpy(*certs, found.data(), found.size() * sizeof(SshCmpBlob));
    *num_certs = found.size();
  }
  return true;
}

// ---- Discovery -----------------------------------------------------------------

namespace {

struct Discovery {
  SshPdFindCB callback;
  void* context;
  SshOperationHandle handle;
};

void DiscoveryAnswer(void* context) {
  Discovery* d = static_cast<Discovery*>(context);
  ssh_operation_unregister(d->handle);
  SshADTContainer none = ssh_adt_create_generic(SSH_ADT_LIST, nullptr, nullptr, nullptr);
  SshPdFindCB callback = d->callback;
  void* callback_context = d->context;
  delete d;
  callback(none, callback_context);
  ssh_adt_destroy(none);
}

void DiscoveryAbort(void* context) {
  ssh_cancel_timeouts(DiscoveryAnswer, context);
  delete static_cast<Discovery*>(context);
}

}  // namespace

SshOperationHandle ssh_pd_find_services(unsigned int flags, unsigned int timeout_msecs,
                                        SshPdFindCB callback, void* context) {
  (void)flags;
  (void)timeout_msecs;
  Discovery* d = new Discovery{callback, context, nullptr};
  d->handle = ssh_operation_register(DiscoveryAbort, d);
  ssh_register_timeout(0, 0, DiscoveryAnswer, d);
  return d->handle;
}
