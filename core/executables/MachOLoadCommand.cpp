/*
 * Turns load commands that have already been parsed into display groups. MachOLoadCommand::fields
 * builds the title and the two fields common to all commands, then hands over to the segment or
 * converts the values one by one. Nested values are converted by recursion.
 */
#include "executables/MachOLoadCommand.h"

#include "executables/ExecutableText.h"
#include "executables/MachOConstants.h"
#include "executables/MachOInspector.h"
#include "foundation/Localizer.h"

namespace kx {

namespace {

// A number that could not be read is looked up as zero. A kind without a note gives nothing, so
// the number stands alone.
std::optional<std::string> noteText(const MachOCommandValue& v) {
    const auto value = v.number.valueOrZero();
    switch (v.note) {
    case MachOCommandValue::Note::none: return std::nullopt;
    case MachOCommandValue::Note::packedVersion: return packedVersionText(static_cast<std::uint32_t>(value));
    case MachOCommandValue::Note::sourceVersion: return sourceVersionText(value);
    case MachOCommandValue::Note::platform: return machOPlatformName(value);
    case MachOCommandValue::Note::tool: return machOToolName(value);
    }
    return std::nullopt;
}

std::string shownText(const MachOCommandValue& v) { return v.text ? *v.text : localized("exe_missing"); }

ExecutableField valueField(const MachOCommandValue& v) {
    ExecutableField f;
    switch (v.kind) {
    case MachOCommandValue::Kind::number:
        f = numberField(v.name, v.number, noteText(v), v.target);
        break;
    case MachOCommandValue::Kind::text:
        f.name = v.name;
        f.value = shownText(v);
        f.offset = v.offset;
        f.length = v.length;
        break;
    // A range shows where its bytes are and leaves the value empty.
    case MachOCommandValue::Kind::range:
        f.name = v.name;
        f.offset = v.offset;
        f.length = v.length;
        break;
    }
    for (const auto& child : v.children) f.children.push_back(valueField(child));
    return f;
}

} // namespace

// "/usr/lib/libz.1.dylib" gives "libz.1.dylib" and "a/b/" gives "b", because empty parts do not
// replace the last one found. For "/" no part is found and the path itself comes back.
std::string lastPathPart(const std::string& path) {
    std::string last;
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto slash = path.find('/', start);
        const auto end = slash == std::string::npos ? path.size() : slash;
        if (end > start) last = path.substr(start, end - start);
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return last.empty() ? path : last;
}

ExecutableField MachOLoadCommand::fields(std::size_t index) const {
    const auto name = machOLoadCommandName(cmd);
    ExecutableField group;
    // A command without a known name is titled by its number in hexadecimal.
    group.name = decimalText(index) + ": " + (name ? *name : hexText(cmd));
    group.offset = offset;
    group.length = size;
    group.children.push_back(numberField("cmd", cmdNumber, name));
    group.children.push_back(numberField("cmdsize", sizeNumber));
    if (segment) {
        segment->appendFields(group);
        return group;
    }
    // The title is taken from the first value, so the parser must push the name before the other
    // fields. An unreadable name puts the "missing" text in the parentheses.
    if (title != Title::plain && !values.empty()) {
        const std::string text = shownText(values.front());
        group.name += " (" + (title == Title::lastPathPart ? lastPathPart(text) : text) + ")";
    }
    for (const auto& v : values) group.children.push_back(valueField(v));
    return group;
}

} // namespace kx
