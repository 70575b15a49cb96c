#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>

#include "platform/ansi_console.h"
#include "platform/text.h"

namespace platform {
namespace {

// Two writers (the main thread and, say, the audio library's progress callback) and a reader of
// the cursor: every write arrives whole, and the model counts every line.
TEST(ConsoleThreadTest, WritesFromTwoThreadsArriveWhole) {
    constexpr int kLines = 400;
    for (const bool terminal : {true, false}) {
        SCOPED_TRACE(terminal);
        std::string sent;
        AnsiConsole console([&](std::string_view bytes) { sent += bytes; }, terminal, 80);
        auto writer = [&](const wchar_t* who) {
            for (int i = 0; i < kLines; ++i) {
                console.Write(WideToUtf8(FormatText(L"%ls line %04d\r\n", who, i)));
            }
        };
        std::thread reader([&] {
            for (int i = 0; i < kLines; ++i) {
                (void)console.BufferInfo();
            }
        });
        std::thread other(writer, L"other");
        writer(L"main");
        other.join();
        reader.join();

        EXPECT_EQ(console.BufferInfo().cursor, (ConsolePos{0, 2 * kLines}));
        std::map<std::string, int> next;  // per writer, the line number expected next
        std::size_t at = 0;
        while (at < sent.size()) {
            const std::size_t end = sent.find("\r\n", at);
            ASSERT_NE(end, std::string::npos);
            const std::string line = sent.substr(at, end - at);
            const std::size_t blank = line.find(' ');
            ASSERT_NE(blank, std::string::npos) << line;
            const std::string who = line.substr(0, blank);
            char expected[32];
            std::snprintf(expected, sizeof expected, " line %04d", next[who]++);
            EXPECT_EQ(line.substr(blank), expected);
            at = end + 2;
        }
        EXPECT_EQ(next["main"], kLines);
        EXPECT_EQ(next["other"], kLines);
    }
}

}  // namespace
}  // namespace platform
