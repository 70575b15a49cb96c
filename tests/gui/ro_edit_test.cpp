/*
 * Checks CRoEdit on an edit control of a headless dialog that holds one bordered edit with "abcd"
 * and is subclassed through the object. One test resets the control before each case, switches
 * read-only mode, replays a key or a program call, then compares text and selection. The other
 * checks that the object's colours reach the control's state.
 */
#include "gui/ro_edit.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/ui_headless.h"

namespace gui {
namespace {

using namespace platform::ui;

constexpr int kEdit = 1023;

class RoEditTest : public ::testing::Test {
  protected:
    RoEditTest() {
        // Runs in the constructor body, after toolkit_ and dialog_ are built in declaration order,
        // so the control already exists when the object attaches to it.
        edit_.SubclassDlgItem(kEdit, dialog_);
        // What Ctrl+V pastes: with the mode off, "XY" goes in at caret 2, giving "abXYcd" with the
        // caret at 4.
        toolkit_.clipboard = L"XY";
    }

    HeadlessToolkit toolkit_;
    Dialog dialog_{toolkit_,
                   {L"Test",
                    L"MS Shell Dlg",
                    8,
                    100,
                    40,
                    {{kEdit, ControlKind::Edit, L"abcd", {0, 0, 80, 12}, kBorder | kTabStop}}}};
    CRoEdit edit_;
};

TEST_F(RoEditTest, ReadOnlyRefusesTypingAndDeleteButNotMovesOrTheProgramsText) {
    const auto type = [this](Key key) {
        return [this, key] { toolkit_.Type(dialog_, kEdit, key); };
    };
    const struct {
        const char* name;
        bool readOnly;
        std::function<void()> act;
        std::wstring text;
        // anchor and caret are the expected selectionStart and selectionEnd; shift+End from 2
        // gives 2 and 4, the end of "abcd".
        size_t anchor, caret;
    } cases[] = {
        {"letter", true, type(TypedKey(L'x')), L"abcd", 2, 2},
        {"backspace", true, type({vk::kBack, 0x08}), L"abcd", 2, 2},
        {"ctrl+v", true, type(TypedKey(L'v', true)), L"abcd", 2, 2},
        {"delete", true, type({vk::kDelete, 0}), L"abcd", 2, 2},
        {"left", true, type({vk::kLeft, 0}), L"abcd", 1, 1},
        {"home", true, type({vk::kHome, 0}), L"abcd", 0, 0},
        {"shift+end selects", true, type({vk::kEnd, 0, true}), L"abcd", 2, 4},
        {"program sets text", true, [this] { dialog_.SetText(kEdit, L"new"); }, L"new", 0, 0},
        {"program appends", true, [this] { dialog_.AppendText(kEdit, L"ef\r\n"); }, L"abcdef\r\n",
         8, 8},
        {"letter, mode off", false, type(TypedKey(L'x')), L"abxcd", 3, 3},
        {"backspace, mode off", false, type({vk::kBack, 0x08}), L"acd", 1, 1},
        {"ctrl+v, mode off", false, type(TypedKey(L'v', true)), L"abXYcd", 4, 4},
        {"delete, mode off", false, type({vk::kDelete, 0}), L"abd", 2, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from the same text and caret, so no case depends on the one before it.
        dialog_.UserEdited(kEdit, L"abcd", 2, 2);
        edit_.SetReadOnly(c.readOnly);
        // Program calls change the text even in read-only mode: appending "ef\r\n" leaves the
        // caret at 8, the new length.
        c.act();
        const ControlState& s = dialog_.State(kEdit);
        EXPECT_EQ(s.text, c.text);
        EXPECT_EQ(s.selectionStart, c.anchor);
        EXPECT_EQ(s.selectionEnd, c.caret);
    }
}

TEST_F(RoEditTest, ColoursReachTheControlAsSetAndUnswapped) {
    // From the subclassing on, the control paints in the object's colours: black on white.
    EXPECT_TRUE(dialog_.State(kEdit).coloured);
    EXPECT_EQ(dialog_.State(kEdit).textColour, 0x000000u);
    EXPECT_EQ(dialog_.State(kEdit).backgroundColour, 0xFFFFFFu);

    // Setting the background leaves the text colour as it was, and setting the text colour below
    // leaves the background.
    edit_.SetBkColor(0xEBEBEB);
    EXPECT_EQ(dialog_.State(kEdit).textColour, 0x000000u);
    EXPECT_EQ(dialog_.State(kEdit).backgroundColour, 0xEBEBEBu);
    edit_.SetTextColor(0x0000FF);
    EXPECT_EQ(dialog_.State(kEdit).textColour, 0x0000FFu);
    EXPECT_EQ(dialog_.State(kEdit).backgroundColour, 0xEBEBEBu);

    // 0x00BBGGRR: 0x0000FF is red, and the success green 0x78F0A0 is red A0, green F0, blue 78.
    EXPECT_EQ(RedOf(0x0000FF), 0xFF);
    EXPECT_EQ(BlueOf(0x0000FF), 0);
    EXPECT_EQ(RedOf(0x78F0A0), 0xA0);
    EXPECT_EQ(GreenOf(0x78F0A0), 0xF0);
    EXPECT_EQ(BlueOf(0x78F0A0), 0x78);
}

}  // namespace
}  // namespace gui
