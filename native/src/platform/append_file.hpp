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
// open_input_file's and open_append_shared's do). On Windows a file that
// another program holds without delete sharing for a moment is waited for a
// short time. On failure both files keep their names, but for one failure on
// Windows after which neither could be put back under `to`; its text then
// names where the old content is.
Status rename_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// The last step of a whole-file write: the new file `temp` replaces `to` as
// rename_replace does, and is removed when that fails, unless the old
// content is no longer under `to` (then both stay, and the text says where).
Status replace_with_new_file(const std::filesystem::path& temp, const std::filesystem::path& to);

}  // namespace velmora::platform
