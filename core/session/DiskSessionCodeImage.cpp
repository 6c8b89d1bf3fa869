/*
 * Gives code analysis its bytes, either as one image of the file or through a reader that turns a
 * virtual address into a file offset first. Both readers answer nullopt when the analyzer maps the
 * address to no offset. Each reader shares ownership of what it captures, so it may outlive the
 * caller's own pointers.
 */
#include "session/DiskSessionCodeImage.h"

#include <algorithm>

namespace kx {

std::shared_ptr<const Bytes> readCodeImage(SectorSource& source, const ExecutableAnalyzer& analyzer) {
    const std::int64_t size = analyzer.inspection().fileSize;
    // A size of zero or less reads nothing and still gives an empty image, not a null pointer.
    return std::make_shared<const Bytes>(size > 0 ? source.read(0, size) : Bytes());
}

AddressByteReader mappedSourceReader(std::shared_ptr<SectorSource> source, AnalyzerPtr analyzer) {
    return [source = std::move(source), analyzer = std::move(analyzer)](std::uint64_t address,
                                                                        std::size_t count) -> std::optional<Bytes> {
        const auto offset = analyzer->fileOffset(address);
        if (!offset) return std::nullopt;
        return source->read(static_cast<std::uint64_t>(*offset), static_cast<std::int64_t>(count));
    };
}

AddressByteReader mappedImageReader(std::shared_ptr<const Bytes> image, AnalyzerPtr analyzer) {
    return [image = std::move(image), analyzer = std::move(analyzer)](std::uint64_t address,
                                                                      std::size_t count) -> std::optional<Bytes> {
        const auto offset = analyzer->fileOffset(address);
        if (!offset) return std::nullopt;
        // An offset at or past the end gives no bytes, never a read past it.
        const auto start = std::min<std::uint64_t>(static_cast<std::uint64_t>(*offset), image->size());
        // In an image of 100 bytes, offset 90 with count 20 gives length 10; offset 120 is cut to
        // 100 and gives length 0.
        const auto length = std::min<std::uint64_t>(count, image->size() - start);
        return Bytes(image->begin() + static_cast<std::ptrdiff_t>(start),
                     image->begin() + static_cast<std::ptrdiff_t>(start + length));
    };
}

} // namespace kx
