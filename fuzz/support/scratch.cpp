/*
 * Keeps one scratch folder per process, created on the first ScratchPath call and removed when
 * statics are destroyed at normal exit. WriteFile puts the fuzzer's bytes into files there and
 * aborts when a write fails.
 */
#include "fuzz/support/scratch.h"

#include <filesystem>
#include <random>
#include <string_view>
#include <system_error>

#include "fuzz/support/check.h"
#include "platform/files.h"

namespace fuzz {
namespace {

namespace fs = std::filesystem;

class Scratch {
  public:
    Scratch() {
        // A file system in memory where there is one: targets write a file at every run.
        std::error_code ec;
        fs::path base = "/dev/shm";
        if (!fs::is_directory(base, ec)) {
            base = fs::temp_directory_path(ec);
            FUZZ_CHECK(!ec);
        }
        std::random_device random;
        // create_directory returns false for a name that already exists, so another random name is
        // tried, up to 100 times.
        for (int attempt = 0; attempt < 100 && folder_.empty(); ++attempt) {
            const fs::path candidate = base / ("dock-fuzz-" + std::to_string(random()));
            if (fs::create_directory(candidate, ec)) {
                folder_ = candidate;
            }
        }
        FUZZ_CHECK(!folder_.empty());
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }
    const fs::path& Folder() const { return folder_; }

  private:
    fs::path folder_;
};

}  // namespace

std::wstring ScratchPath(const std::wstring& name) {
    // The function-local static creates the folder lazily, and its destructor deletes the folder
    // and all it holds.
    static const Scratch scratch;
    return platform::SystemPath(scratch.Folder().string()) + L"\\" + name;
}

void WriteFile(const std::wstring& path, std::span<const uint8_t> bytes) {
    FUZZ_CHECK(platform::WriteWholeFile(
        path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
}

}  // namespace fuzz
