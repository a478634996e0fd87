// Shared by the SSH2 layer fuzz targets: cuts the input into frames of
// [cross type byte][uint16 length][bytes] and sends them up a stream as
// the layer below would.  With server_messages_only every frame is an
// SSH message (SSH_CROSS_PACKET, type 0), as a server can send: the other
// cross-layer packets come from our own transport.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "qsh32/net/sshpacketwrapper.h"

namespace ssh2fuzz {

inline void FeedFrames(SshPacketWrapper below, const uint8_t* data, size_t size,
                       bool server_messages_only = false) {
  while (size >= 3) {
    unsigned int type = server_messages_only ? 0 : data[0] % 9;
    size_t len = (static_cast<size_t>(data[1]) << 8) | data[2];
    data += 3;
    size -= 3;
    if (len > size) len = size;
    ssh_packet_wrapper_send(below, type, data, len);
    data += len;
    size -= len;
  }
}

}  // namespace ssh2fuzz
