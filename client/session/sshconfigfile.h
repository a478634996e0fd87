// Reading files in the SSH configuration format: an optional version line
// and metaconfig lines that choose the regular-expression syntax, then
// name/value lines, optionally under headings ("pattern:") that select the
// lines for an instance name.
#pragma once

#include <stdint.h>

#include "client/session/sshconfig.h"
#include "client/settings/sshuser.h"

// Decides whether the lines after a heading apply: nonzero when they do.
typedef int (*SshConfigHeadingCB)(const char* heading, const SshMetaConfig* metaconfig,
                                  void* context);

// Reads the variables of a file into two new parallel arrays of texts
// (freed with ssh_free_name_value_arrays).  Returns the number read, or -1
// when the file cannot be opened (the arrays are then NULL).  With
// remove_quotes every double quote is taken out of the values.  user may
// be NULL.
int ssh_config_read_variables_ext(SshUser user, const char* instance,
                                  SshConfigHeadingCB heading_cb, void* context,
                                  const char* filename, char*** names, char*** values,
                                  SshMetaConfig* metaconfig, int remove_quotes);
int ssh_config_read_variables(SshUser user, const char* instance, const char* filename,
                              char*** names, char*** values, SshMetaConfig* metaconfig,
                              int remove_quotes);
void ssh_free_name_value_arrays(int count, char** names, char** values);

// Splits "name value", "name=value" or "name = value": 0 with two new
// texts, 1 when the line has no name (or no separator).
int ssh_config_parse_line_pair(const char* line, char** name, char** value);

// Fills the record from a file: 1 when every variable was set, 0 otherwise
// (also for a missing or empty file name and a file that cannot be
// opened).  user may be NULL.
int ssh_config_read_file_ext(SshUser user, SshConfig config, const char* instance,
                             SshConfigHeadingCB heading_cb, void* context, const char* filename,
                             uint32_t config_type);
int ssh_config_read_file(SshUser user, SshConfig config, const char* instance,
                         const char* filename, uint32_t config_type);

// Splits one line and sets it (version 1.1, egrep syntax): the setter's
// result, or 1 when the line does not split.
int ssh_config_parse_line(SshConfig config, const char* line, uint32_t config_type);

// Reads BannerMessageFile into banner_message (at most 32767 bytes); a file
// that cannot be opened changes nothing.
void ssh_config_read_banner(SshConfig config);

// The heading's last character when that is ":", else NULL.
const char* ssh_config_heading_end(const char* text);
// Removes every double quote from text, in place.
void ssh_config_remove_quotes(char* text);
