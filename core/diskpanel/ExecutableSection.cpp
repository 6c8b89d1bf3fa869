/*
 * Shows the result of an executable inspection as a tree of rows and adds buttons that open the
 * disassembly at the entry point. executableNodes first lists the warnings, then turns the
 * inspected groups into rows through the recursive fieldNode, and last calls addEntryRows. That
 * order matters, because the entry rows are put into groups that are found by title among the
 * finished rows. The entry offset is worked out differently for DOS, PE and Mach-O.
 */
#include "diskpanel/DiskPanelRows.h"
#include "diskpanel/DiskPanelSections.h"

#include "executables/MachOAddressMap.h"
#include "executables/MachOConstants.h"
#include "foundation/CheckedMath.h"
#include "foundation/LocatedDiagnosticText.h"

#include <limits>
#include <set>
#include <string>

namespace kx {

namespace {

// Compared with the titles of the group rows, which are the names the inspection gave its groups.
// If the two spellings drift apart, the entry row silently disappears.
const char* const kDOSGroup = "DOS";
const char* const kPEGroup = "PE";
const char* const kPE64Group = "PE (64 Bit)";
// Real-mode segment arithmetic wraps at 1 MiB.
constexpr std::uint64_t kRealModeAddressSpace = std::uint64_t(1) << 20;
// A segment number counts in units of 16 bytes.
constexpr std::uint64_t kParagraphSize = 16;
// The inspectors' trees are shallow; a bound keeps a broken one from
// exhausting the stack.
constexpr int kMaxFieldDepth = 64;

PropertyNodePtr fieldNode(const DiskPanelContext& context, const ExecutableField& field, int depth) {
    // The value is withheld only from a field that is empty and has children, which acts as a
    // heading. An empty field without children still shows its empty value.
    const bool showsValue = !(field.value.empty() && field.childCount() != 0);
    std::string help;
    if (field.offset)
        help = context.format("exe_file_offset_help_format", {hexNumberText(static_cast<std::uint64_t>(*field.offset))});
    auto row = PropertyNode::initStyledRow(field.name, showsValue ? std::optional(field.value) : std::nullopt, help,
                                           field.computed);
    // Nested fields start closed, whereas the groups made in executableNodes start open.
    row->startExpanded = false;

    // A field that points somewhere jumps to its target; otherwise the button shows the field's
    // own bytes. The button title below makes the same distinction.
    const std::optional<std::int64_t> jump = field.target ? field.target : field.offset;
    std::optional<std::uint64_t> destination;
    // Offsets count from the start of the executable, so the base of the node is added. A negative
    // one, or a sum beyond 64 bits, leaves no destination: the row then keeps its button title but
    // gets no action.
    if (jump && *jump >= 0)
        destination = checkedAdd<std::uint64_t>(context.base(), static_cast<std::uint64_t>(*jump));
    if (jump) {
        row->actionTitle = context.text(field.target ? "goto_button_title" : "exe_show_field");
        row->actionTargetKind = PropertyNode::ActionTargetKind::binary;
        if (destination)
            row->action = [actions = context.actions, offset = *destination, title = field.name] {
                if (actions)
                    actions->jumpToHex(offset, title);
            };
    }
    // The range covers the field's own bytes even when the button leads to a target. Its upper end
    // is the first byte after the field: base 4096, offset 60 and length 4 give 4156 to 4160.
    if (field.offset && *field.offset >= 0 && field.length > 0) {
        auto lower = checkedAdd<std::uint64_t>(context.base(), static_cast<std::uint64_t>(*field.offset));
        auto upper = lower ? checkedAdd<std::uint64_t>(*lower, static_cast<std::uint64_t>(field.length)) : std::nullopt;
        if (upper)
            row->byteRange = PropertyByteRange{*lower, *upper};
    }
    // The groups' direct fields come in with depth 1, so a field at depth 64 still gets its row
    // but none for its children.
    if (depth < kMaxFieldDepth)
        field.forEachChild([&](const ExecutableField& child) {
            row->children.push_back(fieldNode(context, child, depth + 1));
        });
    return row;
}

PropertyNodePtr entryRow(const DiskPanelContext& context, const std::string& title, std::uint64_t fileOffset,
                         const std::string& screenTitle) {
    // fileOffset is handed on as it is, relative to the executable, while jumpToHex above receives
    // an offset with the base added.
    return PropertyNode::initAction(title, "", context.text("goto_button_title"), PropertyNode::ActionTargetKind::binary,
                                    [actions = context.actions, fileOffset, screenTitle] {
                                        if (actions)
                                            actions->showCodeDisassembly(fileOffset, screenTitle);
                                    });
}

// The earliest row with one of the titles wins, whatever the order of the titles. The result
// shares ownership with the list, so a child added to it appears in the panel's tree even though
// rows is const.
PropertyNodePtr firstGroup(const PropertyRows& rows, std::initializer_list<const char*> titles) {
    for (const auto& row : rows)
        for (const char* title : titles)
            if (row->title == title)
                return row;
    return nullptr;
}

// A slice's entry as a file offset: the LC_MAIN offset when it lies in a
// mapped segment, or the thread state's address where file bytes back it.
std::optional<std::int64_t> machOEntryOffset(const MachOSlice& slice, std::int64_t fileSize) {
    if (!slice.entryPoint)
        return std::nullopt;
    const MachOAddressMap map(slice, fileSize);
    if (const auto* offset = std::get_if<MachOEntryFileOffset>(&*slice.entryPoint)) {
        // The sign is tested first, since a negative offset would become a huge unsigned one. An
        // offset that the map cannot place at an address is no entry point that could be shown.
        if (offset->value < 0 || !map.virtualAddress(FileOffset(static_cast<std::uint64_t>(offset->value))))
            return std::nullopt;
        return offset->value;
    }
    const auto offset = map.fileOffset(VirtualAddress(std::get<MachOEntryVirtualAddress>(*slice.entryPoint).value));
    // The result is signed, so an offset above its largest value is refused before the cast could
    // turn it negative.
    if (!offset || offset->value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return std::nullopt;
    return static_cast<std::int64_t>(offset->value);
}

// One entry row per slice, first in the slice's load-commands group.
void addMachOEntryRows(const DiskPanelContext& context, const ExecutableInspection& inspection,
                       const MachOExecutable& machO, const PropertyRows& rows) {
    for (const auto& slice : machO.slices) {
        const auto offset = machOEntryOffset(slice, inspection.fileSize);
        // A slice without a usable entry, or without a matching group, is passed over, and the
        // remaining slices still get their rows.
        if (!offset)
            continue;
        const std::string processor = cpuTypeName(slice.cpuType, slice.cpuSubtype);
        // Must spell the title exactly as the inspection names the group. In a fat binary the
        // processor name is part of it, which tells the slices apart.
        const std::string groupTitle = machO.isFat ? "Mach-O " + processor + " Load Commands" : "Mach-O Load Commands";
        auto group = firstGroup(rows, {groupTitle.c_str()});
        if (!group)
            continue;
        const std::string label = machO.isFat
                                      ? context.format("exe_macho_slice_entrypoint_disassembly_label", {processor})
                                      : context.text("exe_macho_entrypoint_disassembly_label");
        const std::string title = machO.isFat
                                      ? context.format("exe_macho_slice_entrypoint_disassembly_title", {processor})
                                      : context.text("exe_macho_entrypoint_disassembly_title");
        group->children.insert(group->children.begin(),
                               entryRow(context, label, static_cast<std::uint64_t>(*offset), title));
    }
}

// Entry points the inspection itself locates.
void addEntryRows(const DiskPanelContext& context, const ExecutableInspection& inspection, const PropertyRows& rows) {
    if (!inspection.executable)
        return;
    if (const auto* mz = std::get_if<MZExecutable>(&*inspection.executable)) {
        const MZHeader& header = mz->header;
        // The load image starts after the header and CS:IP counts from there. With 2 header
        // paragraphs, CS 0xFFF0 and IP 0x100, the sum is 0x100020, which wraps to 0x20, the first
        // byte after the header. Widening to 64 bits first keeps the carry that the wrap has to
        // remove.
        const std::uint64_t offset =
            ((std::uint64_t(header.headerParagraphs) + header.initialCS) * kParagraphSize + header.initialIP) %
            kRealModeAddressSpace;
        // Appended after the header fields, while the PE and Mach-O rows go to the front of their
        // groups.
        if (auto group = firstGroup(rows, {kDOSGroup}))
            group->children.push_back(entryRow(context, context.text("exe_dos_entrypoint_disassembly_label"), offset,
                                               context.text("exe_dos_entrypoint_disassembly_title")));
    } else if (const auto* pe = std::get_if<PEExecutable>(&*inspection.executable)) {
        // The header gives an address relative to the loaded image, which has to be translated to
        // a place in the file. Without a translation, or without a PE group, there is no entry
        // row.
        const auto offset = inspection.fileOffsetForRVA(pe->entryPointRVA(), 1);
        auto group = firstGroup(rows, {kPEGroup, kPE64Group});
        if (offset && *offset >= 0 && group)
            group->children.insert(group->children.begin(),
                                   entryRow(context, context.text("exe_pe_entrypoint_disassembly_label"),
                                            static_cast<std::uint64_t>(*offset),
                                            context.text("exe_pe_entrypoint_disassembly_title")));
    } else if (const auto* machO = std::get_if<MachOExecutable>(&*inspection.executable)) {
        addMachOEntryRows(context, inspection, *machO, rows);
    }
}

} // namespace

// Executable rows never take text, whether or not the panel is unlocked.
PropertyRows executableNodes(const DiskPanelContext& context, const ExecutableInspection& inspection) {
    PropertyRows rows;
    if (!inspection.diagnostics.empty()) {
        // Each text once, at the first place it was met.
        PropertyRows warningRows;
        std::set<std::string> texts;
        for (const auto& diagnostic : inspection.diagnostics)
            if (texts.insert(diagnosticMessage(diagnostic)).second)
                warningRows.push_back(PropertyNode::initDiagnosticRow(diagnostic));
        rows.push_back(groupRow(context, "exe_warnings_group", std::move(warningRows)));
    }
    for (const auto& group : inspection.groups) {
        PropertyRows children;
        group.forEachChild([&](const ExecutableField& field) { children.push_back(fieldNode(context, field, 1)); });
        rows.push_back(PropertyNode::initGroup(group.name, std::move(children), true));
    }
    // Has to come after the loop, because it looks up its groups among the rows made there.
    addEntryRows(context, inspection, rows);
    return rows;
}

} // namespace kx
