// The GSSAPI mechanisms the client offers and the GSS-API library itself.
//
// The library (MIT's libgssapi_krb5.so.2) is never linked: ssh_gssapi_dll_init
// loads it with dlopen once per process and resolves the calls we make into
// one table, SshGssapiFunctions.  Only the types come from <gssapi/gssapi.h>.
// A machine without the library runs without GSSAPI; the reason is logged
// once as an event.
//
//   if (!ssh_gssapi_dll_init(1)) ... GSSAPI disabled ...
//   const SshGssapiFunctions* gss = ssh_gssapi_functions();
//   gss->init_sec_context(&minor, ...);
//
// Tests install a table of their own (ssh_gssapi_set_functions) or name a
// library file that does not exist (ssh_gssapi_set_library_file).
#pragma once

#include <gssapi/gssapi.h>
#include <stddef.h>

#include "client/session/sshconfig.h"

// The file the loader opens.
#define SSH_GSSAPI_LIBRARY "libgssapi_krb5.so.2"

// The calls we make.  The server-side two are resolved only for a server
// (client_only 0).
struct SshGssapiFunctions {
  decltype(&gss_acquire_cred) acquire_cred;
  decltype(&gss_release_cred) release_cred;
  decltype(&gss_import_name) import_name;
  decltype(&gss_release_name) release_name;
  decltype(&gss_init_sec_context) init_sec_context;
  decltype(&gss_delete_sec_context) delete_sec_context;
  decltype(&gss_get_mic) get_mic;
  decltype(&gss_release_buffer) release_buffer;
  decltype(&gss_display_status) display_status;
  decltype(&gss_accept_sec_context) accept_sec_context;
  decltype(&gss_verify_mic) verify_mic;
};

// Loads the library once per process: 1 when the calls are there (loaded
// now or before), 0 when it is missing, lacks a call or failed before (a
// failure is not retried).  Logs "Cannot find <file>. GSSAPI disabled."
// (severity 2) or "<file> missing functions. GSSAPI disabled." (severity 3,
// the library is unloaded again).
int ssh_gssapi_dll_init(int client_only);

// The resolved table, or NULL while none is loaded.
const SshGssapiFunctions* ssh_gssapi_functions(void);

// The name type of "service@host" names (1.2.840.113554.1.2.1.4), built in
// so that no data symbol of the library is needed.
gss_OID ssh_gssapi_hostbased_service_name_type(void);

// For tests.  ssh_gssapi_set_library_file unloads what is loaded, forgets
// that loading was tried and names the file the next load opens (NULL: the
// standard one).  ssh_gssapi_set_functions installs a table as if it had
// been loaded (copied; NULL forgets it and that loading was tried).
void ssh_gssapi_set_library_file(const char* file);
void ssh_gssapi_set_functions(const SshGssapiFunctions* table);

// The mechanism table: "Kerberos" and "NTLM" with their DER-encoded object
// identifiers (tag and length included).  Names compare without case.

// The index-th mechanism name the configuration allows, or NULL past the
// end.
const char* ssh_gssapi_config_mechanism(size_t index, SshConfig config);
// The DER identifier of a known mechanism (its length in *len), or NULL.
const unsigned char* ssh_gssapi_mechanism_oid(const char* name, size_t* len);
// The table's name of the mechanism whose identifier has exactly this
// length and these bytes, or NULL.
const char* ssh_gssapi_oid_mechanism(const unsigned char* oid, size_t len);
// Whether the configuration allows the mechanism.
int ssh_gssapi_config_has_mechanism(const char* name, SshConfig config);
