// Driving a window test from inside a modal loop: a dialog's ShowModal (or
// a popup menu) runs a loop of its own, so what the test does meanwhile
// runs as a timer's steps in that loop.
//
//   kvtest::ModalSteps steps([&] { return dialog.IsActive() && (Press(), true); });
//   dialog.ShowModal();
//   EXPECT_TRUE(steps.done());
#pragma once

#include <wx/timer.h>

#include <chrono>
#include <functional>

namespace kvtest {

// Calls step() every 20 ms from the loop that runs until it returns true;
// after timeout_ms it stops and calls on_timeout (say, to end the dialog,
// so that a failing test does not hang).
class ModalSteps : public wxTimer {
 public:
  explicit ModalSteps(std::function<bool()> step, int timeout_ms = 10000,
                      std::function<void()> on_timeout = nullptr)
      : step_(std::move(step)),
        on_timeout_(std::move(on_timeout)),
        deadline_(std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms)) {
    Start(20);
  }
  ~ModalSteps() override { Stop(); }

  bool done() const { return done_; }
  bool timed_out() const { return timed_out_; }

  void Notify() override {
    if (done_ || timed_out_ || running_) return;
    running_ = true;
    if (step_()) {
      done_ = true;
      Stop();
    } else if (std::chrono::steady_clock::now() > deadline_) {
      timed_out_ = true;
      Stop();
      if (on_timeout_) on_timeout_();
    }
    running_ = false;
  }

 private:
  std::function<bool()> step_;
  std::function<void()> on_timeout_;
  std::chrono::steady_clock::time_point deadline_;
  bool done_ = false;
  bool timed_out_ = false;
  bool running_ = false;  // a step that runs a loop itself is not entered twice
};

}  // namespace kvtest
