// The rules of a transfer job that need no window.

#include "client/filetransfer/transferjobrules.h"

#include <ctype.h>
#include <string.h>

#include "client/settings/config.h"
#include "client/settings/settingids.h"
#include "qsh32/core/sshdebug.h"

// Turns stored settings and what is known of the server into plain values that a copy job acts on.
// ReadTransferJobSettings takes a snapshot, and BuildTransferJobOptions turns it into the engine's
// attributes, using the mask, mode and extension helpers and, for text modes, DecideNewline. Those
// attributes point into strings of the same options object, so it has to outlive the copy.
// TransferProgressTally keeps totals between reports, while the two overwrite functions only map
// an answer and the remembered choice to the next step.
#define SSH_DEBUG_MODULE "winFileTransfer"

const char kLocalNewline[] = "\n";

TransferJobSettings ReadTransferJobSettings(const CConfig& settings, const CConfig& global) {
  TransferJobSettings s;
  s.preserve_time = settings.GetBool(setting::kPreserveTime);
  s.preserve_permissions = settings.GetBool(setting::kPreserveOriginalFilePermissions);
  s.file_mode = settings.GetCString(setting::kDefaultFilePermissionMask);
  s.dir_mode = global.GetCString(setting::kDefaultDirectoryPermissionMask);
  s.buffers = settings.GetInt(setting::kFileTransferNumberOfBuffers);
  s.buffer_kb = settings.GetInt(setting::kFileTransferBufferSize);
  s.transfer_mode = settings.GetInt(setting::kTransferMode);
  s.confirm_overwrite = settings.GetBool(setting::kConfirmOverWrite);
  s.ascii_extensions = settings.GetCString(setting::kAsciiExtensions);
  s.host_type = settings.GetInt(setting::kFileTransferHostType);
  s.detect_version_string = settings.GetBool(setting::kFileTransferDetectVersionString);
  return s;
}

// "644" gives 6*64 + 4*8 + 4 = 420, which is octal 0644. "0644" has four characters and "648" a
// digit above 7, so both give the fallback, as an empty text does.
uint32_t ParsePermissionMask(const std::string& text, uint32_t fallback) {
  bool valid = text.size() == 3;
  for (char c : text) valid = valid && c >= '0' && c <= '7';
  if (!valid) {
    SSH_DEBUG(2, ("Permission mask \"%s\" is not three octal digits, using %03o.", text.c_str(),
                  fallback));
    return fallback;
  }
  return static_cast<uint32_t>((text[0] - '0') * 64 + (text[1] - '0') * 8 + (text[2] - '0'));
}

uint32_t EngineTransferMode(int transfer_mode_setting) {
  switch (transfer_mode_setting) {
    case 0:
      return SSH_FC_TRANSFER_MODE_ALL_TEXT;
    case 2:
      return SSH_FC_TRANSFER_MODE_BY_EXTENSION;
    // Zero sets neither text flag, so an unknown setting value is handled like binary.
    default:
      return 0;
  }
}

std::string EscapeGlobPattern(const std::string& name) {
  // Bytes of a multibyte character are never among these, so a byte walk
  // keeps every character whole.
  static const char kSpecial[] = "*?[](){}|#\\";
  std::string out;
  out.reserve(name.size() + 8);
  for (char c : name) {
    // strchr also finds the terminating zero of kSpecial, so a zero byte in the name has to be
    // ruled out first. "a[1].txt" becomes "a\[1\].txt".
    if (c != '\0' && strchr(kSpecial, c) != nullptr) out += '\\';
    out += c;
  }
  return out;
}

std::string AsciiExtensionList(const std::string& setting) {
  if (setting.empty()) return std::string();
  std::string list = setting;
  if (list.back() != ',') list += ',';
  // "txt,htm" becomes "txt,htm,TXT,HTM", and "txt," becomes "txt,TXT,". The cast to unsigned char
  // is needed because toupper is undefined for negative values, which bytes above 127 can be.
  for (char c : setting) list += static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return list;
}

// The sources are tried from strongest to weakest: the server's own report, then its version
// string, then the user's host type. The first that applies decides, so a host type of Unix does
// not override a server that reports "\r\n".
NewlineDecision DecideNewline(const TransferJobSettings& settings, const NewlineFacts& facts) {
  NewlineDecision d;
  if (facts.server_reports) {
    SSH_DEBUG(4, ("Server reported its newline."));
    d.remote_newline = facts.server_newline;
    // Only an exact "\n" counts as Unix; any other reported text, even an empty one, is recorded
    // as not Unix.
    d.host_is_unix = facts.server_newline == "\n" ? 1 : 0;
    d.host_how = 2;
    return d;
  }
  SSH_DEBUG(4, ("Server did not report its newline."));
  if (settings.detect_version_string && facts.windows_version) {
    SSH_DEBUG(4, ("Server says it's windows server."));
    d.remote_newline = "\r\n";
    d.host_is_unix = 0;
    d.host_how = 1;
    return d;
  }
  switch (settings.host_type) {
    case 0:
      d.remote_newline = "\n";
      d.host_is_unix = 1;
      d.host_how = 0;
      break;
    case 1:
      d.remote_newline = "\r\n";
      d.host_is_unix = 0;
      d.host_how = 0;
      break;
    // A remembered newline is used without recording a host type, so host_how stays -1. An empty
    // remembered text counts as nothing remembered and leads to the question.
    default:
      if (facts.remembered && !facts.remembered_newline.empty())
        d.remote_newline = facts.remembered_newline;
      else
        d.ask = true;
      break;
  }
  return d;
}

void BuildTransferJobOptions(const TransferJobSettings& settings, const NewlineFacts& facts,
                             bool upload, bool single_target, TransferJobOptions* options) {
  SshFileCopyTransferAttrs a = &options->attrs;
  // This also clears the callbacks and the context, so the job has to set them after this call,
  // not before.
  memset(a, 0, sizeof(*a));
  a->dest_must_be_dir = !single_target;
  a->preserve_time = settings.preserve_time;
  a->remove_source = false;
  a->recurse = true;
  a->checksum = true;
  a->incremental_checksum = true;
  a->max_concurrent_hashes = 100;
  a->preserve_permissions = settings.preserve_permissions;
  a->file_mode = ParsePermissionMask(settings.file_mode, 0644);
  a->dir_mode = ParsePermissionMask(settings.dir_mode, 0755);
  a->max_buffers = settings.buffers > 0 ? static_cast<uint32_t>(settings.buffers) : 0;
  // The setting is in kilobytes and the engine's field in bytes: 32 gives 32768. Zero or negative
  // settings give 0 here and for the buffer count, instead of wrapping to a huge unsigned number.
  a->max_buf_size = settings.buffer_kb > 0 ? static_cast<uint32_t>(settings.buffer_kb) * 1024 : 0;
  a->transfer_mode = EngineTransferMode(settings.transfer_mode);
  options->src_newline.clear();
  options->dest_newline.clear();
  options->ascii_extensions.clear();
  options->newline = NewlineDecision();
  // In binary mode this block is skipped: both newline pointers stay null from the memset and the
  // extension list stays empty.
  if (settings.transfer_mode == 0 || settings.transfer_mode == 2) {
    options->newline = DecideNewline(settings, facts);
    if (options->newline.ask) a->transfer_mode |= SSH_FC_TRANSFER_MODE_NL_CONV_ASK;
    const std::string& remote = options->newline.remote_newline;
    // The direction decides which side is local. An upload to a Windows server converts from "\n"
    // to "\r\n", a download from it the other way round.
    options->src_newline = upload ? std::string(kLocalNewline) : remote;
    options->dest_newline = upload ? remote : std::string(kLocalNewline);
    options->ascii_extensions = AsciiExtensionList(settings.ascii_extensions);
    // An asked newline leaves the remote side's text none.
    a->src_newline = options->src_newline.empty() ? nullptr : options->src_newline.c_str();
    a->dest_newline = options->dest_newline.empty() ? nullptr : options->dest_newline.c_str();
  }
  // Set in every mode, so it is an empty string rather than null for binary. Changing the options'
  // strings after this point would leave the attributes with stale pointers.
  a->ascii_extensions = options->ascii_extensions.c_str();
  a->windows_safe_names = false;
}

void TransferProgressTally::Report(const std::string& dest_name, const std::string& source_name,
                                   uint64_t written, uint64_t source_size, bool finished) {
  if (current_name_.empty() || current_name_ != dest_name) {
    current_bytes_ = 0;
    current_name_ = dest_name;
  }
  if (written > source_size) written = source_size;
  // Reports carry the file's running count, so only the difference is added: 40 and then 100 of a
  // 100 byte file add 40 and 60. The signed difference lets the total go down if a later report is
  // smaller.
  total_bytes_ += static_cast<int64_t>(written) - static_cast<int64_t>(current_bytes_);
  current_bytes_ = written;
  if (finished) {
    ++file_index_;
    // The next report starts a new file even when its name is the same
    // (d1/x after d2/x): its bytes count from 0.
    current_name_.clear();
  }
  if (source_name != counted_name_) {
    ++files_;
    counted_name_ = source_name;
  }
}

OverwriteStep OverwriteBeforeDialog(bool has_frame, int remembered) {
  OverwriteStep step;
  step.remembered = remembered;
  // Without a frame there is nobody to ask, so the file is overwritten whatever was remembered.
  if (!has_frame || remembered == 1) {
    step.answer = 1;
  } else if (remembered == 2) {
    step.answer = 0;
    step.row = kRowFinish;
  } else {
    step.ask = true;
  }
  return step;
}

// Only the two "to All" answers change the remembered value; the others hand back the one passed
// in. Cancel, Rename and unknown results leave the answer at -1, so nothing goes to the engine
// from this step.
OverwriteStep OverwriteAfterDialog(int remembered, int dialog_result) {
  OverwriteStep step;
  step.remembered = remembered;
  switch (dialog_result) {
    case 1:  // No
      step.answer = 0;
      step.row = kRowFinish;
      break;
    case 2:  // Yes
      step.answer = 1;
      break;
    case 3:  // Yes to All
      step.answer = 1;
      step.remembered = 1;
      break;
    case 4:  // No to All
      step.answer = 0;
      step.row = kRowFinish;
      step.remembered = 2;
      break;
    case 5:  // Cancel
      step.row = kRowFinishAll;
      step.cancel = true;
      break;
    case 239:  // Rename
      step.prompt = true;
      break;
    default:
      break;
  }
  return step;
}

bool IsAttributeFailure(const std::string& engine_message) {
  // rfind with position 0 can match only at the start, so a message that has the prefix further on
  // is not taken for an attribute failure.
  return engine_message.rfind("chmod_dest: ", 0) == 0 ||
         engine_message.rfind("chmod_dest_dir: ", 0) == 0;
}
