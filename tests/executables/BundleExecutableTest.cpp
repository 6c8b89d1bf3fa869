/*
 * Checks how the main executable of an application bundle is found: first by the name in
 * Info.plist, otherwise as the single file in Contents/MacOS. Each test builds small bundles on
 * disk and compares the returned path. The bundles share one temporary folder for the whole run,
 * so each needs its own name, or files left by one test would change the count seen by another.
 */
#include "ExeTestSupport.h"

#include "executables/BundleExecutable.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cstdlib>
#include <fstream>

using namespace kxtest;
namespace fs = std::filesystem;

namespace {

fs::path bundle(const std::string& name) {
    const auto dir = temporaryFolder() / "bundles" / name;
    fs::create_directories(dir / "Contents" / "MacOS");
    return dir;
}

void touch(const fs::path& path) { std::ofstream(path) << "x"; }

// Writes an Info.plist in either encoding. The plist library allocates the output buffer, so it is
// released here apart from the node tree.
void writePlist(const fs::path& dir, const std::string& executable, bool binary) {
    plist_t root = plist_new_dict();
    plist_dict_set_item(root, "CFBundleExecutable", plist_new_string(executable.c_str()));
    char* out = nullptr;
    std::uint32_t length = 0;
    if (binary)
        plist_to_bin(root, &out, &length);
    else
        plist_to_xml(root, &out, &length);
    // The length is passed explicitly because a binary plist may contain zero bytes. The temporary
    // stream closes at the end of this statement, before the buffer is freed and before a lookup
    // reads the file.
    std::ofstream(dir / "Contents" / "Info.plist", std::ios::binary).write(out, length);
    std::free(out);
    plist_free(root);
}

} // namespace

TEST(BundleExecutable, DeclaredExecutable) {
    for (const bool binary : {false, true}) {
        SCOPED_TRACE(binary ? "binary" : "xml");
        const auto dir = bundle(binary ? "Bin.app" : "Xml.app");
        // Together with the link there are several entries, so the single-file fallback cannot
        // supply the right answer by chance.
        touch(dir / "Contents" / "MacOS" / "Real");
        touch(dir / "Contents" / "MacOS" / "Other");
        // The declared executable is a link; the answer is the declared path.
        fs::create_symlink("Real", dir / "Contents" / "MacOS" / "Tool");
        writePlist(dir, "Tool", binary);
        EXPECT_EQ(kx::mainExecutableURL(dir), dir / "Contents" / "MacOS" / "Tool");
    }
}

TEST(BundleExecutable, FallbackToTheOnlyFile) {
    const auto one = bundle("One.app");
    touch(one / "Contents" / "MacOS" / "Only");
    // A subfolder does not count as a second candidate.
    fs::create_directories(one / "Contents" / "MacOS" / "Sub");
    EXPECT_EQ(kx::mainExecutableURL(one), one / "Contents" / "MacOS" / "Only");

    const auto two = bundle("Two.app");
    touch(two / "Contents" / "MacOS" / "A");
    touch(two / "Contents" / "MacOS" / "B");
    EXPECT_EQ(kx::mainExecutableURL(two), std::nullopt);

    const auto folderOnly = bundle("Folder.app");
    fs::create_directories(folderOnly / "Contents" / "MacOS" / "Sub");
    EXPECT_EQ(kx::mainExecutableURL(folderOnly), std::nullopt);

    touch(temporaryFolder() / "plain");
    EXPECT_EQ(kx::mainExecutableURL(temporaryFolder() / "plain"), std::nullopt);
    EXPECT_EQ(kx::mainExecutableURL(temporaryFolder() / "missing"), std::nullopt);
}

// A declared name may not lead out of Contents/MacOS.
TEST(BundleExecutable, DeclaredNameStaysInsideTheBundle) {
    const auto dir = bundle("Escape.app");
    // The target exists, so the name is turned down for its location and not for a missing file;
    // the lookup then falls back to the only file inside.
    touch(dir / "Contents" / "outside");
    touch(dir / "Contents" / "MacOS" / "Inside");
    writePlist(dir, "../outside", false);
    EXPECT_EQ(kx::mainExecutableURL(dir), dir / "Contents" / "MacOS" / "Inside");
}
