// FwUpdate.log, the outside updater's version report, as the version pass parses it. The input is
// the report; it is written to FwUpdate.log in the current folder, where the system reads it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/support/check.h"
#include "fuzz/support/scratch.h"
#include "update/current_versions.h"
#include "update/outside_updater.h"

namespace {

// A value is at most 18 characters of digits, letters and points, taken from the bytes read.
void CheckValue(const std::wstring& value, std::string_view read) {
    FUZZ_CHECK(value.size() <= 18);
    std::string narrow;
    for (const wchar_t c : value) {
        const bool allowed = (c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'Z') ||
                             (c >= L'a' && c <= L'z') || c == L'.';
        FUZZ_CHECK(allowed);
        narrow.push_back(static_cast<char>(c));
    }
    FUZZ_CHECK(read.find(narrow) != std::string_view::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::WriteFile(L"FwUpdate.log", {data, size});
    update::g_currentVersions = {};
    update::g_currentVersions.Host = L"untouched";

    const update::FwLogResult result = update::ParseFwUpdateLog();

    FUZZ_CHECK(result == update::FWLOG_OK || result == update::FWLOG_DEVICE_NOT_FOUND);
    FUZZ_CHECK(update::FwLogResultText(result) != nullptr);
    const update::CurrentVersions& found = update::g_currentVersions;
    FUZZ_CHECK(found.Host == L"untouched");
    const std::string_view read(reinterpret_cast<const char*>(data),
                                std::min(size, update::kFwUpdateLogReadMax));
    if (result == update::FWLOG_DEVICE_NOT_FOUND) {
        FUZZ_CHECK(read.find("Cypress Device not found!") != std::string_view::npos);
        FUZZ_CHECK(found.BillBoard.empty() && found.ccg4.empty());
        return 0;
    }
    for (const std::wstring* value : {&found.BillBoard, &found.HX3u, &found.HX3d, &found.ccg4}) {
        CheckValue(*value, read);
    }
    return 0;
}
