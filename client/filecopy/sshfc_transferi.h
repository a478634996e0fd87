// Inside the transfer machine: the record of one run and the thread data
// that the run-level states, the per-file work (sshfc_transfer.cc) and the
// core that moves a file's bytes (sshfc_trcore.cc) share.  Only those two
// files and their tests include this header.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "client/filecopy/sshfc_transfer.h"
#include "client/filecopy/sshfilecopy.h"
#include "qsh32/core/sshadt.h"
#include "qsh32/core/sshfastalloc.h"
#include "qsh32/core/sshfsm.h"
#include "qsh32/core/sshoperation.h"
#include "qsh32/core/sshtimemeasure.h"

#ifdef __cplusplus
extern "C" {
#endif

// A destination's stat sent before the state that needs its reply: behind
// the file's open, or while the file before it is written.
typedef struct {
  SshOperationHandle op;  // sent and not answered yet, nobody waiting
  bool waiting;           // `thread` waits for it (op passed on)
  SshFSMThread thread;    // not owned
  bool again_on_failure;  // a failed reply is not taken: the stat is made again
  bool arrived;           // the reply came first and is kept below
  SshFileClientError status;
  SshFileAttributes attributes;  // owned
  char* error_msg;               // owned
  char* lang;                    // owned
} SshFileCopyEarlyStat;

// The record of one run (the machine's data), created by
// ssh_file_copy_transfer and freed in fct_cleanup.
typedef struct SshFileCopyTransferContextRec {
  SshFileCopyConnection source;       // not owned
  SshADTContainer file_list;          // not owned
  SshFileCopyConnection destination;  // not owned
  SshFileCopyFile dest_loc;           // owned; attributes once stat'ed
  int restat_allowance;               // extra destination stats, 2 per file
  SshFileCopyTransferAttrs attrs;     // own_attrs: the caller's values
  SshFileCopyErrorCB ready_cb;
  SshFileCopyErrorCB error_cb;
  void* context;
  SshFSM fsm;
  SshFSMThread main_thread;

  // The core's; created when a file first needs them, freed by
  // ssh_fc_core_free_run_state at the run's cleanup.
  SshFSMCondition reader_cond;
  SshFSMCondition writer_cond;
  SshFSMThread reader;
  SshFSMThread writer;
  SshFSMCondition mangler_cond;
  SshFSMThread mangler;
  bool mangle_this_file;
  char* src_newline;   // owned
  char* dest_newline;  // owned
  SshFSMThread hasher;
  SshFSMCondition hashes_ready;
  SshFastMemoryAllocator allocator;
  SshADTContainer check_queue;
  SshADTContainer done_queue;
  SshTimeMeasure progress_clock;
  SshADTContainer buf_queue;
  uint32_t buffers_allocated;

  SshOperationHandle operation;  // returned to the caller

  // The caller's attributes (NULL when it gave none) and callbacks.  The
  // run and the core reach them through `attrs` (then own_attrs) and the
  // run's own callbacks, which count how deep the run is inside the
  // caller's code, and which are silent once the run has ended.
  SshFileCopyTransferAttrs caller_attrs;
  SshFileCopyErrorCB caller_ready_cb;
  SshFileCopyErrorCB caller_error_cb;
  void* caller_context;
  int callback_depth;
  bool silenced;

  // Not fields of the run's record as such: the attributes in force (the
  // caller's values, zero when it gave none, with the run's own callbacks),
  // and set while the abort function runs.
  SshFileCopyTransferAttrsStruct own_attrs;
  bool aborting;
  // The core's "fctr_core_main" while one runs (ssh_fc_core_free_run_state
  // ends a core that is still there).
  SshFSMThread core_main;
  // Requests whose replies nobody waits for (a permission or time change,
  // a close) and the reports held back behind them, so that reports still
  // come in the order of the files (sshfc_transfer.cc).
  struct SshFcTrailRec* trail;
  // The next file's destination stat, sent while the bytes of the file
  // before it are written, and the path it was sent for (owned).
  SshFileCopyEarlyStat stat_ahead;
  char* stat_ahead_path;
} SshFileCopyTransferContextStruct;

typedef SshFileCopyTransferContextStruct* SshFileCopyTransferContext;

// Thread data of every transfer thread ("main_thread", "fct_item_handler",
// "fct_tree_walker", "fct_file_handler"), zeroed at creation and freed by
// the thread's destructor.  "fctr_core_main" runs on a copy of its file
// handler's record (the pointers in the copy belong to the handler).
typedef struct SshFileCopyTransferThreadRec {
  struct SshFileCopyRequestRec request;  // must stay first (sshfilecopy.h)
  char* src_path;                 // owned: full source path of the file
  char* basedir;                  // owned
  SshFileCopyFile dest_file;      // owned; freeing it closes its handle
  SshFileCopyFile cur_loc;        // the source node
  SshADTHandle position;          // in the list being walked
  bool owns_cur_loc;
  bool src_statted;
  SshFSMStepCB after_stat_state;
  SshFSMThread parent;
  SshFSMThread child;
  bool dest_existed;
  bool skip_remove;
  unsigned char* src_hash;  // owned
  size_t src_hash_len;
  unsigned char* dest_hash;  // owned
  size_t dest_hash_len;
  bool src_hash_unusable;
  bool dest_hash_unusable;
  // A new destination's stat, sent right behind its open (the re-stat
  // that follows the open of a file that did not exist), and its reply
  // while no state waits for it (sshfc_transfer.cc).
  SshFileCopyEarlyStat early_stat;
} SshFileCopyTransferThreadStruct;

typedef SshFileCopyTransferThreadStruct* SshFileCopyTransferThread;

// ---- Run-level states and the per-file work (sshfc_transfer.cc) ----------

SSH_FSM_STEP(fct_check_src_conn);
SSH_FSM_STEP(fct_check_dest_conn);
SSH_FSM_STEP(fct_conn_failed);
SSH_FSM_STEP(fct_get_newlines);
SSH_FSM_STEP(fct_stat_dest_loc);
SSH_FSM_STEP(fct_walk_file_list);
SSH_FSM_STEP(fct_done);
SSH_FSM_STEP(fct_abort);
SSH_FSM_STEP(fct_cleanup);
SSH_FSM_STEP(fct_prepare_base_dir);
SSH_FSM_STEP(fct_walk_tree);
SSH_FSM_STEP(fct_finish_thread);
SSH_FSM_STEP(fct_finish_children);

SSH_FSM_STEP(fct_make_paths);
SSH_FSM_STEP(fct_start_file_ops);
SSH_FSM_STEP(fct_stat_src);
SSH_FSM_STEP(fct_stat_dest);
SSH_FSM_STEP(fct_query_overwrite);
SSH_FSM_STEP(fct_check_sizes);
SSH_FSM_STEP(fct_truncate_dest);
SSH_FSM_STEP(fct_remove_dest);
SSH_FSM_STEP(fct_open_dest);
SSH_FSM_STEP(fct_open_src);
SSH_FSM_STEP(fct_chmod_dest);
SSH_FSM_STEP(fct_restat_dest);
SSH_FSM_STEP(fct_whole_hash_decide);
SSH_FSM_STEP(fct_whole_hash_src);
SSH_FSM_STEP(fct_whole_hash_dest);
SSH_FSM_STEP(fct_core_start);
SSH_FSM_STEP(fct_set_attrs);
SSH_FSM_STEP(fct_close_src);
SSH_FSM_STEP(fct_rm_src);
SSH_FSM_STEP(fct_close_dest);
SSH_FSM_STEP(fct_closedone);
SSH_FSM_STEP(fct_mkdir);
SSH_FSM_STEP(fct_dir_descent);
SSH_FSM_STEP(fct_chmod_dest_dir);
SSH_FSM_STEP(fct_rm_src_dir);

// The message handler and destructor that every transfer thread has.
void fct_thread_message_handler(SshFSMThread thread, uint32_t message);
void fct_thread_destructor(SshFSM fsm, void* thread_context);

// ---- The core (sshfc_trcore.cc) ------------------------------------------

SSH_FSM_STEP(fctc_start_transfer);
SSH_FSM_STEP(fctc_get_source_newline);
SSH_FSM_STEP(fctc_get_dest_newline);
SSH_FSM_STEP(fctc_start_transfer_finalize);
SSH_FSM_STEP(fctc_shred);
SSH_FSM_STEP(fctc_read_in);
SSH_FSM_STEP(fctc_write_out);
SSH_FSM_STEP(fctc_readwrite_error);
SSH_FSM_STEP(fctc_finish);
SSH_FSM_STEP(fctc_finish_finalize);
SSH_FSM_STEP(fctc_mangle);
SSH_FSM_STEP(fctc_hash_init);
SSH_FSM_STEP(fctc_hash_next);
SSH_FSM_STEP(fctc_hash_src);
SSH_FSM_STEP(fctc_hash_dest);
SSH_FSM_STEP(fctc_hash_cleanup);
SSH_FSM_STEP(fctc_hash_finish);
SSH_FSM_STEP(fctc_hash_check);
SSH_FSM_STEP(fctc_hash_check_finish);

// The core's 19 registered states, as rows of a state-name table.
#define SSH_FC_CORE_STATE_ROWS \
  {"fctc_start_transfer", "Prepare everything for the actual transfer", fctc_start_transfer}, \
  {"fctc_get_source_newline", "Get source newline convention", fctc_get_source_newline}, \
  {"fctc_get_dest_newline", "Get source dest convention", fctc_get_dest_newline}, \
  {"fctc_start_transfer_finalize", "Finalize initialization", fctc_start_transfer_finalize}, \
  {"fctc_shred", "Shred file to requests", fctc_shred}, \
  {"fctc_read_in", "Try to read file", fctc_read_in}, \
  {"fctc_write_out", "Try to write data to file", fctc_write_out}, \
  {"fctc_readwrite_error", "Un-recoverable error during actual transfer", \
  fctc_readwrite_error}, \
  {"fctc_finish", "Start finishing", fctc_finish}, \
  {"fctc_finish_finalize", "Finish thread", fctc_finish_finalize}, \
  {"fctc_mangle", "Mangle file", fctc_mangle}, \
  {"fctc_hash_init", "Initialize hashing", fctc_hash_init}, \
  {"fctc_hash_next", "Start hashing next block", fctc_hash_next}, \
  {"fctc_hash_src", "Hash source block", fctc_hash_src}, \
  {"fctc_hash_dest", "Hash dest block", fctc_hash_dest}, \
  {"fctc_hash_cleanup", "Cleanup ongoing operation", fctc_hash_cleanup}, \
  {"fctc_hash_finish", "Finish hashing", fctc_hash_finish}, \
  {"fctc_hash_check", "Check whether source and destination hashes match", fctc_hash_check}, \
  {"fctc_hash_check_finish", "Finish checking", fctc_hash_check_finish},

// Creates "fctr_core_main" at fctc_start_transfer on a copy of the file
// handler's thread data (parent = handler) and records it as the handler's
// child; the handler then waits for it (ssh_fsm_wait_thread).
SshFSMThread ssh_fc_core_create(SshFSMThread file_handler);
// Cancels the progress timer of the run (abort).
void ssh_fc_core_cancel_progress(SshFileCopyTransferContext tc);
// Frees what the core keeps in the run's record: conditions, allocator,
// queues and buffers (the run's cleanup, after every thread has ended; a
// core thread still present is ended first).  The run's record must
// outlive every core thread: call this before ssh_fsm_destroy.
void ssh_fc_core_free_run_state(SshFileCopyTransferContext tc);

#ifdef __cplusplus
}
#endif
