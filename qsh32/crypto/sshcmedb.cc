// The certificate manager's external databases.  None is available in
// this build: adding one is refused, so searches use the cached CRLs only.
#include "qsh32/crypto/sshcm_internal.h"

bool ssh_cm_edb_ocsp_init(SshCMContext) { return false; }
bool ssh_cm_edb_http_init(SshCMContext) { return false; }
bool ssh_cm_edb_ldap_init(SshCMContext, const char*) { return false; }

namespace sshcm {

bool StartFetch(Fetch*) { return false; }

}  // namespace sshcm
