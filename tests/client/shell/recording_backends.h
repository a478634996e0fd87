// Recording doubles of the message-box and help backends, for the tests of
// this folder.  The thread that makes a RecordingMessageBoxes is its GUI
// thread; tasks posted from elsewhere wait until that thread pumps them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "client/shell/help.h"
#include "client/shell/messagebox.h"

namespace kvtest {

// Distinct opaque window handles; the helpers never look inside them.
inline wxWindow* FakeWindow(int n) {
  static char windows[16];
  return reinterpret_cast<wxWindow*>(&windows[n]);
}

class RecordingMessageBoxes : public MessageBoxBackend {
 public:
  struct Shown {
    MessageBoxRequest request;
    bool modal;
    std::thread::id thread;
  };

  RecordingMessageBoxes() : previous_(SetMessageBoxBackend(this)) {}
  ~RecordingMessageBoxes() override { SetMessageBoxBackend(previous_); }

  bool IsGuiThread() override { return std::this_thread::get_id() == gui_thread_; }
  bool PostToGuiThread(std::function<void()> task) override {
    std::lock_guard<std::mutex> lock(mutex_);
    posted_.push_back(std::move(task));
    wake_.notify_all();
    return true;
  }
  bool IsWindow(wxWindow* window) override { return live_windows.count(window) != 0; }
  wxWindow* MainWindow() override { return main_window; }
  int ShowModal(const MessageBoxRequest& request) override {
    shown.push_back({request, true, std::this_thread::get_id()});
    if (on_modal) on_modal(request);
    return answer;
  }
  void ShowModeless(const MessageBoxRequest& request) override {
    shown.push_back({request, false, std::this_thread::get_id()});
  }

  // Runs posted tasks on this thread until `count` boxes have been shown;
  // false when that did not happen within two seconds.
  bool PumpUntilShown(size_t count) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (shown.size() < count) {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!wake_.wait_until(lock, deadline, [this] { return !posted_.empty(); })) return false;
      std::function<void()> task = std::move(posted_.front());
      posted_.pop_front();
      lock.unlock();
      task();
    }
    return true;
  }
  size_t PendingTasks() {
    std::lock_guard<std::mutex> lock(mutex_);
    return posted_.size();
  }

  std::set<wxWindow*> live_windows;
  wxWindow* main_window = nullptr;
  int answer = IDOK;
  std::function<void(const MessageBoxRequest&)> on_modal;  // e.g. presses Help
  std::vector<Shown> shown;

 private:
  std::thread::id gui_thread_ = std::this_thread::get_id();
  MessageBoxBackend* previous_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> posted_;
};

class RecordingHelp : public HelpBackend {
 public:
  explicit RecordingHelp(std::string documentation_dir)
      : dir_(std::move(documentation_dir)), previous_(SetHelpBackend(this)) {}
  ~RecordingHelp() override { SetHelpBackend(previous_); }

  std::string DocumentationDirectory() override { return dir_; }
  bool LoadBook(const std::string& book_file) override {
    loaded.push_back(book_file);
    return viewer_works;
  }
  int ShowBookPage(const std::string& book_file, const std::string& page) override {
    book_pages.push_back(page);
    (void)book_file;
    auto failure = failing_pages.find(page);
    return failure == failing_pages.end() ? 0 : failure->second;
  }
  bool OpenInBrowser(const std::string& address) override {
    browser.push_back(address);
    return true;
  }

  bool viewer_works = false;
  std::map<std::string, int> failing_pages;  // page -> error code
  std::vector<std::string> loaded;
  std::vector<std::string> book_pages;  // "" = the default topic
  std::vector<std::string> browser;

 private:
  std::string dir_;
  HelpBackend* previous_;
};

}  // namespace kvtest
