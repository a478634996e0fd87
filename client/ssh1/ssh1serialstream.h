// A buffered write stream: wraps the stream of a channel's local peer (a
// TCP connection, the X11 server, the agent), takes every write in full
// and hands the bytes to the peer as fast as the peer takes them.  Data
// from the server is never refused or cut, and the owner can ask to be
// told when everything it wrote has been delivered.
//
//   SshStream s = ssh_serial_stream_wrap(peer);   // owns peer from now on
//   ssh_stream_set_callback(s, OnPeerEvent, channel);
//   ssh_stream_write(s, data, len);                // always len (or 0)
//   ssh_serial_stream_params(s, OnDelivered, channel);
//   ...  OnDelivered(1, channel): all delivered; (0, channel): never will be
//
// Rules the owner may rely on:
// - Reads are the wrapped stream's own.  The owner hears input available,
//   disconnection and the wrapped stream's other events; never that it may
//   write, as writes do not block.
// - Once a write to the peer failed (or the peer disconnected), every later
//   write gives 0 and the bytes still held are dropped with the wrapper.
// - Ending the output is passed on once the bytes written before it have
//   been delivered, so that the peer gets them all before its end of input.
// - The owner may destroy the wrapper from inside its callback or its
//   notification; it is freed as soon as that call has returned.
#pragma once

#include <stddef.h>

#include "qsh32/net/sshstream.h"

// ok 1: every byte written so far has been delivered; ok 0: writing failed
// and the rest will not be.
typedef void (*SshSerialStreamNotify)(int ok, void* context);

// A new stream over stream, which it owns (destroyed with the wrapper).
SshStream ssh_serial_stream_wrap(SshStream stream);

// Registers the one delivery notification (replacing one registered
// before).  It is called at once with 1 when nothing is waiting, at once
// with 0 when writing has failed, otherwise once the waiting bytes are
// delivered (1) or writing fails (0); once called it is forgotten.  A
// stream that is not a wrapper ends the program.
void ssh_serial_stream_params(SshStream stream, SshSerialStreamNotify notify, void* context);

// Bytes written but not yet delivered (0 for a stream that is not a
// wrapper); owners that must not hold too much stop feeding the wrapper
// while this is large.
size_t ssh_serial_stream_buffered(SshStream stream);
