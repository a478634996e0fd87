// Whether two folder paths name the same folder, judged on their text:
// runs of "/" count as one and a trailing "/" is ignored; names compare
// byte for byte (case matters).  Nothing touches the file system.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// 1 when a and b name the same folder, else 0.  "/" and "//" are the root;
// "" is not the root.  A NULL path counts as "".
int ssh_directory_is_same(const char *a, const char *b);

#ifdef __cplusplus
}
#endif
