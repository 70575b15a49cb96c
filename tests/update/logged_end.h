// Test helper: an end message as the run log holds it.
#pragma once

#include <string>

#include "platform/text.h"

namespace testing_support {

// The text after the first '|' of a box as tests write it ("caption|text", "box caption|text"),
// each line ended by "\r\n", as the run log holds the end of a run.
inline std::string LoggedEnd(const std::wstring& box) {
    std::string text;
    for (const char c : platform::WideToUtf8(box.substr(box.find(L'|') + 1))) {
        text += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    return text + "\r\n";
}

}  // namespace testing_support
