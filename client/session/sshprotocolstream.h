// The in-process stream that joins one channel of the connection (or the
// SSH1 session) to a window: what the host sends goes straight to the
// owner's callback; what the window sends is queued until the library
// reads it.
#pragma once

#include <stddef.h>

#include "qsh32/net/sshstream.h"
#include "qsh32/util/sshbuffer.h"

// Receives host data; data is valid during the call only.
typedef void (*SshProtocolStreamOwnerCB)(const unsigned char* data, size_t len, void* context);

class CSshProtocolStream {
 public:
  // Input is taken while less than this much is queued.
  static const size_t kMaxQueuedInput = 104857600;  // 100 MiB

  CSshProtocolStream();
  // Deleted by the owner after the library destroyed the stream.
  ~CSshProtocolStream();
  CSshProtocolStream(const CSshProtocolStream&) = delete;
  CSshProtocolStream& operator=(const CSshProtocolStream&) = delete;

  // 0 on success, -1 when the library stream could not be made.  A NULL
  // callback discards host data.
  int Init(SshProtocolStreamOwnerCB callback, void* context);
  // The library stream, for the channel; NULL once the library destroyed it.
  SshStream GetStream() const { return m_stream; }
  // Queues window data for the host.  0 when queued; 1 when the buffer
  // refused it; -1 when it was dropped (100 MiB already queued, or the
  // library has destroyed the stream).
  int AppendInput(const unsigned char* data, size_t len);

 private:
  // The five methods, in the order read, write, output end, set callback,
  // destroy.
  static const SshStreamMethodsStruct kMethods;
  static int CBStreamRead(void* context, unsigned char* buffer, size_t size);
  static int CBStreamWrite(void* context, const unsigned char* data, size_t size);
  static void CBStreamOutputEof(void* context);
  static void CBStreamSetCallback(void* context, SshStreamCallback callback,
                                  void* callback_context);
  static void CBStreamDestroy(void* context);
  static void CBNotifyInput(void* context);

  SshProtocolStreamOwnerCB m_ownerCallback;
  void* m_ownerContext;
  SshStream m_stream;
  SshBuffer m_pBuffer;
  bool m_readBlocked;
  bool m_notifyPending;
  SshStreamCallback m_libraryCallback;
  void* m_libraryContext;
};
