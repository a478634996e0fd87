// Command-line option parsing with the usual getopt rules: options are
// single letters after "-", may be clustered ("-fr"), a letter followed by
// ":" in the option letters takes an argument (the rest of the word or the
// next word), "--" ends the options, and the first word that is not an
// option ends them too (words are not reordered).
//
// Unlike the classic parser, an option whose argument is missing (it was
// the last word) is still returned, with ssh_optval 0 and ssh_optarg NULL,
// so the caller can ignore it with its own message.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#define SSH_GETOPT_EOF (-1)

typedef struct SshGetOptDataRec {
  int reset;        // set to restart at argument 1 on the next call
  int ind;          // index of the next argument to look at
  int val;          // whether the last option had its argument
  const char* arg;  // the last option's argument, or NULL
  int opt;          // the letter of the last option, also when unknown
  int err;          // non-zero: write a message to stderr for unknown options
  int miss_arg;     // the last option needed an argument and had none
  int arg_num;      // position inside a cluster of letters (private)
} *SshGetOptData, SshGetOptDataStruct;

// The state used when ssh_getopt gets NULL.
extern SshGetOptDataStruct ssh_getopt_default_data;

#define ssh_opterr (ssh_getopt_default_data.err)
#define ssh_optind (ssh_getopt_default_data.ind)
#define ssh_optval (ssh_getopt_default_data.val)
#define ssh_optarg (ssh_getopt_default_data.arg)
#define ssh_optopt (ssh_getopt_default_data.opt)
#define ssh_optreset (ssh_getopt_default_data.reset)
#define ssh_optmissarg (ssh_getopt_default_data.miss_arg)

// Puts a state to its start (argument 1, no errors printed).
void ssh_getopt_init_data(SshGetOptData data);

// Returns the next option letter, '?' for a letter not in ostr (the letter
// is in opt), or SSH_GETOPT_EOF at the end of the options; then ind is the
// index of the first remaining argument.  data NULL uses
// ssh_getopt_default_data.
int ssh_getopt(int argc, char* const* argv, const char* ostr, SshGetOptData data);

#ifdef __cplusplus
}
#endif
