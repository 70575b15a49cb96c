#include "update/run_log.h"

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/text.h"

namespace update {

std::wstring g_strLogFileName;

namespace {
// The UTF-8 buffer of one append, its terminating zero included.
constexpr std::size_t kLogBufferBytes = 2048;
}  // namespace

void AppendLog(const std::wstring& text) {
    const std::string utf8 = platform::WideToUtf8(text);
    if (utf8.size() + 1 > kLogBufferBytes) {
        return;  // written whole or not at all
    }
    platform::AppendToFile(g_strLogFileName, utf8);
}

void AppendLogHeader(const std::wstring& titleLine) {
    const std::wstring rule(36, L'=');
    AppendLog(titleLine);
    AppendLog(rule + L"\r\n");
    AppendLog(platform::LocalDateTimeText());
    AppendLog(L"\r\n" + rule + L"\r\n");
}

}  // namespace update
