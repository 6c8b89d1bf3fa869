/*
 * Checks that RegularFile::read takes regular files up to a size limit and tells a missing file
 * from an unreadable one.
 */
#include "foundation/RegularFile.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace kx {
namespace {

TEST(RegularFile, ReadsOnlyRegularFilesWithinTheLimit) {
    test::TemporaryFolder dir;
    test::writeFileText(dir / "small", "four");
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    std::filesystem::create_directory(dir / "folder");
    // The limit is inclusive: the four bytes of "four" pass with 4, and with 3 nothing is handed
    // over, not even a part.
    struct Case {
        const char* name;
        std::size_t limit;
        RegularFile::Status status;
        std::string text;
    } cases[] = {
        {"small", 4, RegularFile::Status::read, "before four"},
        {"small", 3, RegularFile::Status::unreadable, "before "},
        {"missing", 100, RegularFile::Status::missing, "before "},
        {"pipe", 100, RegularFile::Status::unreadable, "before "}, // would block if opened to read
        {"folder", 100, RegularFile::Status::unreadable, "before "},
    };
    for (const auto& c : cases) {
        // Starting with text in the buffer shows that a read appends, and that a failed one leaves
        // the buffer alone.
        std::string text = "before ";
        EXPECT_EQ(RegularFile::read(dir / c.name, c.limit, text), c.status) << c.name;
        EXPECT_EQ(text, c.text) << c.name;
    }
}

} // namespace
} // namespace kx
