// The GSSAPI mechanism table and the run-time loader of the GSS-API
// library (see sshgssapi.h).
#include "client/session/sshgssapi.h"

#include <dlfcn.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "qsh32/core/sshdebug.h"

// Keeps one process-wide record of a GSS-API library opened at run time and answers lookups in a
// fixed table of mechanisms. Initialisation opens the library, resolves its calls and publishes
// them as a table, which callers then fetch by pointer. The two setters reset that same record, so
// they change what later initialisation and fetches see. The mechanism lookups need no library and
// work before or without loading.
#define SSH_DEBUG_MODULE "Ssh2AuthGSSAPICommon"

namespace {

struct Mechanism {
  const char* name;
  const unsigned char* oid;
  size_t oid_len;
};

const unsigned char kKerberosOid[] = {0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x12, 0x01, 0x02, 0x02};
const unsigned char kNtlmOid[] = {0x06, 0x0a, 0x2b, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x02, 0x0a};

const Mechanism kMechanisms[] = {
    {"Kerberos", kKerberosOid, sizeof kKerberosOid},
    {"NTLM", kNtlmOid, sizeof kNtlmOid},
};

// Holds the bare identifier without tag and length, unlike the mechanism arrays above, because
// gss_OID_desc carries the length itself.
unsigned char kHostbasedServiceBytes[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x12, 0x01, 0x02, 0x01, 0x04};
gss_OID_desc kHostbasedService = {sizeof kHostbasedServiceBytes, kHostbasedServiceBytes};

// Process-wide: the library, whether loading was tried, the table.
struct Loader {
  void* handle = nullptr;
  bool tried = false;
  bool installed = false;  // a table is there (loaded or given by a test)
  std::string file = SSH_GSSAPI_LIBRARY;
  SshGssapiFunctions table = {};
};

Loader& TheLoader() {
  static Loader loader;
  return loader;
}

// Clears the table along with the handle so that no pointer into a closed library stays published.
// It leaves tried alone: after a failed load that flag must stay set, while the setters clear it
// themselves.
void Unload(Loader& l) {
  if (l.handle) dlclose(l.handle);
  l.handle = nullptr;
  l.installed = false;
  l.table = SshGssapiFunctions{};
}

// Resolves one call into *slot; false when the library lacks it.
template <typename F>
bool Resolve(void* handle, const char* name, F* slot) {
  *slot = reinterpret_cast<F>(dlsym(handle, name));
  if (*slot == nullptr) SSH_DEBUG(2, ("%s not found", name));
  return *slot != nullptr;
}

// Uses &= rather than &&, so a failed lookup does not stop the rest and one run logs every missing
// name. With client_only the two server slots keep the caller's null.
bool ResolveAll(void* handle, bool client_only, SshGssapiFunctions* t) {
  bool ok = true;
  ok &= Resolve(handle, "gss_acquire_cred", &t->acquire_cred);
  ok &= Resolve(handle, "gss_release_cred", &t->release_cred);
  ok &= Resolve(handle, "gss_import_name", &t->import_name);
  ok &= Resolve(handle, "gss_release_name", &t->release_name);
  ok &= Resolve(handle, "gss_init_sec_context", &t->init_sec_context);
  ok &= Resolve(handle, "gss_delete_sec_context", &t->delete_sec_context);
  ok &= Resolve(handle, "gss_get_mic", &t->get_mic);
  ok &= Resolve(handle, "gss_release_buffer", &t->release_buffer);
  ok &= Resolve(handle, "gss_display_status", &t->display_status);
  if (!client_only) {
    ok &= Resolve(handle, "gss_accept_sec_context", &t->accept_sec_context);
    ok &= Resolve(handle, "gss_verify_mic", &t->verify_mic);
  }
  return ok;
}

}  // namespace

int ssh_gssapi_dll_init(int client_only) {
  Loader& l = TheLoader();
  SSH_DEBUG(6, ("ssh_gssapi_dll_init %d:%d", l.installed ? 1 : 0, l.tried ? 1 : 0));
  // Must come before the tried test: after a successful load both flags are set, and the answer
  // has to be 1.
  if (l.installed) return 1;
  if (l.tried) return 0;
  l.tried = true;
  // RTLD_NOW makes unresolved symbols fail here instead of at a later call; RTLD_LOCAL keeps the
  // library's symbols from serving libraries loaded afterwards.
  l.handle = dlopen(l.file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (l.handle == nullptr) {
    ssh_log_event(SSH_LOGFACILITY_AUTH, SSH_LOG_WARNING, "Cannot find %s. GSSAPI disabled.",
                  l.file.c_str());
    return 0;
  }
  // Filled locally first, so a partly resolved table never reaches the shared record.
  SshGssapiFunctions table = {};
  if (!ResolveAll(l.handle, client_only != 0, &table)) {
    ssh_log_event(SSH_LOGFACILITY_AUTH, SSH_LOG_ERROR, "%s missing functions. GSSAPI disabled.",
                  l.file.c_str());
    Unload(l);
    return 0;
  }
  l.table = table;
  l.installed = true;
  SSH_DEBUG(2, ("%s loaded successfully", l.file.c_str()));
  return 1;
}

const SshGssapiFunctions* ssh_gssapi_functions(void) {
  Loader& l = TheLoader();
  return l.installed ? &l.table : nullptr;
}

gss_OID ssh_gssapi_hostbased_service_name_type(void) { return &kHostbasedService; }

void ssh_gssapi_set_library_file(const char* file) {
  Loader& l = TheLoader();
  Unload(l);
  l.tried = false;
  l.file = file ? file : SSH_GSSAPI_LIBRARY;
}

void ssh_gssapi_set_functions(const SshGssapiFunctions* table) {
  Loader& l = TheLoader();
  Unload(l);
  // Stays false even with a table installed, since initialisation tests installed first; a later
  // reset to NULL then allows a real load.
  l.tried = false;
  if (table == nullptr) return;
  l.table = *table;
  l.installed = true;
}

// Walks the list from its start on each call; a missing configuration or list reads as empty.
const char* ssh_gssapi_config_mechanism(size_t index, SshConfig config) {
  if (config == nullptr || config->gssapi_allowed_authentications == nullptr) return nullptr;
  SshADTContainer list = config->gssapi_allowed_authentications;
  size_t i = 0;
  for (SshADTHandle h = ssh_adt_enumerate_start(list); h != SSH_ADT_INVALID;
       h = ssh_adt_enumerate_next(list, h), i++)
    if (i == index) return static_cast<const char*>(ssh_adt_get(list, h));
  return nullptr;
}

// On an unknown name *len is left untouched, so test the returned pointer first.
const unsigned char* ssh_gssapi_mechanism_oid(const char* name, size_t* len) {
  if (name == nullptr) return nullptr;
  for (const Mechanism& m : kMechanisms) {
    if (strcasecmp(m.name, name) != 0) continue;
    if (len) *len = m.oid_len;
    return m.oid;
  }
  return nullptr;
}

const char* ssh_gssapi_oid_mechanism(const unsigned char* oid, size_t len) {
  if (oid == nullptr) return nullptr;
  // The length test comes first, which keeps memcmp within both arrays.
  for (const Mechanism& m : kMechanisms)
    if (m.oid_len == len && memcmp(m.oid, oid, len) == 0) return m.name;
  return nullptr;
}

// Consults only the configured list, so a listed name absent from the mechanism table still gives
// 1.
int ssh_gssapi_config_has_mechanism(const char* name, SshConfig config) {
  if (name == nullptr) return 0;
  const char* allowed;
  for (size_t i = 0; (allowed = ssh_gssapi_config_mechanism(i, config)) != nullptr; i++)
    if (strcasecmp(allowed, name) == 0) return 1;
  return 0;
}
