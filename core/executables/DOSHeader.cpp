/*
 * Turns a DOS header that has already been read into the field tree shown for it. Fields are
 * appended in a fixed order, and groups whose words could not be read are left out. The relocation
 * entries are not built here: the header moves itself into shared storage, and a function kept
 * with the table's field makes each entry from it on demand. That is why fields() can be called
 * only on an expiring header, and why the move has to come last.
 */
#include "executables/DOSHeader.h"

#include "executables/ExecutableText.h"
#include "executables/MZHeader.h"
#include "foundation/Localizer.h"

#include <memory>

namespace kx {

namespace {

// Both words are padded to four digits: 0x10 and 0x2 give "[0010]:[0002]".
std::string wordPair(std::uint64_t first, std::uint64_t second) {
    return "[" + paddedHex(first, 4) + "]:[" + paddedHex(second, 4) + "]";
}

// "[segment]:[offset]" of two adjacent words, offset first in the file.
ExecutableField pairField(std::string name, const StoredNumber& offsetWord, const StoredNumber& segmentWord,
                          std::uint64_t first, std::uint64_t second) {
    // The range starts at offsetWord and spans both words, so offsetWord has to be whichever of
    // the two comes first in the file. The text depends only on the order of first and second.
    ExecutableField f;
    f.name = std::move(name);
    f.value = wordPair(first, second);
    f.offset = offsetWord.offset;
    f.length = offsetWord.width + segmentWord.width;
    return f;
}

ExecutableField reservedGroup(const StoredNumber* words, std::size_t count) {
    ExecutableField g;
    g.name = localized("exe_dos_reserved_words");
    for (std::size_t i = 0; i < count; ++i)
        g.children.push_back(decimalField("[" + std::to_string(i) + "]", words[i]));
    return g;
}

} // namespace

// Segments count in paragraphs from the end of the header. With 4 header paragraphs of 16 bytes,
// entry 0002:0005 gives (4 + 2) * 16 + 5 = 101. The patched word takes two bytes, so a file of 103
// bytes holds it and one of 102 does not. The index is not checked and must be below
// relocations.size().
std::optional<std::int64_t> DOSHeader::relocationTarget(std::size_t index) const {
    const auto& r = relocations[index];
    const auto p = static_cast<std::int64_t>((headerParagraphs.valueOrZero() + r.segmentWord) * MZHeader::paragraphSize + r.offsetWord);
    if (p < fileSize && fileSize - p >= 2) return p;
    return std::nullopt;
}

ExecutableField DOSHeader::fields() && {
    ExecutableField dos;
    dos.name = "DOS";
    auto& out = dos.children;
    {
        ExecutableField magic;
        magic.name = localized("exe_dos_magic");
        magic.value = "MZ";
        magic.offset = 0;
        magic.length = 2;
        out.push_back(std::move(magic));
    }
    out.push_back(decimalField(localized("exe_dos_bytes_on_last_page"), bytesOnLastPage));
    out.push_back(decimalField(localized("exe_dos_pages_in_file"), pagesInFile));
    out.push_back(decimalField(localized("exe_dos_relocation_count"), relocationCount));
    out.push_back(decimalField(localized("exe_dos_header_paragraphs"), headerParagraphs));
    out.push_back(decimalField(localized("exe_dos_min_alloc"), minAlloc));
    out.push_back(decimalField(localized("exe_dos_max_alloc"), maxAlloc));
    // SS is stored before SP, so it is passed as the word that starts the range; for the entry
    // point below, IP comes first.
    if (initialSS.value && initialSP.value)
        out.push_back(pairField(localized("exe_dos_initial_stack"), initialSS, initialSP, *initialSS.value,
                                *initialSP.value));
    out.push_back(decimalField(localized("exe_dos_checksum"), checksum));
    // CS:IP counts from the end of the header, so the header's size must be known as well.
    if (initialCS.value && initialIP.value && headerParagraphs.value) {
        ExecutableField entry = pairField(localized("exe_dos_entrypoint"), initialIP, initialCS, *initialCS.value,
                                          *initialIP.value);
        entry.target = entryTarget;
        out.push_back(std::move(entry));
    }
    // An index rather than a reference, as later push_backs may move the elements of out.
    const std::size_t tableIndex = out.size();
    out.push_back(decimalField(localized("exe_dos_relocation_table"), relocationTableOffset));
    out.back().target = relocationTableTarget;
    out.push_back(decimalField(localized("exe_dos_overlay_number"), overlayNumber));
    if (longHeader) {
        out.push_back(reservedGroup(reserved1.data(), reserved1.size()));
        out.push_back(decimalField(localized("exe_dos_oem_id"), oemId));
        out.push_back(decimalField(localized("exe_dos_oem_info"), oemInfo));
        out.push_back(reservedGroup(reserved2.data(), reserved2.size()));
        out.push_back(numberField(localized("exe_dos_new_header_address"), newHeaderOffset, std::nullopt, newHeaderTarget));
    }
    // Last, as the relocation entries take the header along.
    if (!relocations.empty()) {
        // Taken before the move, which empties relocations.
        const std::size_t count = relocations.size();
        // Nothing may read this object's members after this line. The function below owns a share
        // of the header, so the entries can still be made after the caller's header is gone.
        auto header = std::make_shared<const DOSHeader>(std::move(*this));
        out[tableIndex].lazyChildren = std::make_shared<const LazyExecutableFields>(
            LazyExecutableFields{count, [header](std::size_t i) {
                                     const auto& r = header->relocations[i];
                                     ExecutableField child;
                                     child.name = decimalText(i);
                                     child.value = wordPair(r.segmentWord, r.offsetWord);
                                     // Entries are 4 bytes each: with the table at 28, entry 3
                                     // lies at 40.
                                     child.offset =
                                         static_cast<std::int64_t>(header->relocationTableOffset.valueOrZero() + 4 * i);
                                     child.length = 4;
                                     child.target = header->relocationTarget(i);
                                     return child;
                                 }});
    }
    return dos;
}

} // namespace kx
