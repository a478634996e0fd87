// Runs our in-process SFTP server on standard input and output, so that
// OpenSSH's sftp client can drive it ("sftp -D <this program>").  An
// optional argument names the folder to serve from.
#include <stdio.h>
#include <unistd.h>

#include "qsh32/core/ssheloop.h"
#include "qsh32/net/sshfdstream.h"
#include "qsh32/sftp/sshfileserver.h"

int main(int argc, char** argv) {
  if (argc > 2 || (argc == 2 && chdir(argv[1]) != 0)) {
    fprintf(stderr, "usage: %s [folder]\n", argv[0]);
    return 2;
  }
  ssh_event_loop_initialize();
  SshStream stream = ssh_stream_fd_wrap2(0, 1, false);
  if (!stream) return 1;
  ssh_file_server_wrap(stream);
  // Returns once the server has ended and released its descriptors.
  ssh_event_loop_run();
  ssh_event_loop_uninitialize();
  return 0;
}
