/*
 * Turns a byte buffer into an ExecutableInspection by reading its DOS header and handing any PE
 * image on to the PE reader. inspect builds a reader over the buffer, runs readDOSHeader and moves
 * the filled result out. parseDOSHeader collects the header's words and relocations into a
 * DOSHeader; readDOSHeader then puts them into result_ as a display group and as the MZ model.
 * That must happen before the jump to readPEHeaders, because the PE model builds on the DOS one.
 * The steps share data_, result_ and one work budget, which the DOS relocations draw on before the
 * PE tables do.
 */
#include "executables/ExecutableInspector.h"

#include "executables/ExecutableText.h"
#include "executables/PEConstants.h"
#include "foundation/ByteReaders.h"
#include "foundation/CheckedMath.h"
#include "foundation/Localizer.h"

#include <algorithm>

namespace kx {

namespace {

constexpr std::uint64_t realModeAddressMask = 0xFFFFF; // 20 address lines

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

// Reads data_ directly, so parseDOSHeader can call it before its own fields are complete. A zero
// word counts as no extension. The signature takes 4 bytes and the COFF header 20, so with 0x80 at
// offset 60 the file must reach offset 0x98. The word has 32 bits and n has 64, so the additions
// cannot overflow.
std::optional<std::int64_t> ExecutableInspector::peSignatureOffset() const {
    const auto word = readUnsigned(60, 4);
    if (!word || *word == 0) return std::nullopt;
    const auto n = static_cast<std::int64_t>(*word);
    if (readUnsigned(n, 4) != MZExtension::pe || !rangeFits(n + 4, 20)) return std::nullopt;
    return n;
}

DOSHeader ExecutableInspector::parseDOSHeader() {
    DOSHeader h;
    h.fileSize = static_cast<std::int64_t>(data_.size());
    const auto word = [&](std::int64_t at) { return readNumber(at, 2); };
    h.bytesOnLastPage = word(2);
    h.pagesInFile = word(4);
    h.relocationCount = word(6);
    h.headerParagraphs = word(8);
    h.minAlloc = word(10);
    h.maxAlloc = word(12);
    h.initialSS = word(14);
    h.initialSP = word(16);
    h.checksum = word(18);
    h.initialIP = word(20);
    h.initialCS = word(22);
    h.relocationTableOffset = word(24);
    h.overlayNumber = word(26);

    const auto paragraphs = h.headerParagraphs.value;
    // CS counts from the end of the header, so the header's paragraphs are added first, and the
    // sum wraps at 1 MiB as in real mode. With 2 header paragraphs, CS 0xFFF0 and IP 0x100 the sum
    // is 0x100020, masked to 0x20: the first byte after the header.
    if (const auto cs = h.initialCS.value, ip = h.initialIP.value; cs && ip && paragraphs)
        h.entryTarget = targetOffset(static_cast<std::int64_t>(((*paragraphs + *cs) * MZHeader::paragraphSize + *ip) & realModeAddressMask), 1);

    const auto tableOffset = h.relocationTableOffset.value;
    const auto count = h.relocationCount.value;
    if (tableOffset && count && *count != 0) {
        h.relocationTableTarget = targetOffset(static_cast<std::int64_t>(*tableOffset), 4);
        // The count comes from the file, so the reservation is capped by the budget left. A
        // negative budget counts as 0, which keeps the cast to size_t from producing a huge
        // number.
        h.relocations.reserve(static_cast<std::size_t>(std::min<std::int64_t>(*count, std::max<std::int64_t>(budget_, 0))));
        for (std::uint64_t i = 0; i < *count; ++i) {
            if (!takeBudget("exe_limit", "DOS", static_cast<std::int64_t>(i))) break;
            const auto e = static_cast<std::int64_t>(*tableOffset + 4 * i);
            const auto offsetWord = readUnsigned(e, 2);
            const auto segmentWord = readUnsigned(e + 2, 2);
            // The first pair that cannot be read ends the list; the pairs before it stay.
            if (!offsetWord || !segmentWord || !paragraphs) {
                report("exe_truncated", e, 4, "DOS", static_cast<std::int64_t>(i));
                break;
            }
            h.relocations.push_back({static_cast<std::uint16_t>(*offsetWord), static_cast<std::uint16_t>(*segmentWord)});
        }
    }

    // Four paragraphs are 64 bytes, the least that includes the 4-byte offset at 60. A PE
    // signature found through that offset proves the long form even when the paragraph count is
    // smaller.
    h.longHeader = (paragraphs && *paragraphs > 3) || peSignatureOffset();
    if (h.longHeader) {
        for (std::size_t i = 0; i < h.reserved1.size(); ++i) h.reserved1[i] = word(28 + 2 * static_cast<std::int64_t>(i));
        h.oemId = word(36);
        h.oemInfo = word(38);
        for (std::size_t i = 0; i < h.reserved2.size(); ++i) h.reserved2[i] = word(40 + 2 * static_cast<std::int64_t>(i));
        h.newHeaderOffset = readNumber(60, 4);
        if (const auto n = h.newHeaderOffset.value) h.newHeaderTarget = targetOffset(static_cast<std::int64_t>(*n), 1);
    }
    return h;
}

void ExecutableInspector::readDOSHeader() {
    if (!hasMZSignature(data_)) {
        result_.format.clear();
        report("exe_not_mz", 0, 2);
        return;
    }
    DOSHeader dos = parseDOSHeader();
    MZHeader header;
    header.headerParagraphs = static_cast<std::uint16_t>(dos.headerParagraphs.valueOrZero());
    header.initialCS = static_cast<std::uint16_t>(dos.initialCS.valueOrZero());
    header.initialIP = static_cast<std::uint16_t>(dos.initialIP.valueOrZero());
    header.initialSS = static_cast<std::uint16_t>(dos.initialSS.valueOrZero());
    header.initialSP = static_cast<std::uint16_t>(dos.initialSP.valueOrZero());
    header.relocationCount = static_cast<std::uint16_t>(dos.relocationCount.valueOrZero());
    header.relocationTableOffset = static_cast<std::uint16_t>(dos.relocationTableOffset.valueOrZero());
    // Both values are copied out here because dos is moved from when its group is built below.
    const auto newHeaderWord = dos.newHeaderOffset.value;
    const bool longHeader = dos.longHeader;
    if (longHeader && newHeaderWord) header.newHeaderOffset = static_cast<std::uint32_t>(*newHeaderWord);
    // The group takes the relocations along, without a copy.
    result_.groups.push_back(std::move(dos).fields());

    // The fixed fields end with the word at 26, so 28 bytes are needed. A shorter file keeps its
    // display group but gets no executable model, so the zeros that stood in for missing words do
    // not reach one.
    if (!rangeFits(0, 28)) {
        report("exe_truncated", 0, 28, "DOS");
        return;
    }
    result_.executable = MZExecutable{header};

    if (const auto signature = peSignatureOffset()) {
        readPEHeaders(*signature);
        return;
    }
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
    // Reached when the signature is present but the file ends before a whole COFF header, since
    // peSignatureOffset has already taken the complete case.
    if (readUnsigned(n, 4) == MZExtension::pe) {
        readPEHeaders(n);
        return;
    }
    // These older signatures are two bytes long, so the upper half of the word is left out of the
    // comparison.
    const auto signature = readUnsigned(n, 2).value_or(0);
    if (signature == MZExtension::le || signature == MZExtension::ne || signature == MZExtension::lx)
        report("exe_legacy_extension", n, 2);
    else
        report("exe_unknown_extension", n, 4);
}

} // namespace kx
