// The SOCKS server of "socks" tunnels.  Three threads of one state machine
// share the record: the main thread runs the SOCKS exchange, the reader
// moves the application's bytes into in_buf one at a time (so that nothing
// after the request is taken from the stream), the writer moves out_buf
// into the stream.

#include "client/session/sshsocksfilter.h"

#include <string.h>

#include <string>

#include "qsh32/core/sshdebug.h"
#include "qsh32/core/ssheloop.h"
#include "qsh32/core/sshfsm.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/net/sshsocks.h"
#include "qsh32/util/sshbuffer.h"

// Answers a local application's SOCKS request on a stream and passes the stream on once a CONNECT
// target is known. The main steps run from greeting to method answer, request, success reply and
// handover, or branch to a refusal, and finish in main_end, which frees the record. Main parses
// in_buf and, when bytes are lacking, wakes the reader for one more; its replies go into out_buf,
// where out_buf_grown wakes the writer. StreamEvent resumes a thread blocked on I/O, while the
// conditions resume threads that wait for each other. Once f->stream is null, the reader and the
// writer finish on their next run.
#define SSH_DEBUG_MODULE "SshSocksFilter"

namespace {

struct SocksFilterState {
  SshFSM fsm = nullptr;
  SshStream stream = nullptr;
  SshCommon common = nullptr;
  SshFSMThread main = nullptr;
  SshFSMThread writer = nullptr;
  SshFSMThread reader = nullptr;
  // Set once the request has been accepted; a reader that runs after that finishes without
  // touching the stream, whose next bytes belong to the channel.
  int negotiated = 0;
  SshBuffer in_buf = nullptr;
  SshBuffer out_buf = nullptr;
  // The reader signals read_more and the writer written_some. Main signals the other two:
  // in_buf_shrunk means that it wants another byte, whether or not the buffer got smaller, and
  // out_buf_grown that a reply has been queued.
  SshFSMCondition read_more = nullptr;
  SshFSMCondition written_some = nullptr;
  SshFSMCondition in_buf_shrunk = nullptr;
  SshFSMCondition out_buf_grown = nullptr;
  // Null after an abort or the handover, when the creator has nothing left to abort.
  SshOperationHandle handle = nullptr;
  SshOperationHandle pending = nullptr;
  int error_code = 0;
  // Taken from the greeting. The request must carry the same version, and the reply codes are
  // chosen by it.
  unsigned int version = 0;
  ActiveForward forward = nullptr;
  SshSocksFilterDoneProc on_done = nullptr;
  void* done_context = nullptr;
  // The forwarding code's side of this connection.
  std::string originator_address;
  std::string originator_port;
  std::string listen_port;
  SshSocksFilterOpenProc open = nullptr;
  // Filled by main_request. Its host and port strings are lent to open, so they must last until
  // main_end clears them.
  SocksInfoStruct request{};
  // A thread that sleeps until the stream reports I/O again.
  bool reader_waits_io = false;
  bool writer_waits_io = false;
  // Keeps EndFilter from redirecting main a second time, for example when an abort follows a
  // disconnect.
  bool ending = false;
};

// Declared ahead because the steps, EndFilter and the name table refer to steps that are defined
// further down.
SSH_FSM_STEP(main_greeting);
SSH_FSM_STEP(main_method);
SSH_FSM_STEP(main_request);
SSH_FSM_STEP(main_success);
SSH_FSM_STEP(main_handover);
SSH_FSM_STEP(main_refuse);
SSH_FSM_STEP(main_end);
SSH_FSM_STEP(reader_read);
SSH_FSM_STEP(reader_wait);
SSH_FSM_STEP(writer_write);

const SshFSMStateDebugStruct kStateNames[] = {
    {"main_greeting", "Read the greeting", main_greeting},
    {"main_method", "Send the method answer", main_method},
    {"main_request", "Read the request", main_request},
    {"main_success", "Send the success reply", main_success},
    {"main_handover", "Hand the stream to the channel", main_handover},
    {"main_refuse", "Send a refusal", main_refuse},
    {"main_end", "End the filter", main_end},
    {"reader_read", "Read one byte", reader_read},
    {"reader_wait", "Wait until more input is wanted", reader_wait},
    {"writer_write", "Write the output buffer", writer_write},
};

SocksFilterState* State(void* fsm_context) { return static_cast<SocksFilterState*>(fsm_context); }

// Sends the main thread to its end state from anywhere.
void EndFilter(SocksFilterState* f) {
  // main is null once main_end has begun its teardown, so a late call finds no thread to steer.
  if (f->ending || f->main == nullptr) return;
  f->ending = true;
  ssh_fsm_set_next(f->main, main_end);
  ssh_fsm_continue(f->main);
}

void DropStream(SocksFilterState* f) {
  if (f->stream == nullptr) return;
  // The callback goes first, so that destroying the stream cannot lead back into StreamEvent with
  // this record.
  ssh_stream_set_callback(f->stream, nullptr, nullptr);
  ssh_stream_destroy(f->stream);
  f->stream = nullptr;
}

void StreamEvent(SshStreamNotification notification, void* context) {
  SocksFilterState* f = static_cast<SocksFilterState*>(context);
  switch (notification) {
    case SSH_STREAM_INPUT_AVAILABLE:
      // The flag tells a reader asleep on I/O from one parked in reader_wait. Without it, arriving
      // input would resume the parked reader and take a byte that main has not asked for; such
      // input simply stays in the stream.
      if (f->reader != nullptr && f->reader_waits_io) {
        f->reader_waits_io = false;
        ssh_fsm_continue(f->reader);
      }
      break;
    case SSH_STREAM_CAN_OUTPUT:
      if (f->writer != nullptr && f->writer_waits_io) {
        f->writer_waits_io = false;
        ssh_fsm_continue(f->writer);
      }
      break;
    case SSH_STREAM_DISCONNECTED:
      // Only the callback is removed here; the stream itself is destroyed by main_end.
      if (f->stream != nullptr) ssh_stream_set_callback(f->stream, nullptr, nullptr);
      EndFilter(f);
      break;
  }
}

// Timeout of main_refuse. It moves the suspended main thread on to the teardown.
void RefusalDelayOver(void* context) {
  SocksFilterState* f = static_cast<SocksFilterState*>(context);
  ssh_fsm_set_next(f->main, main_end);
  ssh_fsm_continue(f->main);
}

void AbortFilter(void* context) {
  SocksFilterState* f = static_cast<SocksFilterState*>(context);
  SSH_DEBUG(3, ("Aborting SocksFilter..."));
  ssh_operation_abort(f->pending);
  f->pending = nullptr;
  if (f->stream != nullptr) ssh_stream_set_callback(f->stream, nullptr, nullptr);
  // Cleared before the filter ends, so that main_end does not call back the party that is
  // aborting.
  f->on_done = nullptr;
  ssh_cancel_timeouts(RefusalDelayOver, f);
  // The operation is already being aborted, so main_end must not find the handle and unregister it
  // again.
  f->handle = nullptr;
  // The forward goes with whoever aborted us.
  f->forward = nullptr;
  EndFilter(f);
}

// Waits for one more byte from the reader.
SshFSMStepStatus WantInput(SocksFilterState* f, SshFSMThread thread) {
  // The reader has finished, so nobody would ever signal read_more; waiting would leave the filter
  // hanging.
  if (f->reader == nullptr) {
    SSH_FSM_SET_NEXT(main_end);
    return SSH_FSM_CONTINUE;
  }
  // Main keeps its current step while it waits, so after the wake-up the same parse runs again
  // over the longer buffer.
  ssh_fsm_condition_signal(f->in_buf_shrunk);
  return ssh_fsm_condition_wait(thread, f->read_more);
}

// Ends the exchange without a SOCKS reply: the application just sees its connection close.
// Refusals that deserve an answer go to main_refuse instead.
SshFSMStepStatus Failed(SshFSMThread thread, SshSocksError err) {
  SSH_DEBUG(3, ("Got err %d from SshSocks.", static_cast<int>(err)));
  SSH_FSM_SET_NEXT(main_end);
  return SSH_FSM_CONTINUE;
}

SSH_FSM_STEP(main_greeting) {
  SocksFilterState* f = State(fsm_context);
  SocksInfoStruct info{};
  // With one byte per round, a SOCKS 5 greeting of the bytes 5, 1, 0 needs three: the parser asks
  // to try again after 5 and after 1, and succeeds when 0 completes the list of one method.
  SshSocksError err = ssh_socks_server_parse_methods(f->in_buf, &info);
  if (err == SSH_SOCKS_TRY_AGAIN) return WantInput(f, thread);
  ssh_socks_info_clear(&info);
  if (err != SSH_SOCKS_SUCCESS) return Failed(thread, err);
  f->version = info.socks_version_number;
  SSH_FSM_SET_NEXT(main_method);
  return SSH_FSM_CONTINUE;
}

SSH_FSM_STEP(main_method) {
  SocksFilterState* f = State(fsm_context);
  SocksInfoStruct info{};
  info.socks_version_number = f->version;
  SshSocksError err = ssh_socks_server_generate_method(f->out_buf, &info);
  if (err != SSH_SOCKS_SUCCESS) return Failed(thread, err);
  // Main does not wait for the answer to go out but starts on the request at once; the writer
  // works in parallel.
  ssh_fsm_condition_signal(f->out_buf_grown);
  SSH_FSM_SET_NEXT(main_request);
  return SSH_FSM_CONTINUE;
}

SSH_FSM_STEP(main_request) {
  SocksFilterState* f = State(fsm_context);
  SshSocksError err = ssh_socks_server_parse_open(f->in_buf, &f->request);
  if (err == SSH_SOCKS_TRY_AGAIN) return WantInput(f, thread);
  if (err != SSH_SOCKS_SUCCESS) return Failed(thread, err);
  // Checked before the command, since the refusal is built for the version agreed in the greeting.
  if (f->request.socks_version_number != f->version) {
    SSH_DEBUG(3, ("Version changed in the middle of the transaction (using ver %d, client gave "
                  "%d).",
                  static_cast<int>(f->version), static_cast<int>(f->request.socks_version_number)));
    f->error_code = 1;
    SSH_FSM_SET_NEXT(main_refuse);
    return SSH_FSM_CONTINUE;
  }
  if (f->request.command_code != SSH_SOCKS_COMMAND_CONNECT) {
    SSH_DEBUG(3, ("Invalid command %d.", static_cast<int>(f->request.command_code)));
    // The two protocol versions have separate reply codes, and only version 5 can name the
    // unsupported command as the reason.
    f->error_code =
        f->version == 5 ? SSH_SOCKS5_REPLY_COMMAND_NOT_SUPPORTED : SSH_SOCKS4_REPLY_FAILED;
    SSH_FSM_SET_NEXT(main_refuse);
    return SSH_FSM_CONTINUE;
  }
  if (f->request.ip == nullptr || f->request.port == nullptr) {
    SSH_DEBUG(3, ("The request names no target."));
    SSH_FSM_SET_NEXT(main_end);
    return SSH_FSM_CONTINUE;
  }
  // No more input is requested from here on, so the reader stays parked in reader_wait; the flag
  // also stops it should it be resumed.
  f->negotiated = 1;
  SSH_FSM_SET_NEXT(main_success);
  return SSH_FSM_CONTINUE;
}

SSH_FSM_STEP(main_success) {
  SocksFilterState* f = State(fsm_context);
  SSH_DEBUG(5, ("Sending SUCCESS reply."));
  // The reader takes one byte at a time and no more once the request is
  // complete, so nothing can follow it here.  Should something have, it
  // cannot be given back to the stream: give up rather than lose it.
  if (ssh_buffer_len(f->in_buf) != 0) {
    SSH_DEBUG(2, ("Data after the request; closing."));
    SSH_FSM_SET_NEXT(main_end);
    return SSH_FSM_CONTINUE;
  }
  SocksInfoStruct reply{};
  reply.socks_version_number = f->version;
  reply.command_code = f->version == 5 ? SSH_SOCKS5_REPLY_SUCCESS : SSH_SOCKS4_REPLY_GRANTED;
  // The reply only borrows these strings from the record, which is why it is never passed to
  // ssh_socks_info_clear as f->request is.
  reply.ip = const_cast<char*>(f->originator_address.c_str());
  reply.port = const_cast<char*>(f->listen_port.c_str());
  SshSocksError err = ssh_socks_server_generate_reply(f->out_buf, &reply);
  if (err != SSH_SOCKS_SUCCESS) {
    SSH_DEBUG(3, ("Failed to generate reply (err = %d).", static_cast<int>(err)));
    SSH_FSM_SET_NEXT(main_end);
    return SSH_FSM_CONTINUE;
  }
  ssh_fsm_condition_signal(f->out_buf_grown);
  SSH_FSM_SET_NEXT(main_handover);
  return SSH_FSM_CONTINUE;
}

SSH_FSM_STEP(main_handover) {
  SocksFilterState* f = State(fsm_context);
  // A lost stream or a finished writer means the reply can no longer be sent, and waiting for
  // written_some would never end.
  if (f->stream == nullptr || f->writer == nullptr) {
    SSH_FSM_SET_NEXT(main_end);
    return SSH_FSM_CONTINUE;
  }
  // The success reply must be out before the stream changes hands, or the channel's data could
  // overtake it. Each partial write wakes this step, which checks the length afresh.
  if (ssh_buffer_len(f->out_buf) > 0) {
    SSH_DEBUG(4, ("At least part of reply packet still lingering in buffers. Waiting more."));
    ssh_fsm_condition_signal(f->out_buf_grown);
    return ssh_fsm_condition_wait(thread, f->written_some);
  }
  SSH_DEBUG(0, ("Opening a connection to \"%s\", port %s.", f->request.ip, f->request.port));
  ssh_stream_set_callback(f->stream, nullptr, nullptr);
  SshStream stream = f->stream;
  ActiveForward forward = f->forward;
  // With the field null, main_end's DropStream leaves the stream alone, and a writer that is
  // resumed later finishes instead of writing into the channel's stream.
  f->stream = nullptr;
  f->forward = nullptr;
  // The forward and its stream belong to the channel from here on: the
  // forwarding code stops pointing at this filter before the open runs,
  // and an abort during the open finds nothing left to do.
  ssh_operation_unregister(f->handle);
  f->handle = nullptr;
  SshSocksFilterDoneProc on_done = f->on_done;
  // Taken out of the record so that main_end does not report the end a second time.
  f->on_done = nullptr;
  if (on_done != nullptr) on_done(f->done_context);
  // The host, port and originator strings still belong to the record, which main_end frees only
  // after this call has returned.
  f->open(f->common, stream, f->request.ip, f->request.port, f->originator_address.c_str(),
          f->originator_port.c_str(), forward);
  SSH_FSM_SET_NEXT(main_end);
  return SSH_FSM_CONTINUE;
}

SSH_FSM_STEP(main_refuse) {
  SocksFilterState* f = State(fsm_context);
  SocksInfoStruct reply{};
  reply.socks_version_number = f->version;
  reply.command_code = static_cast<unsigned int>(f->error_code);
  // A refusal has no address to report, so fixed placeholders fill the reply's address fields.
  reply.ip = const_cast<char*>("0.0.0.0");
  reply.port = const_cast<char*>("1");
  SshSocksError err = ssh_socks_server_generate_reply(f->out_buf, &reply);
  if (err != SSH_SOCKS_SUCCESS) {
    SSH_DEBUG(3, ("Failed to generate reply (err = %d).", static_cast<int>(err)));
    SSH_FSM_SET_NEXT(main_end);
    return SSH_FSM_CONTINUE;
  }
  ssh_fsm_condition_signal(f->out_buf_grown);
  ssh_register_timeout(SSH_SOCKS_FILTER_REFUSAL_DELAY, 0, RefusalDelayOver, f);
  // Main sleeps while the writer sends the refusal. The timeout ends the wait, unless a
  // disconnect, an abort or a failed write does so earlier through EndFilter.
  return SSH_FSM_SUSPENDED;
}

SSH_FSM_STEP(main_end) {
  SocksFilterState* f = State(fsm_context);
  // The filter may end before the refusal delay is over; a timeout left behind would fire with a
  // freed record.
  ssh_cancel_timeouts(RefusalDelayOver, f);
  DropStream(f);
  // Null here after an abort or a handover, so on_done runs at most once in the life of a filter.
  SshSocksFilterDoneProc on_done = f->on_done;
  f->on_done = nullptr;
  ssh_operation_unregister(f->handle);
  f->handle = nullptr;
  // The other threads are killed once this state has returned; they
  // touch nothing of the record then.
  f->main = f->reader = f->writer = nullptr;
  ssh_fsm_destroy(f->fsm);
  ssh_buffer_free(f->in_buf);
  ssh_buffer_free(f->out_buf);
  ssh_socks_info_clear(&f->request);
  // Saved because the record is deleted before the callback runs.
  void* done_context = f->done_context;
  delete f;
  SSH_DEBUG(5, ("SocksFilter finished."));
  if (on_done != nullptr) on_done(done_context);
  return SSH_FSM_FINISH;
}

// A read or write that moved nothing: -1 sleeps until the stream reports
// I/O again; 0 (end of stream) ends the filter and the thread.
SshFSMStepStatus Stalled(SocksFilterState* f, int n, const char* what, bool* waits_io,
                         SshFSMThread* self) {
  // The step that called this stays the thread's next one, so once StreamEvent resumes it, the
  // read or write is tried again.
  if (n < 0) {
    SSH_DEBUG(8, ("%s failed, waiting for I/O notification from stream layer.", what));
    *waits_io = true;
    return SSH_FSM_SUSPENDED;
  }
  SSH_DEBUG(5, ("EOF received."));
  DropStream(f);
  *self = nullptr;
  // The caller's thread pointer is already null here, so no one tries to resume a thread that is
  // about to finish.
  EndFilter(f);
  return SSH_FSM_FINISH;
}

SSH_FSM_STEP(reader_read) {
  SocksFilterState* f = State(fsm_context);
  if (f->negotiated || f->stream == nullptr) {
    f->reader = nullptr;
    return SSH_FSM_FINISH;
  }
  unsigned char byte;
  // A larger read could swallow data that the application sends right behind its request, and such
  // data belongs to the channel.
  int n = ssh_stream_read(f->stream, &byte, 1);
  if (n <= 0) return Stalled(f, n, "Read", &f->reader_waits_io, &f->reader);
  ssh_buffer_append(f->in_buf, &byte, 1);
  SSH_DEBUG_HEXDUMP(0, ("Received data:"), &byte, 1);
  ssh_fsm_condition_signal(f->read_more);
  SSH_FSM_SET_NEXT(reader_wait);
  return SSH_FSM_CONTINUE;
}

SSH_FSM_STEP(reader_wait) {
  SocksFilterState* f = State(fsm_context);
  // Set before the wait, so that the wake-up leads straight to the next read.
  SSH_FSM_SET_NEXT(reader_read);
  return ssh_fsm_condition_wait(thread, f->in_buf_shrunk);
}

SSH_FSM_STEP(writer_write) {
  SocksFilterState* f = State(fsm_context);
  if (f->stream == nullptr) {
    f->writer = nullptr;
    return SSH_FSM_FINISH;
  }
  size_t len = ssh_buffer_len(f->out_buf);
  if (len == 0) {
    SSH_DEBUG(4, ("Waiting for more data."));
    // Also the writer's first stop, as out_buf is empty when the filter starts.
    return ssh_fsm_condition_wait(thread, f->out_buf_grown);
  }
  SSH_DEBUG_HEXDUMP(0, ("Writing data:"), ssh_buffer_ptr(f->out_buf), len);
  int n = ssh_stream_write(f->stream, ssh_buffer_ptr(f->out_buf), len);
  if (n <= 0) return Stalled(f, n, "Write", &f->writer_waits_io, &f->writer);
  // The stream may take only part of the data. With 10 bytes queued and 6 written, 4 stay in the
  // buffer, and the step runs again until nothing is left or the stream stalls.
  ssh_buffer_consume(f->out_buf, static_cast<size_t>(n));
  SSH_DEBUG(1, ("Consuming some data (data left in buffer = %ld).",
                static_cast<long>(ssh_buffer_len(f->out_buf))));
  ssh_fsm_condition_signal(f->written_some);
  return SSH_FSM_CONTINUE;
}

}  // namespace

SshOperationHandle ssh_socks_filter_create(SshStream stream, SshCommon common,
                                           ActiveForward forward,
                                           SshSocksFilterDoneProc on_done, void* done_context,
                                           const SshSocksFilterForward* info) {
  // The stream belongs to the filter from the call on, so the failure below destroys it; here
  // there is nothing to destroy.
  if (stream == nullptr) return nullptr;
  if (forward == nullptr || info == nullptr || info->open == nullptr) {
    ssh_stream_destroy(stream);
    return nullptr;
  }
  SocksFilterState* f = new SocksFilterState;
  f->stream = stream;
  f->common = common;
  f->forward = forward;
  f->on_done = on_done;
  f->done_context = done_context;
  // Missing strings get neutral values, because the success reply and open both take these as C
  // strings.
  f->originator_address = info->originatorAddress ? info->originatorAddress : "0.0.0.0";
  f->originator_port = info->originatorPort ? info->originatorPort : "0";
  f->listen_port = info->listenPort ? info->listenPort : "0";
  f->open = info->open;
  // The record is the machine's context, which each step gets back as fsm_context.
  f->fsm = ssh_fsm_create(f);
  SSH_ASSERT(f->fsm != ((void*)0));
  ssh_fsm_register_debug_names(f->fsm, kStateNames,
                               static_cast<int>(sizeof kStateNames / sizeof kStateNames[0]));
  f->in_buf = ssh_buffer_allocate();
  f->out_buf = ssh_buffer_allocate();
  f->read_more = ssh_fsm_condition_create(f->fsm);
  f->written_some = ssh_fsm_condition_create(f->fsm);
  f->in_buf_shrunk = ssh_fsm_condition_create(f->fsm);
  f->out_buf_grown = ssh_fsm_condition_create(f->fsm);
  SSH_ASSERT(f->read_more != ((void*)0));
  SSH_ASSERT(f->written_some != ((void*)0));
  SSH_ASSERT(f->in_buf_shrunk != ((void*)0));
  SSH_ASSERT(f->out_buf_grown != ((void*)0));
  // The conditions and buffers must exist before the threads, whose very first steps use them.
  f->main = ssh_fsm_thread_create(f->fsm, main_greeting, nullptr, nullptr, nullptr);
  f->writer = ssh_fsm_thread_create(f->fsm, writer_write, nullptr, nullptr, nullptr);
  f->reader = ssh_fsm_thread_create(f->fsm, reader_read, nullptr, nullptr, nullptr);
  ssh_fsm_set_thread_name(f->main, "socks main");
  ssh_fsm_set_thread_name(f->writer, "socks writer");
  ssh_fsm_set_thread_name(f->reader, "socks reader");
  // Events are let in only now that the threads they may resume are in place.
  ssh_stream_set_callback(f->stream, StreamEvent, f);
  if (info->addActiveForward != nullptr) info->addActiveForward(forward);
  f->handle = ssh_operation_register(AbortFilter, f);
  SSH_ASSERT(f->handle != ((void*)0));
  // The handle is good for an abort until the filter hands over or ends; both unregister it.
  return f->handle;
}
