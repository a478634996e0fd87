// Glob expansion: each location with a wildcard is split into a base
// directory and a whole-path pattern; the base directory is walked with the
// recursion, whose filter takes what matches and descends only where a
// match is still possible.  Plain locations are taken as they stand.
#include "client/filecopy/sshfc_glob.h"

#include <string.h>

#include <string>

#include "client/filecopy/sshfc_recurse.h"
#include "platform/pathutil.h"
#include "qsh32/core/sshdebug.h"
#include "qsh32/core/sshmalloc.h"
#include "qsh32/util/sshglob.h"
#include "qsh32/util/sshregex.h"

// Runs the expansion as a state machine with a single thread: fcg_next_file handles one location
// per pass and repeats itself until the list ends, fcg_ready reports the outcome and fcg_finish
// frees the run. A wildcard location suspends the thread while the recursion consults GlobFilter,
// and GlobRecurseReady collects the result and wakes the thread. GlobContext holds what lasts for
// the run, GlobThread what serves the current location. The caller's list is read between walks,
// so it must outlive them; the ready callback comes once, from fcg_ready or from a failed
// connection.
#define SSH_DEBUG_MODULE "SshFCGlob"

namespace {

constexpr char kEscape = '\\';

struct GlobContext {
  SshFSM fsm;
  SshFileCopyRecurseOrderingStruct ordering;  // link flag 0 and the caller's ordering
  SshFileCopyListReadyCB ready_cb;
  SshFileCopyErrorCB error_callback;
  void* context;
  SshADTContainer result_list;  // owned until handed to ready_cb
  SshFileCopyConnection connection;
  SshFSMThread main_thread;
  SshADTContainer location_list;  // the caller's
  // The next location to expand, moved on before the current one is walked; SSH_ADT_INVALID ends
  // the run.
  SshADTHandle position;
  // Set once a location has contributed and not cleared afterwards, so one success makes the run
  // succeed even if other locations fail.
  bool matched;
};

struct GlobThread {
  char* pattern;
  char* base_dir;
  SshRegexContext regex_context;
  SshRegexMatcher regex;
  // Cleared for each location and set by GlobFilter; it decides between taking the walk's list and
  // reporting that the pattern had no match.
  bool accepted;
};

SSH_FSM_STEP(fcg_next_file);
SSH_FSM_STEP(fcg_ready);
SSH_FSM_STEP(fcg_finish);

const SshFSMStateDebugStruct kGlobStates[] = {
    {"fcg_next_file", "Set next file to glob", fcg_next_file},
    {"fcg_ready", "Globbing ready", fcg_ready},
    {"fcg_finish", "Finish", fcg_finish},
};

// Without permission bits the type is unknown here, and the entry is treated as a plain file:
// taken on a whole match, but not descended into.
bool IsDirectory(const SshFileAttributesStruct* attributes) {
  return attributes != NULL && (attributes->flags & SSH_FILEXFER_ATTR_PERMISSIONS) &&
         (attributes->permissions & 0xF000) == 0x4000;
}

// Whether something below a folder can still match: the folder's path
// with one trailing "/".
bool MayMatchBelow(SshRegexMatcher regex, const char* full_path) {
  size_t len = strlen(full_path);
  if (len > 0 && full_path[len - 1] == '/') return ssh_regex_match_cstr_prefix(regex, full_path);
  // The slash rules out a folder whose name is only the start of a match: with pattern p/a?/x, the
  // text p/a could still grow into a match, but p/a/ cannot.
  char* with_slash = ssh_xdsprintf("%s/", full_path);
  bool may = ssh_regex_match_cstr_prefix(regex, with_slash);
  ssh_xfree(with_slash);
  return may;
}

int GlobFilter(const char* full_path, const SshFileAttributesStruct* attributes, void* context) {
  GlobThread* tdata = static_cast<GlobThread*>(ssh_fsm_get_tdata(static_cast<SshFSMThread>(context)));
  // The walk's top entry has to be taken and descended into (3) for anything below it to be seen.
  // Returning before accepted is set keeps the base directory itself from counting as a match.
  if (strcmp(full_path, tdata->base_dir) == 0) return 3;
  int value = 0;
  if (IsDirectory(attributes)) {
    if (ssh_regex_match_cstr(tdata->regex, full_path))
      value = 1;
    else if (!MayMatchBelow(tdata->regex, full_path))
      return 0;
    else
      value = 3;
  } else if (!ssh_regex_match_cstr(tdata->regex, full_path)) {
    return 0;
  }
  SSH_DEBUG(6, ("Accepting file ``%s''.", full_path));
  tdata->accepted = true;
  return value | 1;
}

// Passes on a failure about a single entry; the walk goes on, so no state changes here.
void GlobRecurseError(SshFileCopyError error, const char* message, void* context) {
  GlobContext* gdata = static_cast<GlobContext*>(ssh_fsm_get_gdata(static_cast<SshFSMThread>(context)));
  gdata->error_callback(error, message, gdata->context);
}

// Moves every top node of the recursion's list, in order, to the end of
// the result list.
void TakeResults(GlobContext* gdata, SshADTContainer list) {
  void* node;
  // Detaching rather than reading the nodes passes their ownership on, so destroying the emptied
  // list later does not free them.
  while ((node = ssh_adt_detach_from(list, SSH_ADT_BEGINNING)) != NULL)
    ssh_adt_insert(gdata->result_list, node);
}

void GlobRecurseReady(SshFileCopyError error, const char* message, SshADTContainer list,
                      void* context) {
  SshFSMThread thread = static_cast<SshFSMThread>(context);
  GlobContext* gdata = static_cast<GlobContext*>(ssh_fsm_get_gdata(thread));
  GlobThread* tdata = static_cast<GlobThread*>(ssh_fsm_get_tdata(thread));
  // The default is to go on with the next location, whatever happened to this one; only the
  // connection failures below override it.
  ssh_fsm_set_next(thread, fcg_next_file);
  switch (error) {
    case SSH_FC_OK:
      if (tdata->accepted) {
        gdata->matched = true;
        if (list) TakeResults(gdata, list);
      } else {
        char* text = ssh_xdsprintf("No match (pattern ``%s'')", tdata->pattern);
        gdata->error_callback(SSH_FC_ERROR_NO_MATCH, text, gdata->context);
        ssh_xfree(text);
      }
      break;
    case SSH_FC_ERROR_CONNECTION_FAILED:
    case SSH_FC_ERROR_CONNECTION_LOST:
    case SSH_FC_ERROR_PROTOCOL_MISMATCH:
      // Further locations would fail the same way, so the run ends here. Skipping fcg_ready
      // prevents a second ready callback, and fcg_finish frees the results gathered so far.
      gdata->ready_cb(error, message, NULL, gdata->context);
      ssh_fsm_set_next(thread, fcg_finish);
      break;
    case SSH_FC_ERROR_NO_MATCH:
      ssh_fatal("Got NO_MATCH from recurse. (this is a bug.)");
    default:
      gdata->error_callback(error, message, gdata->context);
      break;
  }
  if (list) ssh_adt_destroy(list);
  // The asynchronous call left this flag set; it must be dropped before the thread can continue.
  SSH_ASSERT(ssh_fsm_get_callback_flag(thread));
  ssh_fsm_drop_callback_flag(thread);
  ssh_fsm_continue(thread);
}

// A plain location: a raw base node (its directory, "." when none) with
// one raw child named by the last part.
void AddPlainLocation(GlobContext* gdata, const char* location) {
  SSH_DEBUG(5, ("Adding file %s to file list without globbing...", location));
  // An escaped wildcard becomes a literal character: the location docs/a\*b gives the base docs
  // and the child a*b. No request is made, so a name that does not exist still counts as matched
  // here.
  char* plain = ssh_glob_remove_escapes(location, kEscape);
  char* dir = NULL;
  char* last = NULL;
  ssh_file_copy_split_path(plain, &dir, &last);
  ssh_xfree(plain);
  SshFileCopyFile base = ssh_file_copy_file_new();
  ssh_file_copy_file_set_name(base, dir ? dir : ssh_xstrdup("."));
  SshFileCopyFile child = ssh_file_copy_file_new();
  ssh_file_copy_file_set_name(child, last);
  ssh_file_copy_file_add_entry(base, child);
  ssh_adt_insert(gdata->result_list, base);
  gdata->matched = true;
}

// The text before the last "/" that precedes the wildcard: "" when there
// is none, "/" when it is the first character.
char* BaseDirectory(const char* location, const char* wildcard) {
  const std::string before_wildcard(location, static_cast<size_t>(wildcard - location));
  return ssh_xstrdup(DirNameOrEmpty(before_wildcard).c_str());
}

SSH_FSM_STEP(fcg_next_file) {
  GlobContext* gdata = static_cast<GlobContext*>(fsm_context);
  GlobThread* tdata = static_cast<GlobThread*>(thread_context);
  tdata->accepted = false;
  ssh_xfree(tdata->pattern);
  tdata->pattern = NULL;
  if (gdata->position == SSH_ADT_INVALID) {
    SSH_DEBUG(6, ("File list is at it's end."));
    SSH_FSM_SET_NEXT(fcg_ready);
    return SSH_FSM_CONTINUE;
  }
  char* location = ssh_xstrdup(static_cast<const char*>(ssh_adt_get(gdata->location_list, gdata->position)));
  gdata->position = ssh_adt_enumerate_next(gdata->location_list, gdata->position);
  const char* wildcard = ssh_glob_first_wildcard(location, kEscape);
  if (wildcard == NULL) {
    AddPlainLocation(gdata, location);
    ssh_xfree(location);
    // No next state is set, so this same step runs again for the following location.
    return SSH_FSM_CONTINUE;
  }
  char* base = BaseDirectory(location, wildcard);
  if (base[0] == '\0') {
    ssh_xfree(base);
    base = ssh_xstrdup(".");
    tdata->pattern = ssh_xdsprintf("./%s", location);
    ssh_xfree(location);
  } else {
    // The pattern takes over the copied text, which the next pass or the thread's destructor
    // frees.
    tdata->pattern = location;
  }
  ssh_regex_free(tdata->regex);
  tdata->regex = ssh_regex_create(tdata->regex_context, tdata->pattern, SSH_REGEX_SYNTAX_ZSH_FILEGLOB);
  if (tdata->regex == NULL) {
    ssh_xfree(base);
    char* text = ssh_xdsprintf("Pattern ``%s'' was deemed invalid by the sshregex-library.",
                               tdata->pattern);
    gdata->error_callback(SSH_FC_ERROR_FAILURE, text, gdata->context);
    ssh_xfree(text);
    return SSH_FSM_CONTINUE;
  }
  ssh_xfree(tdata->base_dir);
  // The base is used as a real path and loses its escapes, while the pattern keeps them for the
  // regex library.
  tdata->base_dir = ssh_glob_remove_escapes(base, kEscape);
  ssh_xfree(base);
  SSH_DEBUG(5, ("Starting glob of %s...", tdata->pattern));
  SSH_DEBUG(6, ("basedir: %s", tdata->base_dir));
  SSH_FSM_ASYNC_CALL(ssh_file_copy_recurse_path(gdata->connection, tdata->base_dir, &gdata->ordering,
                                                GlobFilter, GlobRecurseReady, GlobRecurseError,
                                                thread));
}

SSH_FSM_STEP(fcg_ready) {
  GlobContext* gdata = static_cast<GlobContext*>(fsm_context);
  SSH_FSM_SET_NEXT(fcg_finish);
  if (gdata->matched) {
    SshADTContainer list = gdata->result_list;
    // The callback now owns the list; clearing the field keeps fcg_finish from destroying it too.
    gdata->result_list = NULL;
    gdata->ready_cb(SSH_FC_OK, "Globbing successful.", list, gdata->context);
  } else {
    gdata->ready_cb(SSH_FC_ERROR_NO_MATCH, "No matches.", NULL, gdata->context);
  }
  return SSH_FSM_CONTINUE;
}

SSH_FSM_STEP(fcg_finish) {
  GlobContext* gdata = static_cast<GlobContext*>(fsm_context);
  ssh_fsm_destroy(gdata->fsm);
  if (gdata->result_list) ssh_adt_destroy(gdata->result_list);
  SSH_DEBUG(6, ("Destroying global data..."));
  memset(gdata, 0, sizeof(*gdata));
  ssh_xfree(gdata);
  return SSH_FSM_FINISH;
}

// Uses the thread data alone, because fcg_finish has freed the GlobContext by the time its thread
// ends. The matcher is freed before the context it was created from.
void GlobThreadDestructor(SshFSM, void* thread_context) {
  GlobThread* tdata = static_cast<GlobThread*>(thread_context);
  SSH_DEBUG(6, ("Destroying thread data..."));
  ssh_xfree(tdata->base_dir);
  ssh_regex_free(tdata->regex);
  ssh_xfree(tdata->pattern);
  ssh_regex_free_context(tdata->regex_context);
  ssh_xfree(tdata);
}

}  // namespace

extern "C" {

void ssh_file_copy_glob(SshFileCopyConnection connection, SshADTContainer location_list,
                        SshADTCompareFunc compare, void* compare_context,
                        SshFileCopyListReadyCB ready_cb, SshFileCopyErrorCB error_cb,
                        void* context) {
  SSH_ASSERT(connection != NULL && ready_cb != NULL && error_cb != NULL);
  SSH_DEBUG(4, ("Starting globbing, file_list has %ld entries.",
                (long)ssh_adt_num_objects(location_list)));
  GlobContext* gdata = static_cast<GlobContext*>(ssh_xcalloc(1, sizeof(GlobContext)));
  // With 0 the recursion follows links, so the filter sees the attributes of a link's target.
  gdata->ordering.link_flag = 0;
  gdata->ordering.compare = compare;
  gdata->ordering.compare_context = compare ? compare_context : NULL;
  gdata->ready_cb = ready_cb;
  gdata->error_callback = error_cb;
  gdata->context = context;
  gdata->result_list = ssh_file_copy_file_list_new(compare, gdata->ordering.compare_context);
  gdata->connection = connection;
  gdata->location_list = location_list;
  gdata->position = ssh_adt_enumerate_start(location_list);
  gdata->matched = false;

  gdata->fsm = ssh_fsm_create(gdata);
  ssh_fsm_register_debug_names(gdata->fsm, kGlobStates,
                               (int)(sizeof(kGlobStates) / sizeof(kGlobStates[0])));
  GlobThread* tdata = static_cast<GlobThread*>(ssh_xcalloc(1, sizeof(GlobThread)));
  gdata->main_thread =
      ssh_fsm_thread_create(gdata->fsm, fcg_next_file, NULL, GlobThreadDestructor, tdata);
  // Set after the thread is created, which relies on the first step running later from the event
  // loop and not inside the create call.
  tdata->regex_context = ssh_regex_create_context();
  ssh_fsm_set_thread_name(gdata->main_thread, "main_thread");
}

}  // extern "C"
