#include "qsh32/core/sshwipe.h"

#include "qsh32/core/sshmalloc.h"

// Growing to the capacity never moves the bytes; it brings what an earlier,
// longer content left behind the end into the range that is wiped.

void ssh_wipe_string(std::string* s) {
  s->resize(s->capacity());
  ssh_memzero(&(*s)[0], s->size());
  s->clear();
}

void ssh_wipe_strings(std::vector<std::string>* v) {
  for (std::string& s : *v) ssh_wipe_string(&s);
  v->clear();
}

void ssh_wipe_vector(std::vector<unsigned char>* v) {
  v->resize(v->capacity());
  if (!v->empty()) ssh_memzero(v->data(), v->size());
  v->clear();
}
