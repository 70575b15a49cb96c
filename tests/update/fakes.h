// Recording stand-ins for the update control's tests: the main window, the engine's settings and
// the program launcher, each writing what it is asked into one event list.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/text.h"
#include "tests/platform/recording_launcher.h"
#include "update/config_reader.h"
#include "update/main_window.h"

namespace testing_support {

// A MainWindow that appends one formatted line to events for each call, in call order, so a test
// can compare the whole sequence. Item texts and the title are also kept, so ItemText and Title
// read back the last value set.
class RecordingWindow : public update::MainWindow {
  public:
    void SetItemText(int id, const std::wstring& text) override {
        items_[id] = text;
        Note(L"text %d=%ls", id, text.c_str());
    }
    std::wstring ItemText(int id) const override {
        const auto it = items_.find(id);
        // An id never set reads as an empty string, and find avoids inserting it into the map.
        return it == items_.end() ? std::wstring() : it->second;
    }
    void AppendItemText(int id, const std::wstring& text) override {
        // operator[] creates an empty entry first, so appending to an unset id yields just the
        // appended text.
        items_[id] += text;
        Note(L"append %d=%ls", id, text.c_str());
    }
    void ShowItem(int id, bool show) override { Note(L"show %d=%d", id, show); }
    void EnableItem(int id, bool enable) override { Note(L"enable %d=%d", id, enable); }
    // Colours are written as six upper-case hex digits, zero-padded, as the tests' "fg
    // <id>=RRGGBB" lookups expect.
    void SetTextColour(int id, update::Colour c) override { Note(L"fg %d=%06X", id, c); }
    void SetBackgroundColour(int id, update::Colour c) override { Note(L"bg %d=%06X", id, c); }
    void RedrawItem(int id) override { Note(L"redraw %d", id); }
    void SetTitle(const std::wstring& title) override {
        title_ = title;
        Note(L"title=%ls", title.c_str());
    }
    std::wstring Title() const override { return title_; }
    void SetProgressRange(int low, int high) override { Note(L"range %d..%d", low, high); }
    void SetProgressPos(int pos) override { Note(L"pos %d", pos); }
    void DisableControls() override { Note(L"disable controls"); }
    void EnableControls() override { Note(L"enable controls"); }
    void PostCommand(int id) override { Note(L"post %d", id); }
    void SetTimer(int id, uint32_t ms) override { Note(L"timer %d=%u", id, ms); }
    void KillTimer(int id) override { Note(L"kill %d", id); }
    void MessageBox(const std::wstring& text, const std::wstring& caption,
                    update::BoxIcon) override {
        // The icon is not recorded; the caption comes before the text, split by '|'.
        Note(L"box %ls|%ls", caption.c_str(), text.c_str());
    }
    // The loop serves nothing here: its time passes (LoopWindow serves the timers).
    void RunLoopFor(uint32_t ms, const std::function<bool()>& done) override {
        // done is checked only once, and unless it already holds, the whole interval is slept.
        if (!done || !done()) {
            platform::SleepMs(ms);
        }
    }
    void Quit(int code) override { Note(L"quit %d", code); }

    // Something outside the window that the test wants in the same order (e.g. the finish).
    void Mark(const std::wstring& what) { events.push_back(what); }

    std::vector<std::wstring> events;

  private:
    // Formats its arguments with FormatText and appends the result to events, the common path of
    // every recording override.
    void Note(const wchar_t* format, auto... args) {
        events.push_back(platform::FormatText(format, args...));
    }
    std::map<int, std::wstring> items_;
    std::wstring title_;
};

// Records the engine setter calls as "addr0=6E boot1=1 erase=300 ..." in call order.
class RecordingIspSettings : public update::IspSettings {
  public:
    // Installs this object as the engine's settings and keeps the one it replaces, which the
    // destructor puts back; nested instances must therefore end in reverse order of creation.
    RecordingIspSettings() : previous_(update::SetIspSettings(this)) {}
    ~RecordingIspSettings() override { update::SetIspSettings(previous_); }

    void SetDdc2biAddr(int port, uint8_t addr) override { Add(L"addr%d=%02X", port, addr); }
    void SetFlashEraseTime(uint16_t ms) override { Add(L"erase=%u", ms); }
    void SetNextIspDelay(uint16_t ms) override { Add(L"delay=%u", ms); }
    void SetProgBootCode(int port, uint8_t flag) override { Add(L"boot%d=%u", port, flag); }
    void SetPrintTimeStamp(uint8_t flag) override { Add(L"stamp=%u", flag); }

    std::wstring calls;

  private:
    void Add(const wchar_t* format, auto... args) {
        // A space is put only between entries, so the first call leaves no leading blank.
        calls += (calls.empty() ? L"" : L" ") + platform::FormatText(format, args...);
    }
    update::IspSettings* previous_;
};

}  // namespace testing_support
