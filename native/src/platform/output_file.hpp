// A file written from the start (created, or truncated when it exists),
// whose contents can be flushed to the disk before it is closed. Closed when
// the object goes.
#pragma once

#include <filesystem>
#include <memory>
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

}  // namespace velmora::platform
