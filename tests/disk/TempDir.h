/*
 * Gives tests a scratch folder tied to an object's lifetime, plus helpers that write, read and
 * generate byte buffers for files placed in it.
 */
#pragma once

#include "foundation/Bytes.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace kx::test {

// A private temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir() {
        // mkdtemp replaces the XXXXXX in place, so it needs this writable copy; if it fails, path_
        // stays empty.
        std::string pattern = (std::filesystem::temp_directory_path() / "kx-disk-XXXXXX").string();
        if (char* made = ::mkdtemp(pattern.data())) path_ = made;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    // A copy would remove the same folder a second time, while the other object still uses it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

inline void writeFile(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline Bytes readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Bytes whose value tells their position, so misplaced reads show.
inline Bytes patternBytes(std::size_t count, std::uint8_t seed = 0) {
    Bytes bytes(count);
    // The i / 251 term breaks the 256-byte period of i * 7: with seed 0, byte 0 is 0 but byte 256
    // is 1792 + 1, masked to 1.
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>((i * 7 + seed + i / 251) & 0xff);
    return bytes;
}

} // namespace kx::test
