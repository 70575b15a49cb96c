// Test helpers: a temporary folder, a current folder and a simulated machine for one test.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/machine.h"

namespace testing_support {

class TempFolder {
  public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "dockXXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

    // Writes a file, making its folders.
    void Write(const std::string& relative, const std::string& bytes) const {
        const std::filesystem::path file = *this / relative;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << bytes;
    }
    std::string Read(const std::string& relative) const {
        std::ifstream in(*this / relative, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
    bool Exists(const std::string& relative) const {
        return std::filesystem::exists(*this / relative);
    }

  private:
    std::string path_;
};

// Makes a folder the process's current folder for the life of the scope.
class CurrentFolderScope {
  public:
    explicit CurrentFolderScope(const std::string& folder)
        : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    ~CurrentFolderScope() { std::filesystem::current_path(previous_); }

  private:
    std::filesystem::path previous_;
};

// Sets DOCKUPDATE_MACHINE for the life of the scope (an empty folder: none).
class MachineScope {
  public:
    explicit MachineScope(const std::string& folder) {
        if (const char* old = std::getenv(platform::kMachineEnvVar)) {
            previous_ = old;
            hadPrevious_ = true;
        }
        Set(folder, !folder.empty());
    }
    ~MachineScope() { Set(previous_, hadPrevious_); }

  private:
    static void Set(const std::string& value, bool present) {
        if (present) {
            ::setenv(platform::kMachineEnvVar, value.c_str(), 1);
        } else {
            ::unsetenv(platform::kMachineEnvVar);
        }
    }
    std::string previous_;
    bool hadPrevious_ = false;
};

}  // namespace testing_support
