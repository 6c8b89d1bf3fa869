#include "executables/ExecutableInspector.h"

#include "executables/ExecutableText.h"
#include "foundation/ByteReaders.h"
#include "foundation/CheckedMath.h"
#include "foundation/Localizer.h"

#include <algorithm>

namespace kx {

namespace {

std::string wordPair(std::uint64_t first, std::uint64_t second) {
    return "[" + paddedHex(first, 4) + "]:[" + paddedHex(second, 4) + "]";
}

} // namespace

ExecutableInspector::ExecutableInspector(ByteView data)
    : ExecutableReader(data, initialBudget + static_cast<std::int64_t>(data.size())) {}

bool ExecutableInspector::hasMZSignature(ByteView data) {
    return data.size() >= 2 && data[0] == 'M' && data[1] == 'Z';
}

ExecutableInspection ExecutableInspector::inspect(ByteView data) {
    ExecutableInspector inspector(data);
    inspector.readDOSHeader();
    return std::move(inspector.result_);
}

void ExecutableInspector::readDOSHeader() {
    if (!hasMZSignature(data_)) {
        result_.format.clear();
        report("exe_not_mz", 0, 2);
        return;
    }
    std::vector<ExecutableField> fields;
    {
        ExecutableField magic;
        magic.name = localized("exe_dos_magic");
        magic.value = "MZ";
        magic.offset = 0;
        magic.length = 2;
        fields.push_back(std::move(magic));
    }
    fields.push_back(decimalField(localized("exe_dos_bytes_on_last_page"), 2, 2));
    fields.push_back(decimalField(localized("exe_dos_pages_in_file"), 4, 2));
    fields.push_back(decimalField(localized("exe_dos_relocation_count"), 6, 2));
    fields.push_back(decimalField(localized("exe_dos_header_paragraphs"), 8, 2));
    fields.push_back(decimalField(localized("exe_dos_min_alloc"), 10, 2));
    fields.push_back(decimalField(localized("exe_dos_max_alloc"), 12, 2));

    const auto ss = readUnsigned(14, 2);
    const auto sp = readUnsigned(16, 2);
    if (ss && sp) {
        ExecutableField f;
        f.name = localized("exe_dos_initial_stack");
        f.value = wordPair(*ss, *sp);
        f.offset = 14;
        f.length = 4;
        fields.push_back(std::move(f));
    }
    fields.push_back(decimalField(localized("exe_dos_checksum"), 18, 2));

    const auto cs = readUnsigned(22, 2);
    const auto ip = readUnsigned(20, 2);
    const auto paragraphs = readUnsigned(8, 2);
    if (cs && ip && paragraphs) {
        ExecutableField f;
        f.name = localized("exe_dos_entrypoint");
        f.value = wordPair(*cs, *ip);
        if (rangeFits(20, 4)) f.offset = 20;
        f.length = 4;
        f.target = targetOffset(static_cast<std::int64_t>(((*paragraphs + *cs) * 16 + *ip) & 0xFFFFF), 1);
        fields.push_back(std::move(f));
    }

    {
        ExecutableField relocations = decimalField(localized("exe_dos_relocation_table"), 24, 2);
        const auto tableOffset = readUnsigned(24, 2);
        const auto count = readUnsigned(6, 2);
        if (tableOffset && count && *count != 0) {
            relocations.target = targetOffset(static_cast<std::int64_t>(*tableOffset), 4);
            relocations.children.reserve(static_cast<std::size_t>(std::min<std::int64_t>(*count, std::max<std::int64_t>(budget_, 0))));
            for (std::uint64_t i = 0; i < *count; ++i) {
                if (!takeBudget("exe_limit", "DOS", static_cast<std::int64_t>(i))) break;
                const auto e = static_cast<std::int64_t>(*tableOffset + 4 * i);
                const auto offsetWord = readUnsigned(e, 2);
                const auto segmentWord = readUnsigned(e + 2, 2);
                if (!offsetWord || !segmentWord || !paragraphs) {
                    report("exe_truncated", e, 4, "DOS", static_cast<std::int64_t>(i));
                    break;
                }
                ExecutableField child;
                child.name = decimalText(i);
                child.value = wordPair(*segmentWord, *offsetWord);
                child.offset = e;
                child.length = 4;
                const auto p = static_cast<std::int64_t>((*paragraphs + *segmentWord) * 16 + *offsetWord);
                const auto size = static_cast<std::int64_t>(data_.size());
                if (p < size && size - p >= 2) child.target = p;
                relocations.children.push_back(std::move(child));
            }
        }
        fields.push_back(std::move(relocations));
    }
    fields.push_back(decimalField(localized("exe_dos_overlay_number"), 26, 2));

    const bool longHeader = paragraphs && *paragraphs > 3;
    if (longHeader) {
        ExecutableField reserved1 = group(localized("exe_dos_reserved_words"), {});
        for (int i = 0; i < 4; ++i)
            reserved1.children.push_back(decimalField("[" + std::to_string(i) + "]", 28 + 2 * i, 2));
        fields.push_back(std::move(reserved1));
        fields.push_back(decimalField(localized("exe_dos_oem_id"), 36, 2));
        fields.push_back(decimalField(localized("exe_dos_oem_info"), 38, 2));
        ExecutableField reserved2 = group(localized("exe_dos_reserved_words"), {});
        for (int i = 0; i < 10; ++i)
            reserved2.children.push_back(decimalField("[" + std::to_string(i) + "]", 40 + 2 * i, 2));
        fields.push_back(std::move(reserved2));
        ExecutableField newHeader = numberField(localized("exe_dos_new_header_address"), 60, 4);
        if (const auto word = readUnsigned(60, 4)) newHeader.target = targetOffset(static_cast<std::int64_t>(*word), 1);
        fields.push_back(std::move(newHeader));
    }

    result_.groups.push_back(group("DOS", std::move(fields)));

    if (!rangeFits(0, 28)) {
        report("exe_truncated", 0, 28, "DOS");
        return;
    }

    MZHeader header;
    header.headerParagraphs = static_cast<std::uint16_t>(*readUnsigned(8, 2));
    header.initialCS = static_cast<std::uint16_t>(*readUnsigned(22, 2));
    header.initialIP = static_cast<std::uint16_t>(*readUnsigned(20, 2));
    header.initialSS = static_cast<std::uint16_t>(*readUnsigned(14, 2));
    header.initialSP = static_cast<std::uint16_t>(*readUnsigned(16, 2));
    header.relocationCount = static_cast<std::uint16_t>(*readUnsigned(6, 2));
    header.relocationTableOffset = static_cast<std::uint16_t>(*readUnsigned(24, 2));
    const auto newHeaderWord = readUnsigned(60, 4);
    if (longHeader && newHeaderWord) header.newHeaderOffset = static_cast<std::uint32_t>(*newHeaderWord);
    result_.executable = MZExecutable{header};

    if (!longHeader) return;
    if (!newHeaderWord) {
        report("exe_truncated", 60, 4, "DOS");
        return;
    }
    const auto n = static_cast<std::int64_t>(*newHeaderWord);
    if (n == 0) return;
    if (!targetOffset(n, 4)) {
        report("exe_truncated", n, 4);
        return;
    }
    if (readUnsigned(n, 4) == 0x00004550u) {
        readPEHeaders(n);
        return;
    }
    const auto signature = readUnsigned(n, 2).value_or(0);
    if (signature == 0x454C || signature == 0x454E || signature == 0x584C)
        report("exe_legacy_extension", n, 2);
    else
        report("exe_unknown_extension", n, 4);
}

} // namespace kx
