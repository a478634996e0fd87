// Forwarded connections of an SSH1 connection: the channel record, the
// listeners of local forwards and the remote forwards the server accepted.
// Internal to client/ssh1 (the session module makes the listeners and the
// accepted-forward list; the packet layer dispatches the channel messages).
//
// Channel numbers: the server's number is `remote`; ours (`local`, from 1,
// skipping numbers in use) is given when the channel is joined to a local
// peer, and is the key of every lookup.  A channel closes through four
// flags in any order (close sent and received, close confirmation sent and
// received); it is then dying until its buffered output has reached the
// local peer, and deleted.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "client/session/sshconfig.h"
#include "client/ssh1/ssh1conn.h"
#include "qsh32/core/sshoperation.h"
#include "qsh32/net/sshstream.h"
#include "qsh32/net/sshtcp.h"

// A local peer's write buffer above this pauses the reader of the server
// (SSH1 has no channel flow control).
#define SSH1_CHANNEL_HIGH_WATER (1024u * 1024u)
// Bytes read from a local peer at a time.
#define SSH1_CHANNEL_READ_SIZE 512

struct Ssh1Channel {
  Ssh1Channel* next;
  Ssh1Connection* connection;
  uint32_t remote;  // the server's channel number
  uint32_t local;   // ours; 0 until the channel is joined to its local peer
  char* target;       // host connected to
  char* originator;   // where the connection came from
  char* port;         // the target's port text
  char* description;  // the originator text the server gets or sent
  SshOperationHandle pending_connect;
  SshStream stream;  // buffered write stream over the local peer, or NULL
  int close_confirmation_received;
  int close_confirmation_sent;
  int close_received;
  int close_sent;
  int dying;
  int forming;    // our PORT_OPEN awaits the server's answer
  int congested;  // counted in connection->congested_channels
  struct Ssh1AgentConnect* agent_connect;  // the agent transport's answer awaited
};

struct Ssh1LocalForward {
  Ssh1LocalForward* next;
  Ssh1Connection* connection;
  SshTcpListener listener;
  SshForward entry;  // the configuration's entry (not owned)
};

struct Ssh1RemoteForward {
  Ssh1RemoteForward* next;
  SshForward entry;  // the configuration's entry (not owned)
};

// A new message of a type, to be filled with the encodings, and its
// sending: the buffer is freed; 1, or 0 when the connection was destroyed.
SshBuffer ssh1_new_message(unsigned type);
int ssh1_send_message(Ssh1Connection* c, SshBuffer msg);

// A port text of a forward: an unsigned number in C notation ("0x" hex, a
// leading 0 octal) that must be wholly a number from 1 to 65535.
bool ssh1_forward_port(const char* text, uint32_t* port);

// Starts the listener of a local forward entry on listen_address.  False
// (nothing kept) when the listener cannot be made.
bool ssh1_local_forward_start(Ssh1Connection* c, SshForward entry, const char* listen_address);

// Reads the local peer of an open channel (512 bytes at a time) and sends
// what it gives.  1, or 0 when the connection was destroyed (the channel
// may be gone in either case).
int ssh1_channel_read(Ssh1Channel* ch);

// Unlinks and frees a channel: its texts, a pending connect, its stream.
void ssh1_channel_delete(Ssh1Channel* ch);

// Session (ssh1session.cc): cancels the terminal re-read; the listeners'
// closing at the start of destruction calls it.
void ssh1_session_cancel_timeouts(Ssh1Connection* c);
