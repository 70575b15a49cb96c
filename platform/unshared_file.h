// Files opened without sharing. Windows refuses such an open while another opener holds the file;
// here an exclusive advisory lock stands in for the sharing mode, so a writer that holds its file
// through UnsharedWriter keeps ReadFileUnshared out until it lets go.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Reads at most `maxBytes` from the start of the file. False (and `out` empty) when the file is
// missing, cannot be read, or another opener holds it.
bool ReadFileUnshared(const std::wstring& path, std::size_t maxBytes, std::vector<uint8_t>& out);

// Creates (or empties) a file and holds it exclusively until Close or destruction.
class UnsharedWriter {
  public:
    UnsharedWriter() = default;
    ~UnsharedWriter();
    UnsharedWriter(const UnsharedWriter&) = delete;
    UnsharedWriter& operator=(const UnsharedWriter&) = delete;

    // False when the file cannot be created or another opener holds it.
    bool Open(const std::wstring& path);
    bool Write(const std::string& bytes);
    void Close();

  private:
    int fd_ = -1;
};

}  // namespace platform
