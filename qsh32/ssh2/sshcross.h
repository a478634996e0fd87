// Cross-layer packets: how the SSH2 transport, user-authentication and
// connection layers talk to each other.  The layers are stacked on library
// streams; every unit on such a stream is framed as the packet wrapper
// frames it: a 32-bit big-endian length (of the type byte plus contents),
// one cross-packet type byte, then the contents.  SSH_CROSS_PACKET carries
// one SSH message (its message number byte first); the other types carry
// the fields listed beside them in SSH encoding ("string" = uint32 length
// and bytes).
#pragma once

typedef enum {
  SSH_CROSS_PACKET = 0,          // byte msg number, fields...  (both ways)
  SSH_CROSS_DISCONNECT = 1,      // boolean locally_generated, uint32 reason,
                                 // string description, string language (up)
                                 // uint32 reason, string description (down:
                                 // send a disconnect and close)
  SSH_CROSS_DEBUG = 2,           // boolean always_display, string message,
                                 // string language (up)
  SSH_CROSS_STARTUP = 3,         // nothing (up: keys are in use)
  SSH_CROSS_ALGORITHMS = 4,      // nine strings: kex, host key, (unused),
                                 // cipher c2s, cipher s2c, mac c2s, mac s2c,
                                 // compression c2s, compression s2c (up,
                                 // after every completed key exchange)
  SSH_CROSS_REKEY_REQUEST = 5,   // seven strings: cipher c2s, cipher s2c,
                                 // mac c2s, mac s2c, compression c2s,
                                 // compression s2c, host key (down)
  SSH_CROSS_AUTHENTICATED = 6,   // string user name (up, from the
                                 // authentication layer)
  SSH_CROSS_SERVICE_ACCEPT = 7,  // string service name (up: the transport
                                 // got SERVICE_ACCEPT / accepted a request)
  SSH_CROSS_SESSION_ID = 8       // string session identifier (up, from the
                                 // transport, once, after the first key
                                 // exchange and before SERVICE_ACCEPT): the
                                 // authentication methods sign with it
} SshCrossPacketType;
