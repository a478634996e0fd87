// Arbitrary bytes as an SSH configuration file: read with and without an
// instance and a heading callback, then set into a client and a server
// record, with the reader's promises checked on the way.
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "client/session/sshconfig.h"
#include "client/session/sshconfigfile.h"
#include "qsh32/core/sshdebug.h"
#include "qsh32/crypto/sshcrypto.h"
#include "tests/fuzz/fuzz_scratch.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "configuration reader invariant broken: %s\n", what);
    abort();
  }
}

void Quiet(const SshDebugMessage* message, void* context) {
  (void)message;
  (void)context;
}

int EveryOther(const char* heading, const SshMetaConfig* meta, void* context) {
  Check(meta->regex_syntax >= 0 && meta->regex_syntax <= 2, "syntax given to the callback");
  int* calls = static_cast<int*>(context);
  return (++*calls + static_cast<int>(std::strlen(heading))) % 2;
}

void CheckVariables(int count, char** names, char** values, const SshMetaConfig& meta,
                    bool quotes_removed) {
  Check(count >= 0, "a readable file gives a count");
  Check(names != nullptr && values != nullptr, "arrays exist");
  Check(meta.version_major >= 1 && meta.version_minor >= 0, "version at least 1.0");
  Check(meta.regex_syntax >= 0 && meta.regex_syntax <= 2, "known syntax");
  for (int i = 0; i < count; ++i) {
    Check(names[i][0] != '\0', "names are not empty");
    for (const char* p = names[i]; *p; ++p)
      Check(*p != '=' && *p != ' ' && *p != '\t' && *p != '\n', "names hold no blank or =");
    if (quotes_removed) Check(std::strchr(values[i], '"') == nullptr, "quotes removed");
  }
}

}  // namespace

// The crypto providers and the regex context are made once per process;
// making them here keeps them out of the first input's allocations.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  (void)argc;
  (void)argv;
  ssh_config_free(ssh_client_config_allocate());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ssh_debug_register_callback(Quiet, nullptr);
  const std::string path = fuzzscratch::Dir("sshconfig") + "/config";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }

  for (int variant = 0; variant < 3; ++variant) {
    char** names = nullptr;
    char** values = nullptr;
    SshMetaConfig meta;
    int calls = 0;
    int count = ssh_config_read_variables_ext(
        nullptr, variant == 1 ? "host1.example" : nullptr, variant == 2 ? EveryOther : nullptr,
        &calls, path.c_str(), &names, &values, &meta, variant != 0);
    CheckVariables(count, names, values, meta, variant != 0);
    ssh_free_name_value_arrays(count, names, values);
  }

  SshConfig client = ssh_client_config_allocate();
  ssh_config_read_file(nullptr, client, "host1.example", path.c_str(), SSH_CONFIG_TYPE_CLIENT);
  ssh_config_canonicalize_algs(client);
  ssh_config_free(client);
  SshConfig server = ssh_server_config_allocate();
  ssh_config_read_file(nullptr, server, "host1.example", path.c_str(),
                       SSH_CONFIG_TYPE_SERVER | SSH_CONFIG_TYPE_HOST_SPEC);
  ssh_config_canonicalize_algs(server);
  ssh_config_free(server);

  // Keywords with process-wide effects are put back.
  ssh_debug_set_level_string("");
  ssh_pytra_set_fips_mode(0);
  ssh_debug_register_callback(nullptr, nullptr);
  unlink(path.c_str());
  return 0;
}
