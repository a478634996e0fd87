// --upload-key of kv_connect_driver: after the login, the public-key upload
// chain runs headless over its own SFTP session, with the copy engine's
// driver as its transfer job, and prints what the user would have seen:
//   BOX buttons icon | caption | text -> ok|cancel|yes|no
//   EDIT | text                  (view=1: the authorization file shown;
//                                 taken as it is)
//   TEMP path                    the run's local temporary file
//   UPLOAD done                  the run has ended
//   TRANSFERMODE n               the setting once the run has ended
// Options:
//   --upload-key PATH            the local key without ".pub"
//   --upload-set folder=F|auth=A|name=N|view=0|1|cancel=1
//                                a field of the dialog (repeatable; the
//                                others as the dialog opens them for the
//                                server); cancel=1 presses Cancel instead of
//                                Upload
// Boxes are answered from --box (ok, cancel, yes, no; none left: ok/yes).
#pragma once

#include <deque>
#include <functional>
#include <string>

class CConfig;
class CSshProtocolClient;

namespace kvdriver {

enum class UploadOption { kTaken, kNotMine, kBad };
UploadOption TakeUploadOption(const std::string& name, const std::string& value);
bool KeyUploadWanted();

// Runs the upload on the authenticated connection; done() runs once it
// has ended.  answers: the --box queue.
void StartKeyUpload(CSshProtocolClient* connection, CConfig* settings,
                    std::deque<std::string>* answers, std::function<void()> done);
// Without a connection: the check the dialog's openers make (its box).
void CheckKeyUploadWithoutConnection(std::deque<std::string>* answers);
// The whole connection has closed.
void KeyUploadConnectionLost();

}  // namespace kvdriver
