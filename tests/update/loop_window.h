// A recording main window whose loops serve the dialog's timers on the virtual clock, as a modal
// loop does: a message box and RunLoopFor let virtual time pass up to each due timer and hand
// its tick to the dialog (onTimer).
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "platform/clock.h"
#include "tests/update/fakes.h"

namespace testing_support {

class LoopWindow : public RecordingWindow {
  public:
    explicit LoopWindow(platform::VirtualClock& clock) : clock_(clock) {}

    // The dialog's OnTimer.
    std::function<void(int id)> onTimer;
    // What the user does when a box comes up (before it is confirmed).
    std::function<void(const std::wstring& text)> onBox;
    // How long a box stays open before the user confirms it.
    uint32_t boxOpenMs = 0;
    // Runs before a loop lets virtual time pass (threaded tests hold time there).
    std::function<void()> beforeTimePasses;

    void SetTimer(int id, uint32_t ms) override {
        RecordingWindow::SetTimer(id, ms);
        timers_[id] = {ms, clock_.ElapsedUs() + ms * 1000ull};
    }
    void KillTimer(int id) override {
        RecordingWindow::KillTimer(id);
        timers_.erase(id);
    }
    void MessageBox(const std::wstring& text, const std::wstring& caption,
                    update::BoxIcon icon) override {
        RecordingWindow::MessageBox(text, caption, icon);
        if (onBox) {
            onBox(text);
        }
        Serve(boxOpenMs, {});
    }
    void RunLoopFor(uint32_t ms, const std::function<bool()>& done) override { Serve(ms, done); }

    bool TimerArmed(int id) const { return timers_.count(id) != 0; }
    // Ticks handed to the dialog, by timer.
    std::map<int, int> ticks;

  private:
    struct Timer {
        uint32_t periodMs;
        uint64_t dueUs;
    };

    void Serve(uint32_t ms, const std::function<bool()>& done) {
        const uint64_t endUs = clock_.ElapsedUs() + ms * 1000ull;
        for (;;) {
            if (done && done()) {
                return;
            }
            auto next = timers_.end();
            for (auto it = timers_.begin(); it != timers_.end(); ++it) {
                if (it->second.dueUs <= endUs &&
                    (next == timers_.end() || it->second.dueUs < next->second.dueUs)) {
                    next = it;
                }
            }
            if (beforeTimePasses) {
                beforeTimePasses();  // a hold on time
            }
            const uint64_t untilUs = next == timers_.end() ? endUs : next->second.dueUs;
            const uint64_t nowUs = clock_.ElapsedUs();
            if (untilUs > nowUs) {
                platform::SleepMs(static_cast<uint32_t>((untilUs - nowUs + 999) / 1000));
            }
            if (next == timers_.end()) {
                return;
            }
            const int id = next->first;
            // The next tick a period after this one is served; late ticks do not pile up.
            next->second.dueUs = clock_.ElapsedUs() + next->second.periodMs * 1000ull;
            ++ticks[id];
            if (onTimer) {
                onTimer(id);
            }
        }
    }

    platform::VirtualClock& clock_;
    std::map<int, Timer> timers_;
};

}  // namespace testing_support
