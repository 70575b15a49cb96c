#include "update/run_log.h"

#include <string_view>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/text.h"

namespace update {

std::wstring g_strLogFileName;

namespace {
// The UTF-8 buffer of one append, its terminating zero included.
constexpr std::size_t kLogBufferBytes = 2048;

bool g_lineOpen = false;  // the last text appended did not end its line
}  // namespace

void AppendLog(const std::wstring& text) {
    // The text ends at its first zero character, as a zero-terminated string does.
    const std::wstring_view view(text.c_str());
    const std::string utf8 = platform::WideToUtf8(view);
    if (utf8.size() + 1 > kLogBufferBytes) {
        return;  // written whole or not at all
    }
    if (platform::AppendToFile(g_strLogFileName, utf8) && !utf8.empty()) {
        g_lineOpen = utf8.back() != '\n';
    }
}

void AppendLogLines(const std::wstring& text) {
    std::wstring lines = g_lineOpen ? L"\r\n" : L"";
    for (const wchar_t c : text) {
        if (c == L'\n') {
            lines += L"\r\n";
        } else if (c != L'\r') {
            lines += c;
        }
    }
    AppendLog(lines + L"\r\n");
}

void ResetRunLogLine() {
    g_lineOpen = false;
}

void AppendLogHeader(const std::wstring& titleLine) {
    const std::wstring rule(36, L'=');
    AppendLog(titleLine);
    AppendLog(rule + L"\r\n");
    AppendLog(platform::LocalDateTimeText());
    AppendLog(L"\r\n" + rule + L"\r\n");
}

}  // namespace update
