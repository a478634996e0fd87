// Command-line option parsing (getopt rules; missing arguments reported
// through the state instead of an error letter).
#include "qsh32/util/sshgetopt.h"

#include <stdio.h>
#include <string.h>

extern "C" {

SshGetOptDataStruct ssh_getopt_default_data = {0, 1, 0, nullptr, 0, 0, 0, 0};

void ssh_getopt_init_data(SshGetOptData data) {
  data->reset = 0;
  data->ind = 1;
  data->val = 0;
  data->arg = nullptr;
  data->opt = 0;
  data->err = 0;
  data->miss_arg = 0;
  data->arg_num = 0;
}

int ssh_getopt(int argc, char* const* argv, const char* ostr, SshGetOptData data) {
  if (!data) data = &ssh_getopt_default_data;
  if (data->reset || data->ind < 1) {
    data->reset = 0;
    data->ind = 1;
    data->arg_num = 0;
  }
  data->val = 0;
  data->arg = nullptr;
  data->miss_arg = 0;

  if (data->arg_num == 0) {
    // At the start of a word: is it a cluster of option letters?
    if (data->ind >= argc || !argv[data->ind]) return SSH_GETOPT_EOF;
    const char* word = argv[data->ind];
    if (word[0] != '-' || word[1] == '\0') return SSH_GETOPT_EOF;
    if (strcmp(word, "--") == 0) {
      data->ind++;
      return SSH_GETOPT_EOF;
    }
    data->arg_num = 1;
  }

  const char* word = argv[data->ind];
  int letter = static_cast<unsigned char>(word[data->arg_num++]);
  bool last_in_word = word[data->arg_num] == '\0';
  const char* spec = letter != ':' ? strchr(ostr, letter) : nullptr;
  data->opt = letter;

  if (!spec) {
    if (data->err) fprintf(stderr, "%s: unknown option -- %c\n", argv[0], letter);
    if (last_in_word) {
      data->ind++;
      data->arg_num = 0;
    }
    return '?';
  }
  if (spec[1] != ':') {
    if (last_in_word) {
      data->ind++;
      data->arg_num = 0;
    }
    return letter;
  }
  // The option takes an argument: the rest of this word, or the next word.
  if (!last_in_word) {
    data->arg = word + data->arg_num;
    data->val = 1;
    data->ind++;
  } else if (data->ind + 1 < argc && argv[data->ind + 1]) {
    data->arg = argv[data->ind + 1];
    data->val = 1;
    data->ind += 2;
  } else {
    data->miss_arg = 1;
    data->ind++;
  }
  data->arg_num = 0;
  return letter;
}

}  // extern "C"
