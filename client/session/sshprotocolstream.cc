// The protocol stream: a library stream whose reads take the window's
// queued input and whose writes hand host data to the owner at once.
#include "client/session/sshprotocolstream.h"

#include <cstring>

#include "qsh32/core/sshdebug.h"
#include "qsh32/core/ssheloop.h"

// Connects a window to a library stream without a socket. Input from the window is appended to a
// buffer and the library is notified; it then fetches the bytes through CBStreamRead. Host data
// takes no buffer and reaches the owner inside CBStreamWrite. Init must succeed before anything
// else works, and after CBStreamDestroy the object remains as an empty shell until its owner
// deletes it.
#define SSH_DEBUG_MODULE "winStream"

CSshProtocolStream::CSshProtocolStream()
    : m_ownerCallback(nullptr),
      m_ownerContext(nullptr),
      m_stream(nullptr),
      m_pBuffer(nullptr),
      m_readBlocked(false),
      m_notifyPending(false),
      m_libraryCallback(nullptr),
      m_libraryContext(nullptr) {
  SSH_DEBUG(6, ("CSshProtocolStream"));
}

CSshProtocolStream::~CSshProtocolStream() {
  SSH_DEBUG(6, ("~CSshProtocolStream"));
  // A notification still waiting in the event loop holds a pointer to this object and would run on
  // freed memory.
  ssh_cancel_timeouts(CBNotifyInput, this);
  if (m_stream) {
    // Never handed over (or the library forgot it): nobody else will.
    SSH_DEBUG(2, ("stream still open when its object goes; destroying it"));
    ssh_stream_destroy(m_stream);
  }
}

// Called once per object, as the assertion checks. On failure the buffer is released again, so
// AppendInput refuses data just as it does after the stream's end.
int CSshProtocolStream::Init(SshProtocolStreamOwnerCB callback, void* context) {
  SSH_ASSERT(!m_pBuffer);
  m_ownerCallback = callback;
  m_ownerContext = context;
  m_pBuffer = ssh_xbuffer_allocate();
  m_readBlocked = true;
  m_notifyPending = false;
  m_libraryCallback = nullptr;
  m_libraryContext = nullptr;
  m_stream = ssh_stream_create(&kMethods, this);
  if (!m_stream) {
    ssh_buffer_free(m_pBuffer);
    m_pBuffer = nullptr;
    return -1;
  }
  return 0;
}

int CSshProtocolStream::AppendInput(const unsigned char* data, size_t len) {
  if (!m_pBuffer) return -1;
  // Tested before appending, so the limit can be passed by one piece: with 104857599 bytes queued
  // a further 4096 are still taken, and the next call is refused.
  if (ssh_buffer_len(m_pBuffer) >= kMaxQueuedInput) {
    SSH_DEBUG(3, ("input queue full; %zu bytes dropped", len));
    return -1;
  }
  if (ssh_buffer_append(m_pBuffer, data, len) != SSH_BUFFER_OK) return 1;
  // The bytes are in the buffer before this call because the library may read them from within it.
  if (m_libraryCallback) m_libraryCallback(SSH_STREAM_INPUT_AVAILABLE, m_libraryContext);
  return 0;
}

int CSshProtocolStream::CBStreamRead(void* context, unsigned char* buffer, size_t size) {
  CSshProtocolStream* self = static_cast<CSshProtocolStream*>(context);
  size_t have = ssh_buffer_len(self->m_pBuffer);
  // An empty queue answers -1, meaning nothing to read for now, and the library waits for the next
  // input notification. With 10 bytes queued and room for 4, successive reads give 4, 4, 2 and
  // then -1.
  if (have == 0) {
    self->m_readBlocked = true;
    return -1;
  }
  self->m_readBlocked = false;
  size_t n = have < size ? have : size;
  memcpy(buffer, ssh_buffer_ptr(self->m_pBuffer), n);
  ssh_buffer_consume(self->m_pBuffer, n);
  return static_cast<int>(n);
}

int CSshProtocolStream::CBStreamWrite(void* context, const unsigned char* data, size_t size) {
  CSshProtocolStream* self = static_cast<CSshProtocolStream*>(context);
  if (self->m_ownerCallback) self->m_ownerCallback(data, size, self->m_ownerContext);
  // Reports everything as written even when no owner listens, so the host side never has to wait
  // for the window.
  return static_cast<int>(size);
}

void CSshProtocolStream::CBStreamOutputEof(void*) { SSH_DEBUG(6, ("CBStreamOutputEof")); }

void CSshProtocolStream::CBStreamSetCallback(void* context, SshStreamCallback callback,
                                             void* callback_context) {
  CSshProtocolStream* self = static_cast<CSshProtocolStream*>(context);
  self->m_libraryCallback = callback;
  self->m_libraryContext = callback_context;
  self->m_readBlocked = true;
  // Input queued before the library set its callback has not been announced, and this notification
  // makes up for it. The flag keeps a second timeout from being added while one is waiting.
  if (callback && !self->m_notifyPending) {
    // Told after the library's own call has returned.
    self->m_notifyPending = true;
    ssh_register_timeout(0, 0, CBNotifyInput, self);
  }
}

void CSshProtocolStream::CBNotifyInput(void* context) {
  CSshProtocolStream* self = static_cast<CSshProtocolStream*>(context);
  // Cleared before the call, since the library may set a new callback from inside it and must then
  // be able to schedule another notification.
  self->m_notifyPending = false;
  if (self->m_libraryCallback)
    self->m_libraryCallback(SSH_STREAM_INPUT_AVAILABLE, self->m_libraryContext);
}

// Releases what the library used but not the object, which belongs to the owner. The null stream
// keeps the destructor from destroying it twice, and the null buffer makes AppendInput return -1.
void CSshProtocolStream::CBStreamDestroy(void* context) {
  CSshProtocolStream* self = static_cast<CSshProtocolStream*>(context);
  SSH_DEBUG(6, ("CBStreamDestroy - destroy buffer"));
  ssh_cancel_timeouts(CBNotifyInput, self);
  self->m_notifyPending = false;
  ssh_buffer_free(self->m_pBuffer);
  self->m_pBuffer = nullptr;
  self->m_stream = nullptr;
  self->m_libraryCallback = nullptr;
  self->m_libraryContext = nullptr;
}

const SshStreamMethodsStruct CSshProtocolStream::kMethods = {
    CSshProtocolStream::CBStreamRead, CSshProtocolStream::CBStreamWrite,
    CSshProtocolStream::CBStreamOutputEof, CSshProtocolStream::CBStreamSetCallback,
    CSshProtocolStream::CBStreamDestroy};
