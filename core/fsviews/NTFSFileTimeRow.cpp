/*
 * Shows a stored FILETIME as a row and converts dates back into FILETIME. A FILETIME counts units
 * of 100 ns from 1601, while sys_seconds counts seconds from 1970, so both directions shift by the
 * same epoch offset. The editor's commit gets ntfsFileTimeOf() as its conversion, which refuses
 * dates a FILETIME can't hold.
 */
#include "fsviews/NTFSFileTimeRow.h"

#include "filesystems/ntfs/NTFSDirectory.h"
#include "fsviews/FSViewTexts.h"

#include <limits>

namespace kx {

namespace {

constexpr std::int64_t kFileTimeEpochOffset = 11'644'473'600;  // seconds from 1601 to 1970
constexpr std::uint64_t kFileTimeUnitsPerSecond = 10'000'000;

} // namespace

// 1970-01-01 is 0 seconds here and gives 11,644,473,600 * 10,000,000 = 116,444,736,000,000,000.
std::optional<std::uint64_t> ntfsFileTimeOf(std::chrono::sys_seconds date) {
    const std::int64_t seconds = date.time_since_epoch().count();
    if (seconds < -kFileTimeEpochOffset)
        return std::nullopt;
    const std::uint64_t since1601 = std::uint64_t(seconds + kFileTimeEpochOffset);
    // Checked before multiplying, since an unsigned product would wrap silently. The last second
    // that fits is 1,844,674,407,370 after 1601.
    if (since1601 > std::numeric_limits<std::uint64_t>::max() / kFileTimeUnitsPerSecond)
        return std::nullopt;
    return since1601 * kFileTimeUnitsPerSecond;
}

std::chrono::sys_seconds fsNow() {
    return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
}

PropertyNodePtr ntfsFileTimeRow(const std::string& title, std::uint64_t fileTime, std::uint64_t offset, bool editable,
                                const StageEdit& stage, std::chrono::sys_seconds zeroInitial) {
    if (!editable) {
        auto node = PropertyNode::initRow(title, fsHexText(fileTime) + " (" + ntfsFileTimeText(fileTime) + ")", {});
        node->fieldOffset = offset;
        return node;
    }
    auto node = PropertyNode::initRow(title, fsHexText(fileTime), {});
    node->fieldOffset = offset;
    // The edit text is the number alone; the readable date goes into the suffix, outside what is
    // typed.
    node->editText = fsHexText(fileTime);
    node->valueSuffix = "(" + ntfsFileTimeText(fileTime) + ")";
    PropertyNode::DateTimeEditor editor;
    editor.mode = PropertyNode::DateTimeMode::dateTime;
    // The division drops fractions of a second: 116,444,736,015,000,000 opens the editor at second
    // 1 of 1970. Zero would open it in 1601, hence zeroInitial.
    editor.initial = fileTime == 0 ? zeroInitial
                                   : std::chrono::sys_seconds(std::chrono::seconds(
                                         std::int64_t(fileTime / kFileTimeUnitsPerSecond) - kFileTimeEpochOffset));
    editor.timeZone = fsProcessTimeZoneName();
    DateFieldFormat<std::uint64_t> format{ntfsFileTimeOf, [](std::uint64_t v) { return fsHexText(v); },
                                          [](std::uint64_t v) { return ntfsFileTimeText(v); }};
    // Runs after this function has returned, so format and context are held by value.
    editor.commit = [format, context = FieldCommitContext{offset, title, stage}](std::chrono::sys_seconds picked) {
        return commitDateTimeUInt64Field(picked, format, context);
    };
    node->dateTimeEditor = std::move(editor);
    return node;
}

} // namespace kx
