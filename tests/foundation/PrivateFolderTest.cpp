/*
 * Checks where the data and cache roots land, that new folders get mode 0700 and files mode 0600,
 * and what happens when something unsuitable is already in the place. ScopedVariable changes the
 * environment for one case at a time and permissionsOf reads the modes back from disk. The folder
 * and file tests work inside a test::TemporaryFolder.
 */
#include "foundation/PrivateFolder.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <sys/stat.h>

namespace kx {
namespace {

mode_t permissionsOf(const std::filesystem::path& path) {
    struct stat info {};
    // lstat looks at the path itself, so a symbolic link would not be followed to its target.
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 0777;
}

// Sets an environment variable (or unsets it for nullopt) for the scope.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::optional<std::string>& value) : name_(name) {
        // The old value is copied at once, because a later setenv or unsetenv may invalidate the
        // pointer getenv returned.
        if (const char* old = std::getenv(name)) saved_ = old;
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
    ~ScopedVariable() {
        if (saved_) ::setenv(name_, saved_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; string literals do.
    const char* name_;
    std::optional<std::string> saved_;
};

TEST(PrivateFolder, RootsFollowTheBaseFoldersAndIgnoreRelativeOnes) {
    const std::filesystem::path temporary = std::filesystem::temp_directory_path() / "Kestrelix";
    // A relative or empty base counts as unset. With xdg empty and home "h" no absolute base is
    // left, so both roots fall back to the temporary folder.
    struct Case {
        std::optional<std::string> xdg, home;
        std::filesystem::path data, cache;
    } cases[] = {
        {"/x", "/h", "/x/Kestrelix", "/x/Kestrelix"},
        {"relative", "/h", "/h/.local/share/Kestrelix", "/h/.cache/Kestrelix"},
        {std::nullopt, "/h", "/h/.local/share/Kestrelix", "/h/.cache/Kestrelix"},
        {"", "h", temporary, temporary},
    };
    for (const auto& c : cases) {
        const ScopedVariable data("XDG_DATA_HOME", c.xdg), cache("XDG_CACHE_HOME", c.xdg), home("HOME", c.home);
        EXPECT_EQ(PrivateFolder::dataRoot(), c.data);
        EXPECT_EQ(PrivateFolder::cacheRoot(), c.cache);
    }
}

TEST(PrivateFolder, MakesClosedFoldersAndTightensOrRefusesAnOpenOne) {
    test::TemporaryFolder dir;
    const auto made = dir / "a" / "b";
    ASSERT_TRUE(PrivateFolder::make(made));
    EXPECT_EQ(permissionsOf(dir / "a"), 0700u);
    EXPECT_EQ(permissionsOf(made), 0700u);
    EXPECT_TRUE(PrivateFolder::make(made, PrivateFolder::WhenOpen::refuse));

    const auto open = dir / "open";
    std::filesystem::create_directory(open);
    std::filesystem::permissions(open, std::filesystem::perms(0755));
    // Refusing leaves the mode at 0755, while the default call below tightens the same folder to
    // 0700.
    EXPECT_FALSE(PrivateFolder::make(open, PrivateFolder::WhenOpen::refuse));
    EXPECT_EQ(permissionsOf(open), 0755u);
    EXPECT_TRUE(PrivateFolder::make(open));
    EXPECT_EQ(permissionsOf(open), 0700u);

    // A link or a file in the folder's place is never used.
    std::filesystem::create_directory_symlink(made, dir / "link");
    test::writeFileText(dir / "file", "x");
    for (const auto& path : {dir / "link", dir / "file", dir / "file" / "below"}) {
        EXPECT_FALSE(PrivateFolder::make(path)) << path;
        EXPECT_FALSE(PrivateFolder::make(path, PrivateFolder::WhenOpen::refuse)) << path;
    }
}

TEST(PrivateFolder, WritesWholeFilesAndLeavesNoTemporaryBehind) {
    test::TemporaryFolder dir;
    const auto path = dir / "names.json";
    ASSERT_TRUE(PrivateFolder::writeFileAtomically(path, "first, the longer text"));
    // The second text is shorter, so bytes left over from the first would show.
    ASSERT_TRUE(PrivateFolder::writeFileAtomically(path, "second"));
    EXPECT_EQ(test::readFileBytes(path), Bytes({'s', 'e', 'c', 'o', 'n', 'd'}));
    EXPECT_EQ(permissionsOf(path), 0600u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
    // The parent folder is not created on the way; the write fails instead.
    EXPECT_FALSE(PrivateFolder::writeFileAtomically(dir / "missing" / "names.json", "text"));
}

} // namespace
} // namespace kx
