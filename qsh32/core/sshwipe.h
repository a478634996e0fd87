// Wiping secrets held in C++ containers (passwords, passphrases, key bytes):
// every byte the container holds, its spare capacity included, is
// overwritten with ssh_memzero, then the container is emptied.  C buffers go
// through ssh_memzero itself, SshBuffer records wipe themselves on clear and
// free.  Code that drops a secret calls these, so that an audit of secret
// handling greps "ssh_wipe_" and "ssh_memzero".
#pragma once

#include <string>
#include <vector>

void ssh_wipe_string(std::string* s);
// Each string, then the list itself.
void ssh_wipe_strings(std::vector<std::string>* v);
void ssh_wipe_vector(std::vector<unsigned char>* v);
