// Packets over a stream: each packet is a 32-bit big-endian length, a
// type byte and the payload (the length counts the type byte and the
// payload).  Used for the agent protocol.
#pragma once

#include <stdbool.h>
#include <stddef.h>

#include "qsh32/net/sshstream.h"

#ifdef __cplusplus
extern "C" {
#endif

// Longest packet accepted (type byte and payload); a longer length field
// ends the reception as a broken stream.
#define SSH_PACKET_WRAPPER_MAX_PACKET ((size_t)256 * 1024)

typedef struct SshPacketWrapperRec* SshPacketWrapper;

// One received packet; data is valid during the call only.
typedef void (*SshPacketReceiveProc)(unsigned int packet_type, const unsigned char* data,
                                     size_t len, void* context);
// The stream's input ended, or it delivered a malformed length (0, or
// longer than the maximum).  Called once; nothing is received afterwards.
typedef void (*SshPacketEofProc)(void* context);
// Output that had to wait for the stream has all been written.
typedef void (*SshPacketCanSendProc)(void* context);
// Every whole packet the stream had was delivered and the stream has no
// more input now: the end of a burst of received packets.
typedef void (*SshPacketDrainedProc)(void* context);

// Wraps stream, which the wrapper owns from now on.  Receiving is off until
// ssh_packet_wrapper_can_receive(wrapper, true).  Every callback may
// destroy the wrapper.  The callbacks may be NULL.
SshPacketWrapper ssh_packet_wrap(SshStream stream, SshPacketReceiveProc received,
                                 SshPacketEofProc eof, SshPacketCanSendProc can_send,
                                 void* context);
// Called (with the wrapper's context) at the end of each burst of received
// packets, so that a receiver may act once for the burst (write out what
// the packets carried, answer them together).  It may send and may destroy
// the wrapper.  NULL (the default) for none.
void ssh_packet_wrapper_set_drained(SshPacketWrapper wrapper, SshPacketDrainedProc drained);
// Destroys the wrapper and its stream; output not yet written is lost.
void ssh_packet_wrapper_destroy(SshPacketWrapper wrapper);

// Queues a packet and writes what the stream takes.  False when the
// payload is longer than the maximum or the stream is closed.
bool ssh_packet_wrapper_send(SshPacketWrapper wrapper, unsigned int packet_type,
                             const unsigned char* data, size_t len);
// The same with the payload in a buffer: when nothing waits for the stream
// and the stream is a stream-pair end, the framed packet goes to the other
// end whole, with the buffer's storage, without a copy, and the buffer is
// left empty (with other storage, or none); otherwise the payload is sent
// as by ssh_packet_wrapper_send and stays.  The caller clears the buffer
// afterwards either way.
struct SshBufferRec;
bool ssh_packet_wrapper_send_buffer(SshPacketWrapper wrapper, unsigned int packet_type,
                                    struct SshBufferRec* payload);
// Only from the received callback of `from`: sends the packet being
// received, type and payload unchanged, through `to`; when it is alone in
// the input of `from` and `to` could hand a buffer over, the packet's
// bytes are handed over as they lie, without a copy; the callback's data
// pointer is not used afterwards.  False as for ssh_packet_wrapper_send.
bool ssh_packet_wrapper_pass_on(SshPacketWrapper from, SshPacketWrapper to);
// True when nothing waits for the stream.
bool ssh_packet_wrapper_can_send(SshPacketWrapper wrapper);
// Turns receiving on or off; packets that arrive meanwhile wait.
void ssh_packet_wrapper_can_receive(SshPacketWrapper wrapper, bool status);
// Ends the output once everything queued has been written.
void ssh_packet_wrapper_send_eof(SshPacketWrapper wrapper);

#ifdef __cplusplus
}

namespace sshwire {
class Writer;
}

// The same with the payload built by a field writer; false also when the
// writer failed.
bool ssh_packet_wrapper_send_fields(SshPacketWrapper wrapper, unsigned int packet_type,
                                    sshwire::Writer& payload);
#endif
