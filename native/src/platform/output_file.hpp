// Whole files: one written from the start (created, or truncated when it
// exists), whose contents can be flushed to the disk before it is closed; and
// one opened for reading that another thread or process may replace or
// delete meanwhile. Closed when the object goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace velmora::platform {

class OutputFile {
public:
    virtual ~OutputFile() = default;
    // Writes all of `bytes`; the system's text on failure.
    virtual Status write(std::string_view bytes) = 0;
    // Hands everything written to the disk (fsync / FlushFileBuffers).
    virtual Status sync() = 0;
};

// The system's text on failure.
Result<std::unique_ptr<OutputFile>> create_output_file(const std::filesystem::path& path);

class InputFile {
public:
    virtual ~InputFile() = default;
    // Everything from the current position to the end; the system's text on
    // failure.
    virtual Result<std::string> read_rest() = 0;
    // At most `limit` bytes from the current position (fewer at the end).
    virtual Result<std::string> read_up_to(std::size_t limit) = 0;
    // The size of the file as it is now.
    virtual Result<std::uint64_t> size() = 0;
    // Moves the position to `offset` bytes from the start.
    virtual Status seek(std::uint64_t offset) = 0;
};

// Opens an existing file for reading so that a whole-file write may replace
// it, or anybody delete it, while it is open: on Windows with delete sharing
// besides read and write sharing (std::ifstream shares no deletion, and a
// replace of a file open without it fails). The reader keeps reading the
// content it opened. Fails with the system's text, also for a folder.
Result<std::unique_ptr<InputFile>> open_input_file(const std::filesystem::path& path);

}  // namespace velmora::platform
