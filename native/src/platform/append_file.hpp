// A file opened for appending that other processes may read, write, rename
// or delete while it is open (the log: a second instance may rotate it).
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "common/result.hpp"

namespace velmora::platform {

class AppendFile {
public:
    virtual ~AppendFile() = default;
    virtual Status write(std::string_view bytes) = 0;
    virtual void flush() = 0;
};

Result<std::unique_ptr<AppendFile>> open_append_shared(const std::filesystem::path& path);

// Renames `from` to `to`, replacing an existing `to`, also one that is open
// (on Windows: when every handle open on it allows deletion, as
// open_input_file's and open_append_shared's do).
Status rename_replace(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace velmora::platform
