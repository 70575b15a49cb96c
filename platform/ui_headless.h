// The headless toolkit: the dialogs' state without a window, on the platform clock (a waiting
// loop lets time pass up to the next timer tick or box answer), with a scripted user that answers
// message boxes and acts when the program waits for input.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/ui.h"

namespace platform::ui {

class HeadlessToolkit : public Toolkit {
  public:
    // A box as it was shown, with the times it opened and closed (platform counter, µs).
    struct BoxRecord {
        Box box;
        uint64_t openedUs = 0;
        uint64_t closedUs = 0;
        bool answered = false;  // false: a quit closed it
    };

    // How long the user takes to press OK on a box, in ms of the clock (0 by default).
    std::function<uint32_t(const Box&)> answerBox;
    // The user's move when the program waits for input with no timer armed and no box open;
    // false: the user does nothing more, and the loop stops (Stalled).
    std::function<bool()> onIdle;
    // The text a paste inserts.
    std::wstring clipboard;
    // Runs before a waiting loop lets time pass: a test holds virtual time there while a worker
    // thread runs on the same clock, so the worker's own waits are what passes meanwhile.
    std::function<void()> beforeTimePasses;
    // When the user ends the program's process from outside (a task manager), on the clock:
    // every loop stops there, as Stalled.
    uint64_t endedFromOutsideAtUs = kNoDeadline;

    const std::vector<BoxRecord>& Boxes() const { return boxes_; }
    // Every text a control of a running dialog took, in order (a repeat of the last one left out).
    const std::vector<std::wstring>& TextHistory(int id) { return texts_[id]; }
    // The dialogs that run, the last opened last.
    const std::vector<Dialog*>& Dialogs() const { return dialogs_; }
    std::vector<std::wstring> BoxTexts() const;

    // A key pressed in an edit: its filter first, then the edit's own processing of typing,
    // Backspace, Delete, the arrows, Home, End and Ctrl+V.
    void Type(Dialog& dialog, int id, const Key& key);

    BaseUnits UnitsOf(const DialogSpec&) override { return {6, 13}; }  // 8 pt at 96 dpi

  protected:
    void Create(Dialog& dialog) override { dialogs_.push_back(&dialog); }
    void Present(Dialog&) override {}
    void Destroy(Dialog& dialog) override { std::erase(dialogs_, &dialog); }
    void Refresh(Dialog& dialog, int id) override;
    int OpenBox(Dialog& owner, const Box& box) override;
    bool BoxAnswered(int box) override;
    void CloseBox(int box) override;
    bool Wait(uint64_t deadlineUs) override;

  private:
    struct OpenRecord {
        int index;
        uint64_t answerUs;
    };
    std::vector<BoxRecord> boxes_;
    std::vector<OpenRecord> open_;
    std::vector<Dialog*> dialogs_;
    std::map<int, std::vector<std::wstring>> texts_;
};

}  // namespace platform::ui
