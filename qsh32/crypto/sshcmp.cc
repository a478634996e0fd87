// The PKI session and its CMP exchanges over OpenSSL's OSSL_CMP_CTX.  An
// exchange runs on a worker thread, because OpenSSL drives the whole
// transaction (request, certConf, pkiConf) from one blocking call.  The
// worker never touches the network or the caller: each message it must
// send, and each certificate to be confirmed, is handed to the event loop
// through the exchange's pipe, and the worker waits for the loop's answer.
// The exchange record is shared by both sides; whoever lets go of it last
// frees it, so an aborted exchange ends harmlessly on its own.
#include <fcntl.h>
#include <openssl/cmp.h>
#include <openssl/crmf.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "qsh32/core/sshdebug.h"
#include "qsh32/core/ssheloop.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/crypto/sshcmp.h"
#include "qsh32/crypto/sshcrypto_internal.h"
#include "qsh32/crypto/sshpk_internal.h"
#include "qsh32/net/sshhttp.h"

#define SSH_DEBUG_MODULE "SshCmp"

struct SshPkiSessionRec {
  std::string url;
  std::string http_proxy;
  std::string socks_server;
  unsigned int message_timeout_secs = 60;
  unsigned int total_timeout_secs = 0;
};

SshPkiSession ssh_pki_session_create(int type, const char* url, const char* http_proxy,
                                     const char* socks_server, unsigned int message_timeout_secs,
                                     unsigned int total_timeout_secs) {
  if (type != 1 || !url || strncasecmp(url, "http://", 7) != 0) return nullptr;
  auto* s = new SshPkiSessionRec;
  s->url = url;
  if (http_proxy) s->http_proxy = http_proxy;
  if (socks_server) s->socks_server = socks_server;
  s->message_timeout_secs = message_timeout_secs ? message_timeout_secs : 60;
  s->total_timeout_secs = total_timeout_secs;
  return s;
}

void ssh_pki_session_free(SshPkiSession session) { delete session; }

namespace {

using sshcrypto::SecureBytes;
using sshcrypto::UniquePkey;
using sshcrypto::UniqueX509;

struct CmpCtxFree {
  void operator()(OSSL_CMP_CTX* p) const { OSSL_CMP_CTX_free(p); }
};
struct X509StoreFree {
  void operator()(X509_STORE* p) const { X509_STORE_free(p); }
};
struct X509NameFree {
  void operator()(X509_NAME* p) const { X509_NAME_free(p); }
};
struct X509ExtsFree {
  void operator()(X509_EXTENSIONS* p) const { sk_X509_EXTENSION_pop_free(p, X509_EXTENSION_free); }
};
using UniqueCmpCtx = std::unique_ptr<OSSL_CMP_CTX, CmpCtxFree>;
using UniqueStore = std::unique_ptr<X509_STORE, X509StoreFree>;
using UniqueName = std::unique_ptr<X509_NAME, X509NameFree>;
using UniqueExts = std::unique_ptr<X509_EXTENSIONS, X509ExtsFree>;

using Bytes = std::vector<unsigned char>;

// What the worker asks of the loop.
enum class Ask { kNothing, kSend, kConfirm, kDone };

// One exchange, shared by the loop and the worker.
struct Exchange {
  // Set before the worker starts, read-only afterwards.
  bool genm = false;
  std::string url, http_proxy, socks_server;
  unsigned int message_timeout_secs = 60, total_timeout_secs = 0;
  int body_type = SSH_CMP_BODY_IR;
  UniquePkey new_key;
  std::vector<std::pair<std::string, std::string>> subject;
  std::vector<std::string> emails, extended_key_usages;
  unsigned int key_usage = 0;
  bool pop_signature = true;
  UniqueX509 ca_cert;
  SecureBytes reference, secret;
  bool confirm_on_loop = false;
  std::string setup_error;

  std::mutex mu;
  std::condition_variable cv;
  // Guarded by mu.
  Ask ask = Ask::kNothing;
  Bytes request;         // worker -> loop: a DER message to send
  Bytes answer;          // loop -> worker: the DER answer
  bool answered = false;  // the loop has answered the current ask
  bool answer_ok = false;
  int confirm_result = 0;
  bool aborted = false;
  // Filled by the worker before it asks kDone.
  SshPkiStatus status = SSH_PKI_STATUS_FAILED;
  std::string error_text;
  Bytes certificate;
  Bytes last_answer;  // the raw DER of the last answer
  bool got_answer = false;
  bool delayed = false;  // the CA said "waiting"

  int pipe_fds[2] = {-1, -1};

  ~Exchange() {
    for (int fd : pipe_fds)
      if (fd >= 0) close(fd);
  }

  void Wake() {
    char byte = 1;
    ssize_t n;
    do {
      n = write(pipe_fds[1], &byte, 1);
    } while (n < 0 && errno == EINTR);
  }

  // Worker side: hands the ask to the loop and waits for its answer.
  // false when the exchange was aborted meanwhile.
  bool AskLoop(Ask what, std::unique_lock<std::mutex>& lock) {
    ask = what;
    answered = false;
    lock.unlock();
    Wake();
    lock.lock();
    cv.wait(lock, [this] { return answered || aborted; });
    return !aborted;
  }
};

// The loop's side of one exchange: the caller's callback and the HTTP
// request in flight.
struct Op {
  std::shared_ptr<Exchange> ex;
  SshPkiResponseCB callback = nullptr;
  void* context = nullptr;
  SshPkiCertConfCB certconf = nullptr;
  void* certconf_context = nullptr;
  SshOperationHandle handle = nullptr;
  SshOperationHandle http = nullptr;
};

// OpenSSL's CMP log lines of the worker's exchange end up in its error
// text (the log callback has no context of its own).
thread_local Exchange* t_exchange = nullptr;

int LogLine(const char* func, const char* file, int line, OSSL_CMP_severity level,
            const char* msg) {
  (void)func;
  (void)file;
  (void)line;
  if (t_exchange && level <= OSSL_CMP_LOG_WARNING && msg) {
    std::string& text = t_exchange->error_text;
    if (!text.empty()) text += "; ";
    text += msg;
  }
  return 1;
}

// Worker: OpenSSL's error queue, appended to the error text.
void CollectErrors(Exchange* ex) {
  ERR_print_errors_cb(
      [](const char* str, size_t len, void* u) {
        std::string& text = *static_cast<std::string*>(u);
        if (!text.empty()) text += "; ";
        text.append(str, len);
        while (!text.empty() && text.back() == '\n') text.pop_back();
        return 1;
      },
      &ex->error_text);
}

// Worker: OpenSSL's transfer callback.
OSSL_CMP_MSG* Transfer(OSSL_CMP_CTX* ctx, const OSSL_CMP_MSG* req) {
  Exchange* ex = static_cast<Exchange*>(OSSL_CMP_CTX_get_transfer_cb_arg(ctx));
  // OpenSSL polls only after a "waiting" answer: a delayed enrolment is
  // not supported, so it ends here.
  if (OSSL_CMP_MSG_get_bodytype(req) == SSH_CMP_BODY_POLLREQ) {
    std::lock_guard<std::mutex> lock(ex->mu);
    ex->delayed = true;
    return nullptr;
  }
  unsigned char* der = nullptr;
  int len = i2d_OSSL_CMP_MSG(req, &der);
  if (len <= 0) return nullptr;
  std::unique_lock<std::mutex> lock(ex->mu);
  ex->request.assign(der, der + len);
  OPENSSL_free(der);
  if (!ex->AskLoop(Ask::kSend, lock) || !ex->answer_ok) return nullptr;
  ex->got_answer = true;
  ex->last_answer = ex->answer;
  const unsigned char* p = ex->answer.data();
  OSSL_CMP_MSG* msg = d2i_OSSL_CMP_MSG(nullptr, &p, static_cast<long>(ex->answer.size()));
  if (!msg) {
    if (!ex->error_text.empty()) ex->error_text += "; ";
    ex->error_text += "the answer is not a PKIMessage";
  }
  return msg;
}

// Worker: the certificate has come.  OpenSSL's own checks first (our key,
// a chain to the CA certificate), then the caller's, on the loop.
int ConfirmCertificate(OSSL_CMP_CTX* ctx, X509* cert, int fail_info, const char** text) {
  fail_info = OSSL_CMP_certConf_cb(ctx, cert, fail_info, text);
  Exchange* ex = t_exchange;
  if (fail_info != 0 || !ex || !ex->confirm_on_loop) return fail_info;
  unsigned char* der = nullptr;
  int len = i2d_X509(cert, &der);
  if (len <= 0) return 1 << OSSL_CMP_PKIFAILUREINFO_systemFailure;
  std::unique_lock<std::mutex> lock(ex->mu);
  ex->request.assign(der, der + len);
  OPENSSL_free(der);
  if (!ex->AskLoop(Ask::kConfirm, lock)) return 1 << OSSL_CMP_PKIFAILUREINFO_systemFailure;
  int result = ex->confirm_result;
  if (result <= 0) return 0;
  return result <= 31 ? 1 << (result - 1) : 1 << OSSL_CMP_PKIFAILUREINFO_systemFailure;
}

// Key usage as the certificate's bit values (128 digitalSignature, ...,
// 1 encipherOnly, 0x8000 decipherOnly) into the extension's bit string.
bool AddKeyUsage(X509_EXTENSIONS** exts, unsigned int usage) {
  ASN1_BIT_STRING* bits = ASN1_BIT_STRING_new();
  if (!bits) return false;
  bool ok = true;
  for (int bit = 0; bit < 9 && ok; ++bit) {
    unsigned int value = bit < 8 ? 0x80u >> bit : 0x8000u;
    if (usage & value) ok = ASN1_BIT_STRING_set_bit(bits, bit, 1) == 1;
  }
  ok = ok && X509V3_add1_i2d(exts, NID_key_usage, bits, 0, X509V3_ADD_DEFAULT) == 1;
  ASN1_BIT_STRING_free(bits);
  return ok;
}

bool AddExtendedKeyUsages(X509_EXTENSIONS** exts, const std::vector<std::string>& oids) {
  EXTENDED_KEY_USAGE* eku = sk_ASN1_OBJECT_new_null();
  if (!eku) return false;
  bool ok = true;
  for (const std::string& oid : oids) {
    ASN1_OBJECT* obj = OBJ_txt2obj(oid.c_str(), 1);
    if (!obj || !sk_ASN1_OBJECT_push(eku, obj)) {
      ASN1_OBJECT_free(obj);
      ok = false;
      break;
    }
  }
  ok = ok && X509V3_add1_i2d(exts, NID_ext_key_usage, eku, 0, X509V3_ADD_DEFAULT) == 1;
  sk_ASN1_OBJECT_pop_free(eku, ASN1_OBJECT_free);
  return ok;
}

// Worker: the request's contents and protection.
bool SetUpEnrolment(Exchange* ex, OSSL_CMP_CTX* ctx, X509_STORE* issued) {
  if (!ex->new_key || !ex->ca_cert) return false;
  if (!OSSL_CMP_CTX_set1_pkey(ctx, ex->new_key.get())) return false;
  // Password-based MAC: the reference number names the secret.  Without
  // both the requests go unprotected: OpenSSL signs only with a
  // certificate of our own, which a first enrolment does not have.
  if (!ex->secret.empty() && !ex->reference.empty()) {
    if (!OSSL_CMP_CTX_set1_secretValue(ctx, ex->secret.data(), static_cast<int>(ex->secret.size())) ||
        !OSSL_CMP_CTX_set1_referenceValue(ctx, ex->reference.data(),
                                          static_cast<int>(ex->reference.size())) ||
        !OSSL_CMP_CTX_set_option(ctx, OSSL_CMP_OPT_OWF_ALGNID, NID_sha1) ||
        !OSSL_CMP_CTX_set_option(ctx, OSSL_CMP_OPT_MAC_ALGNID, NID_hmac_sha1))
      return false;
  } else {
    if (!ex->reference.empty() &&
        !OSSL_CMP_CTX_set1_referenceValue(ctx, ex->reference.data(),
                                          static_cast<int>(ex->reference.size())))
      return false;
    if (!OSSL_CMP_CTX_set_option(ctx, OSSL_CMP_OPT_UNPROTECTED_SEND, 1)) return false;
  }
  UniqueName subject(X509_NAME_new());
  if (!subject) return false;
  for (const auto& [type, value] : ex->subject) {
    if (!X509_NAME_add_entry_by_txt(subject.get(), type.c_str(), MBSTRING_UTF8,
                                    reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1,
                                    0)) {
      ex->setup_error = "unknown name attribute " + type;
      return false;
    }
  }
  if (!OSSL_CMP_CTX_set1_subjectName(ctx, subject.get())) return false;
  OSSL_CMP_CTX_set_option(ctx, OSSL_CMP_OPT_SUBJECTALTNAME_NODEFAULT, 1);
  OSSL_CMP_CTX_set_option(ctx, OSSL_CMP_OPT_SUBJECTALTNAME_CRITICAL, 0);
  for (const std::string& email : ex->emails) {
    GENERAL_NAME* name = GENERAL_NAME_new();
    ASN1_IA5STRING* text = ASN1_IA5STRING_new();
    if (!name || !text || !ASN1_STRING_set(text, email.data(), static_cast<int>(email.size()))) {
      GENERAL_NAME_free(name);
      ASN1_IA5STRING_free(text);
      return false;
    }
    GENERAL_NAME_set0_value(name, GEN_EMAIL, text);
    bool pushed = OSSL_CMP_CTX_push1_subjectAltName(ctx, name) == 1;
    GENERAL_NAME_free(name);
    if (!pushed) return false;
  }
  X509_EXTENSIONS* exts = nullptr;
  if (ex->key_usage && !AddKeyUsage(&exts, ex->key_usage)) return false;
  UniqueExts owned(exts);
  if (!ex->extended_key_usages.empty() && !AddExtendedKeyUsages(&exts, ex->extended_key_usages))
    return false;
  owned.release();
  if (exts && !OSSL_CMP_CTX_set0_reqExtensions(ctx, exts)) {
    sk_X509_EXTENSION_pop_free(exts, X509_EXTENSION_free);
    return false;
  }
  OSSL_CMP_CTX_set_option(ctx, OSSL_CMP_OPT_POPO_METHOD,
                          ex->pop_signature ? OSSL_CRMF_POPO_SIGNATURE : OSSL_CRMF_POPO_RAVERIFIED);
  if (!OSSL_CMP_CTX_set1_recipient(ctx, X509_get_subject_name(ex->ca_cert.get()))) return false;
  // Signed answers must chain to the CA certificate, and so must the
  // certificate issued.  The CA certificate is the anchor also when it is
  // not a root.
  UniqueStore answers(X509_STORE_new());
  if (!answers || !issued || !X509_STORE_add_cert(answers.get(), ex->ca_cert.get()) ||
      !X509_STORE_add_cert(issued, ex->ca_cert.get()) ||
      !X509_STORE_set_flags(answers.get(), X509_V_FLAG_PARTIAL_CHAIN) ||
      !X509_STORE_set_flags(issued, X509_V_FLAG_PARTIAL_CHAIN))
    return false;
  if (!OSSL_CMP_CTX_set0_trustedStore(ctx, answers.get())) return false;
  answers.release();
  return OSSL_CMP_CTX_set_certConf_cb(ctx, ConfirmCertificate) &&
         OSSL_CMP_CTX_set_certConf_cb_arg(ctx, issued);
}

// Worker: the whole exchange.
void RunExchange(Exchange* ex) {
  t_exchange = ex;
  SshPkiStatus status = SSH_PKI_STATUS_FAILED;
  Bytes certificate;
  // The store the issued certificate must chain to outlives ctx.
  UniqueStore issued_store(X509_STORE_new());
  UniqueCmpCtx ctx(OSSL_CMP_CTX_new(nullptr, nullptr));
  if (ctx && OSSL_CMP_CTX_set_log_cb(ctx.get(), LogLine) &&
      OSSL_CMP_CTX_set_transfer_cb(ctx.get(), Transfer) &&
      OSSL_CMP_CTX_set_transfer_cb_arg(ctx.get(), ex)) {
    if (ex->total_timeout_secs)
      OSSL_CMP_CTX_set_option(ctx.get(), OSSL_CMP_OPT_TOTAL_TIMEOUT,
                              static_cast<int>(ex->total_timeout_secs));
    if (ex->genm) {
      // Unprotected, from nobody in particular: OpenSSL wants the sender
      // named, and an empty key identifier names no one.
      static const unsigned char kNoOne[1] = {0};
      OSSL_CMP_CTX_set_option(ctx.get(), OSSL_CMP_OPT_UNPROTECTED_SEND, 1);
      OSSL_CMP_CTX_set1_referenceValue(ctx.get(), kNoOne, 0);
      STACK_OF(OSSL_CMP_ITAV)* itavs = OSSL_CMP_exec_GENM_ses(ctx.get());
      sk_OSSL_CMP_ITAV_pop_free(itavs, OSSL_CMP_ITAV_free);
      // Whether OpenSSL could check the answer does not matter: there is
      // nothing to check it with yet.  The raw answer decides.
      std::lock_guard<std::mutex> lock(ex->mu);
      int body = -1;
      if (!ex->got_answer) {
        status = SSH_PKI_STATUS_NO_ANSWER;
      } else if (ssh_cmp_read_message(ex->last_answer.data(), ex->last_answer.size(), &body,
                                      nullptr, nullptr) &&
                 body != SSH_CMP_BODY_ERROR) {
        status = SSH_PKI_STATUS_OK;
        ex->error_text.clear();
      }
    } else if (ex->body_type != SSH_CMP_BODY_IR && ex->body_type != SSH_CMP_BODY_CR) {
      ex->setup_error = "unsupported request type";
    } else if (!SetUpEnrolment(ex, ctx.get(), issued_store.get())) {
      if (ex->setup_error.empty()) ex->setup_error = "the request could not be made";
    } else {
      int check_after = 0;
      int rc = OSSL_CMP_try_certreq(ctx.get(), ex->body_type == SSH_CMP_BODY_IR ? OSSL_CMP_IR
                                                                                : OSSL_CMP_CR,
                                    nullptr, &check_after);
      std::lock_guard<std::mutex> lock(ex->mu);
      if (rc == 1) {
        X509* cert = OSSL_CMP_CTX_get0_newCert(ctx.get());
        unsigned char* der = nullptr;
        int len = cert ? i2d_X509(cert, &der) : 0;
        if (len > 0) {
          certificate.assign(der, der + len);
          status = SSH_PKI_STATUS_OK;
          ex->error_text.clear();
        }
        OPENSSL_free(der);
      } else if (rc == -1 || ex->delayed) {
        status = SSH_PKI_STATUS_DELAYED;
        ex->error_text.clear();
      } else if (!ex->got_answer) {
        status = SSH_PKI_STATUS_NO_ANSWER;
      }
    }
  }
  ctx.reset();
  issued_store.reset();
  if (status != SSH_PKI_STATUS_OK) CollectErrors(ex);
  ERR_clear_error();
  t_exchange = nullptr;
  std::unique_lock<std::mutex> lock(ex->mu);
  ex->status = status;
  ex->certificate = std::move(certificate);
  if (!ex->setup_error.empty()) ex->error_text = ex->setup_error;
  ex->ask = Ask::kDone;
  lock.unlock();
  ex->Wake();
}

// ---- Loop side -------------------------------------------------------------------

void Finish(Op* op);

void OnHttp(SshHttpResult result, int http_status, const char* content_type,
            const unsigned char* body, size_t body_len, void* context) {
  (void)content_type;
  Op* op = static_cast<Op*>(context);
  op->http = nullptr;
  Exchange* ex = op->ex.get();
  std::lock_guard<std::mutex> lock(ex->mu);
  ex->answer_ok = result == SSH_HTTP_RESULT_OK && http_status == 200;
  if (ex->answer_ok) {
    ex->answer.assign(body, body + body_len);
  } else {
    ex->answer.clear();
    if (!ex->error_text.empty()) ex->error_text += "; ";
    ex->error_text += result == SSH_HTTP_RESULT_OK
                          ? "HTTP status " + std::to_string(http_status)
                          : "HTTP request failed (" + std::to_string(result) + ")";
  }
  ex->answered = true;
  ex->cv.notify_all();
}

void Release(Op* op) {
  ssh_io_unregister_fd(op->ex->pipe_fds[0], true);
  delete op;
}

void OnWorker(unsigned int events, void* context) {
  (void)events;
  Op* op = static_cast<Op*>(context);
  Exchange* ex = op->ex.get();
  char byte;
  ssize_t n = read(ex->pipe_fds[0], &byte, 1);
  (void)n;
  std::unique_lock<std::mutex> lock(ex->mu);
  Ask ask = ex->ask;
  ex->ask = Ask::kNothing;
  if (ask == Ask::kSend) {
    Bytes request = ex->request;
    lock.unlock();
    SshHttpParamsStruct params{};
    params.socks_server = ex->socks_server.empty() ? nullptr : ex->socks_server.c_str();
    params.http_proxy = ex->http_proxy.empty() ? nullptr : ex->http_proxy.c_str();
    params.timeout_msecs = ex->message_timeout_secs * 1000u;
    SSH_DEBUG(6, ("sending a CMP message of %zu bytes to %s", request.size(), ex->url.c_str()));
    op->http = ssh_http_request(ex->url.c_str(), "application/pkixcmp", request.data(),
                                request.size(), &params, OnHttp, op);
  } else if (ask == Ask::kConfirm) {
    Bytes cert = ex->request;
    lock.unlock();
    int result = op->certconf ? op->certconf(cert.data(), cert.size(), op->certconf_context) : 0;
    lock.lock();
    ex->confirm_result = result;
    ex->answered = true;
    ex->cv.notify_all();
  } else if (ask == Ask::kDone) {
    lock.unlock();
    Finish(op);
  }
}

void Finish(Op* op) {
  Exchange* ex = op->ex.get();
  ssh_operation_unregister(op->handle);
  SshPkiResponseStruct response{};
  response.status = ex->status;
  response.body_type = -1;
  SshCmpBlob* extra = nullptr;
  size_t num_extra = 0;
  if (ex->got_answer) {
    int body = -1;
    if (ssh_cmp_read_message(ex->last_answer.data(), ex->last_answer.size(), &body, &extra,
                             &num_extra))
      response.body_type = body;
  }
  response.extra_certs = extra;
  response.num_extra_certs = num_extra;
  response.error_text = ex->error_text.empty() ? nullptr : ex->error_text.c_str();
  response.certificate.der = ex->certificate.empty() ? nullptr : ex->certificate.data();
  response.certificate.len = ex->certificate.size();
  SSH_DEBUG(5, ("CMP exchange ended with status %d%s%s", response.status,
                response.error_text ? ": " : "", response.error_text ? response.error_text : ""));
  std::shared_ptr<Exchange> keep = op->ex;
  SshPkiResponseCB callback = op->callback;
  void* context = op->context;
  Release(op);
  callback(&response, context);
  ssh_xfree(extra);
}

void Abort(void* context) {
  Op* op = static_cast<Op*>(context);
  ssh_operation_abort(op->http);
  {
    std::lock_guard<std::mutex> lock(op->ex->mu);
    op->ex->aborted = true;
    op->ex->cv.notify_all();
  }
  Release(op);
}

SshOperationHandle Start(std::shared_ptr<Exchange> ex, const SshPkiSessionRec* session,
                         SshPkiResponseCB callback, void* context, SshPkiCertConfCB certconf,
                         void* certconf_context) {
  if (session) {
    ex->url = session->url;
    ex->http_proxy = session->http_proxy;
    ex->socks_server = session->socks_server;
    ex->message_timeout_secs = session->message_timeout_secs;
    ex->total_timeout_secs = session->total_timeout_secs;
  }
  ex->confirm_on_loop = certconf != nullptr;
  if (pipe2(ex->pipe_fds, O_CLOEXEC) != 0) ssh_fatal("ssh_pki: no pipe");
  Op* op = new Op;
  op->ex = ex;
  op->callback = callback;
  op->context = context;
  op->certconf = certconf;
  op->certconf_context = certconf_context;
  op->handle = ssh_operation_register(Abort, op);
  ssh_io_register_fd(ex->pipe_fds[0], OnWorker, op);
  ssh_io_set_fd_request(ex->pipe_fds[0], SSH_IO_READ);
  if (!session) {
    // Nothing to run: the worker's end, at once.
    ex->setup_error = "no PKI session";
    ex->ask = Ask::kDone;
    ex->Wake();
    return op->handle;
  }
  std::thread([ex] {
    RunExchange(ex.get());
    OPENSSL_thread_stop();
  }).detach();
  return op->handle;
}

}  // namespace

SshOperationHandle ssh_pki_enroll(SshPkiSession session, const SshPkiEnrollParamsStruct* params,
                                  SshPkiResponseCB callback, void* context) {
  auto ex = std::make_shared<Exchange>();
  SshPkiCertConfCB certconf = nullptr;
  void* certconf_context = nullptr;
  if (params) {
    ex->body_type = params->body_type;
    if (params->private_key) {
      EVP_PKEY* pkey = sshcrypto::private_key_pkey(params->private_key);
      if (pkey && EVP_PKEY_up_ref(pkey)) ex->new_key.reset(pkey);
    }
    for (size_t i = 0; i < params->num_subject; ++i) {
      const SshPkiNameEntryStruct& e = params->subject[i];
      ex->subject.emplace_back(e.type ? e.type : "", e.value ? e.value : "");
    }
    for (size_t i = 0; i < params->num_emails; ++i)
      if (params->emails[i]) ex->emails.push_back(params->emails[i]);
    for (size_t i = 0; i < params->num_extended_key_usages; ++i)
      if (params->extended_key_usages[i])
        ex->extended_key_usages.push_back(params->extended_key_usages[i]);
    ex->key_usage = params->key_usage;
    ex->pop_signature = params->pop_signature;
    if (params->ca_cert && params->ca_cert_len) {
      const unsigned char* p = params->ca_cert;
      X509* ca = d2i_X509(nullptr, &p, static_cast<long>(params->ca_cert_len));
      if (ca && p == params->ca_cert + params->ca_cert_len)
        ex->ca_cert.reset(ca);
      else
        X509_free(ca);
    }
    if (params->reference) ex->reference = SecureBytes(params->reference, params->reference_len);
    if (params->secret) ex->secret = SecureBytes(params->secret, params->secret_len);
    certconf = params->certconf;
    certconf_context = params->certconf_context;
  }
  return Start(ex, session, callback, context, certconf, certconf_context);
}

SshOperationHandle ssh_pki_get_ca_certificates(SshPkiSession session, SshPkiResponseCB callback,
                                               void* context) {
  auto ex = std::make_shared<Exchange>();
  ex->genm = true;
  return Start(ex, session, callback, context, nullptr, nullptr);
}
