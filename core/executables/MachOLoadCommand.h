#pragma once

#include "executables/ExecutableField.h"
#include "executables/MachOSegmentCommand.h"
#include "executables/StoredNumber.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kx {

// One field of a load command as read.
struct MachOCommandValue {
    enum class Kind {
        number, // a number, shown in hexadecimal with an optional note
        text,   // a string or byte text
        range,  // bytes shown without a value: reserved words, thread state, unknown data
    };
    // What the note after a number says.
    enum class Note { none, packedVersion, sourceVersion, platform, tool };

    Kind kind = Kind::number;
    std::string name;
    StoredNumber number; // Kind::number
    Note note = Note::none;
    std::optional<std::int64_t> target;
    std::optional<std::string> text;    // Kind::text; nothing when it could not be read
    std::optional<std::int64_t> offset; // Kind::text and Kind::range
    std::int64_t length = 0;
    std::vector<MachOCommandValue> children;
};

// One load command as read, before it is shown.
struct MachOLoadCommand {
    // What follows the command's name in its title.
    enum class Title {
        plain,
        text,         // " (text)" of the first value
        lastPathPart, // " (libz.1.dylib)": the last part of the first value's path
    };

    std::int64_t offset = 0;
    std::int64_t size = 0; // cmdsize
    std::uint32_t cmd = 0;
    StoredNumber cmdNumber;
    StoredNumber sizeNumber;
    Title title = Title::plain;
    std::optional<MachOSegmentCommand> segment; // LC_SEGMENT and LC_SEGMENT_64
    std::vector<MachOCommandValue> values;      // every other command

    // The command's group, "index: LC_NAME (...)".
    ExecutableField fields(std::size_t index) const;
};

// The last non-empty part of a slash-separated path, or the path itself.
std::string lastPathPart(const std::string& path);

} // namespace kx
