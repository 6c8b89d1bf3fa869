/*
 * Shared helpers for the executable tests: a temporary folder, lookups in an inspection's field
 * tree, and a builder that writes PE images at fixed offsets. Tests usually build bytes with putLE
 * or PEBuilder, inspect them, then reach single fields through findField.
 */
#include "ExeTestSupport.h"

#include "TestSupport.h"
#include "executables/ExecutableFormat.h"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <sstream>

namespace kxtest {

std::filesystem::path temporaryFolder() {
    static const kx::test::TemporaryFolder folder;
    return folder.path();
}

std::uint64_t fieldNumber(const kx::ExecutableField* f) {
    if (!f) return ~0ull;
    // Parsing stops at the first character that is not a hex digit, so text after the number is
    // ignored; a value with no leading number throws.
    return std::stoull(f->value, nullptr, 16);
}

kx::ExecutableInspection inspect(const kx::Bytes& b) {
    auto inspection = kx::inspectExecutable(b);
    EXPECT_TRUE(inspection.has_value());
    // The expectation does not stop the test, so an empty inspection is returned instead of
    // dereferencing nothing.
    return inspection ? *inspection : kx::ExecutableInspection{};
}

// Walks one level per name, taking the first match among equal names. An empty path or an unknown
// name gives nullptr.
const kx::ExecutableField* findField(const std::vector<kx::ExecutableField>& groups, const std::string& path) {
    // Fields found below lazy tables are made here and kept for the run, so
    // that the answer stays valid like one into the inspection itself.
    static std::deque<kx::ExecutableField> made;
    static std::mutex madeLock;
    const std::vector<kx::ExecutableField>* level = &groups;
    const kx::ExecutableField* found = nullptr;
    std::stringstream parts(path);
    std::string part;
    while (std::getline(parts, part, '/')) {
        found = nullptr;
        for (const auto& f : *level)
            if (f.name == part) {
                found = &f;
                break;
            }
        if (!found) return nullptr;
        if (found->lazyChildren) {
            kx::ExecutableField expanded = *found;
            expanded.children = found->allChildren();
            expanded.lazyChildren.reset();
            // Appending to a deque leaves references to its elements valid, so earlier results
            // survive later lookups. Each lookup through a lazy field adds a new copy.
            const std::lock_guard lock(madeLock);
            found = &made.emplace_back(std::move(expanded));
        }
        level = &found->children;
    }
    return found;
}

// Writes the low bytes first, so 0x1234 with width 2 becomes 34 12. A buffer that is too short
// grows, which matters to tests that need a truncated file.
void putLE(kx::Bytes& b, std::size_t offset, std::uint64_t value, int width) {
    if (b.size() < offset + width) b.resize(offset + width);
    for (int i = 0; i < width; ++i) b[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

kx::Bytes PEBuilder::build() const {
    kx::Bytes b(0x200, 0);
    b[0] = 'M';
    b[1] = 'Z';
    putLE(b, 8, 4, 2);     // header paragraphs
    putLE(b, 60, 0x40, 4); // new header
    putLE(b, 0x40, 0x00004550, 4);
    const std::size_t c = 0x44;
    // Room for sixteen directory entries is kept whatever numberOfRvaAndSizes says: 112 + 128 =
    // 240 bytes for PE32+, 224 for PE32. A directory index above 15 would land in the section
    // table.
    const std::uint16_t optionalSize = static_cast<std::uint16_t>((pe32Plus ? 112 : 96) + 8 * 16);
    putLE(b, c, machine, 2);
    putLE(b, c + 2, sections.size(), 2);
    putLE(b, c + 16, optionalSize, 2);
    putLE(b, c + 18, 0x22, 2);
    const std::size_t o = c + 20;
    putLE(b, o, pe32Plus ? 0x20B : 0x10B, 2);
    if (pe32Plus)
        putLE(b, o + 24, imageBase, 8);
    else
        putLE(b, o + 28, imageBase, 4);
    putLE(b, o + 32, 0x1000, 4);
    putLE(b, o + 36, 0x200, 4);
    putLE(b, o + 60, 0x200, 4); // SizeOfHeaders
    putLE(b, o + (pe32Plus ? 108 : 92), numberOfRvaAndSizes, 4);
    const std::size_t d = o + (pe32Plus ? 112 : 96);
    for (const auto& [index, entry] : directories) {
        putLE(b, d + 8 * index, entry.first, 4);
        putLE(b, d + 8 * index + 4, entry.second, 4);
    }
    std::size_t t = o + optionalSize;
    std::size_t raw = 0x200;
    std::vector<std::pair<std::size_t, const Section*>> placed;
    // The PE32+ table starts at 0x148, so four headers of 40 bytes fit before 0x200; a fifth would
    // run into the first section's raw data.
    for (const auto& s : sections) {
        for (std::size_t k = 0; k < s.name.size() && k < 8; ++k) b[t + k] = static_cast<std::uint8_t>(s.name[k]);
        // Rounds up to a multiple of 0x200: 0x201 becomes 0x400, and empty data stays 0 and gets a
        // raw pointer of 0.
        const std::size_t rawSize = (s.data.size() + 0x1FF) & ~std::size_t(0x1FF);
        putLE(b, t + 8, s.virtualSize ? s.virtualSize : s.data.size(), 4);
        putLE(b, t + 12, s.rva, 4);
        putLE(b, t + 16, rawSize, 4);
        putLE(b, t + 20, rawSize ? raw : 0, 4);
        putLE(b, t + 36, s.characteristics, 4);
        placed.emplace_back(raw, &s);
        raw += rawSize;
        t += 40;
    }
    b.resize(raw, 0);
    // The data is copied last, once the buffer has its full size; the padding after each section
    // stays zero.
    for (const auto& [at, s] : placed) std::copy(s->data.begin(), s->data.end(), b.begin() + at);
    return b;
}

} // namespace kxtest
