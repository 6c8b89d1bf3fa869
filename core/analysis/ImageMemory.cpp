/*
 * Answers what a PE image holds at a virtual address, working directly on the file bytes. Reads
 * and descriptions both subtract the image base, find the covering section and turn the distance
 * into a file offset. Import slots are dealt with before that, through their own table. Constant
 * and merely initial values are told apart by the section's write flag.
 */
#include "analysis/ImageMemory.h"

#include <algorithm>

#include "analysis/DisassemblyAnnotations.h"
#include "executables/ExecutableText.h"
#include "foundation/CheckedMath.h"

namespace kx {
namespace {

// Each thread gets its own copy of this section's data, so an address inside the image does not
// stand for a running thread's value.
constexpr std::string_view tlsSectionName = ".tls";

} // namespace

ImageMemory::ImageMemory(std::shared_ptr<const Bytes> bytes, std::uint64_t imageBase, std::vector<ExecutableSection> sections,
                         std::uint64_t headerSize, std::unordered_map<std::uint64_t, std::string> importNames)
    : bytes_(std::move(bytes)), imageBase_(imageBase), sections_(std::move(sections)), headerSize_(headerSize),
      importNames_(std::move(importNames)) {}

const std::string* ImageMemory::importName(std::uint64_t address) const {
    auto it = importNames_.find(address);
    return it == importNames_.end() ? nullptr : &it->second;
}

const ExecutableSection* ImageMemory::sectionAt(std::uint64_t rva) const {
    // Compares the distance from the section's start, which avoids an end address that could
    // overflow.
    for (const ExecutableSection& s : sections_)
        if (rva >= s.rva && rva - s.rva < s.mappedSize()) return &s;
    return nullptr;
}

std::optional<ImageMemory::Value> ImageMemory::read(std::uint64_t address, int size) const {
    if (size != 1 && size != 2 && size != 4 && size != 8) return std::nullopt;
    // The loader overwrites import slots, so their file contents are not what the program sees.
    // The base test keeps the subtraction below from wrapping.
    if (address < imageBase_ || isImportSlot(address)) return std::nullopt;
    const ByteView file = bytes();
    const std::uint64_t r = address - imageBase_;
    const auto count = std::uint64_t(size);
    // Headers lie at the same offset in memory as in the file, so the relative address serves as
    // file offset here.
    if (rangeFits(r, count, headerSize_) && rangeFits(r, count, file.size())) {
        std::uint64_t v = 0;
        // Goes from the highest byte down: the bytes 34 12 give 0x12, then 0x1234.
        for (int j = size - 1; j >= 0; --j) v = (v << 8) | file[r + std::uint64_t(j)];
        return Value{v, true};
    }
    const ExecutableSection* s = sectionAt(r);
    if (!s || s->name == tlsSectionName) return std::nullopt;
    const std::uint64_t k = r - s->rva;
    if (!rangeFits(k, count, s->mappedSize())) return std::nullopt;
    std::uint64_t v = 0;
    for (int j = size - 1; j >= 0; --j) {
        const std::uint64_t o = k + std::uint64_t(j);
        std::uint8_t byte = 0;
        // Mapped bytes without file data read as zero. With a rawSize of 0x200, four bytes at
        // 0x1FE take their low two from the file and their high two as zero.
        if (o < s->rawSize && rangeFits(s->rawOffset, o + 1, file.size())) byte = file[s->rawOffset + o];
        v = (v << 8) | byte;
    }
    return Value{v, (s->characteristics & writableSection) == 0};
}

std::optional<std::string> ImageMemory::describe(std::uint64_t address) const {
    if (const std::string* name = importName(address)) return *name;
    if (address < imageBase_) return std::nullopt;
    const std::uint64_t r = address - imageBase_;
    const ExecutableSection* s = sectionAt(r);
    if (!s || (s->characteristics & ExecutableSection::memExecute) || s->name == tlsSectionName) return std::nullopt;
    const std::uint64_t k = r - s->rva;
    // Only the part backed by the file can hold a string; the zero-filled rest falls through to
    // the section name.
    if (k < s->rawSize) {
        const ByteView file = bytes();
        if (auto text = stringPreview(file, s->rawOffset + k, std::min<std::uint64_t>(s->rawEnd(), file.size())))
            return text;
    }
    if (k == 0) return s->name.str();
    return s->name + "+" + paddedHex(k, 0) + "h";
}

std::optional<std::string> ImageMemory::stringPreview(ByteView bytes, std::uint64_t start, std::uint64_t end) {
    end = std::min<std::uint64_t>(end, bytes.size());
    if (start >= end) return std::nullopt;
    return stringLiteralPreview(bytes.subspan(start, end - start), stringPreviewMinimum, previewLimit, "L");
}

} // namespace kx
