// The user-names file: identities, the stored format, hostile files and names.
#include "TestSupport.h"

#include "analysis/CustomNamesFile.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <cstdlib>

namespace kx {
namespace {
namespace custom_names_file {

// The bytes are copied unchanged, so the comparisons below see the exact file content, line breaks
// included.
std::string readText(const std::filesystem::path& path) {
    const Bytes bytes = test::readFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// Cuts after the last hyphen because the name part may hold hyphens itself:
// "tool-x86_64-af63bd4c8601b7df" gives "af63bd4c8601b7df". Without a hyphen, rfind returns npos,
// npos + 1 wraps to 0 and the whole string comes back.
std::string hashPart(const std::string& identity) { return identity.substr(identity.rfind('-') + 1); }

TEST(CustomNamesFile, IdentityFromNameBytesAndSize) {
    const Bytes none;
    // FNV-1a of no bytes, then the size 0 mixed in: the offset basis times the prime.
    EXPECT_EQ(CustomNamesFile::fileName("empty", none, 0), "empty-af63bd4c8601b7df");
    EXPECT_EQ(CustomNamesFile::fileName("a", test::hexBytes("4D 5A"), 2), "a-1e36fd19b54017cc");

    struct Case {
        const char* base;
        const char* sanitized;
    };
    // Only what follows the last dot is an extension, so "a-b_c.d.dll" keeps ".d". A dot before a
    // slash does not count: "dir.d/plain" loses nothing. Each replaced character gives one
    // underscore, whatever its length in bytes: the space and the four-byte emoji together become
    // "__".
    const Case cases[] = {
        {"My Program.exe", "My_Program"},
        {"M\xC3\xBCller Setup.exe", "M\xC3\xBCller_Setup"}, // letters outside ASCII stay
        {"a-b_c.d.dll", "a-b_c.d"},
        {"disk/Tool.app.bin", "disk_Tool.app"},
        {"no extension", "no_extension"},
        {"dir.d/plain", "dir.d_plain"},
        {"e\xCC\x81t\xC3\xA9 \xF0\x9F\x98\x80.exe", "e\xCC\x81t\xC3\xA9__"}, // a combining accent stays with its letter
        {"tool.bin-x86_64", "tool"},  // a slice name after an extension goes with it
        {"tool-x86_64", "tool-x86_64"},
    };
    // No bytes and size 0 in every case keep the hash constant, so a mismatch can only come from
    // the name part.
    for (const Case& c : cases) {
        const std::string identity = CustomNamesFile::fileName(c.base, none, 0);
        EXPECT_EQ(identity, std::string(c.sanitized) + "-af63bd4c8601b7df") << c.base;
    }

    Bytes image(9000, 0x90);
    // Captures the image by reference, so each call hashes the bytes as they are after the edits
    // below. The size is a separate argument and can differ from the real length.
    const auto name = [&](std::uint64_t size) { return CustomNamesFile::fileName("x.exe", image, size); };
    const std::string original = name(image.size());
    EXPECT_NE(name(image.size() + 1), original);
    image[8500] = 0xCC; // beyond the hashed bytes
    EXPECT_EQ(name(image.size()), original);
    // Offset 100 counts and offset 8500 does not, so the hashed prefix ends somewhere between the
    // two.
    image[100] = 0xCC;
    EXPECT_NE(name(image.size()), original);
    // An image shorter than the prefix is hashed to its last byte. Name and size are equal here,
    // so only the content can make the hashes differ.
    const Bytes shortImage(100, 0x90);
    Bytes changedEnd = shortImage;
    changedEnd.back() = 0;
    EXPECT_NE(hashPart(CustomNamesFile::fileName("x", shortImage, 100)),
              hashPart(CustomNamesFile::fileName("x", changedEnd, 100)));
}

// Each test gets a new temporary home. The store folder inside it is only a path at first: a test
// that plants files there must create it, the others leave that to save.
class CustomNamesFileStore : public testing::Test {
protected:
    test::TemporaryFolder home;
    // Must stay below home, since members are initialized in the order of declaration and this one
    // reads home.path().
    std::filesystem::path folder = home.path() / "Kestrelix" / "Namen";
    std::filesystem::path file(const std::string& identity) const { return folder / (identity + ".json"); }
};

TEST_F(CustomNamesFileStore, FolderFollowsXdgDataHome) {
    const char* saved = std::getenv("XDG_DATA_HOME");
    // A copy is needed because setenv may invalidate the pointer from getenv. Afterwards the
    // pointer serves only to tell whether the variable was set at all.
    const std::string previous = saved ? saved : "";
    ::setenv("XDG_DATA_HOME", home.path().c_str(), 1);
    EXPECT_EQ(CustomNamesFile::folderURL(), folder);
    // The overloads without a folder argument find the store through the environment, so this
    // round trip goes through the temporary home.
    EXPECT_TRUE(CustomNamesFile::save({{0x10, "entry"}}, "app-0", "app.exe"));
    EXPECT_EQ(CustomNamesFile::load("app-0"), (CustomNamesFile::Names{{0x10, "entry"}}));
    ::setenv("XDG_DATA_HOME", "relative/path", 1); // not absolute: ignored
    EXPECT_NE(CustomNamesFile::folderURL(), std::filesystem::path("relative/path/Kestrelix/Namen"));
    // The environment belongs to the whole process, so later tests would see the change. A
    // variable that was unset is unset again, because an empty value is not the same state.
    if (saved) ::setenv("XDG_DATA_HOME", previous.c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
}

TEST_F(CustomNamesFileStore, RoundTripSortedPrivateAndAtomic) {
    // The entries are given out of order on purpose: the stored array must still ascend by rva.
    // 0xFFFFFFFF is the largest 32-bit value and would come back negative if it passed through a
    // signed 32-bit integer.
    const CustomNamesFile::Names names = {{0x2000, "second"}, {0x1000, "first"}, {0xFFFFFFFF, "last"}};
    ASSERT_TRUE(CustomNamesFile::save(folder, names, "app-1", "App.exe"));
    EXPECT_EQ(CustomNamesFile::load(folder, "app-1"), names);

    // The raw text is kept beside the parsed form because nlohmann::json sorts object keys itself,
    // so a parsed object cannot show the order in the file.
    const std::string text = readText(file("app-1"));
    const auto json = nlohmann::json::parse(text);
    EXPECT_EQ(json["version"], 1);
    EXPECT_EQ(json["image"], "App.exe");
    ASSERT_EQ(json["names"].size(), 3u);
    EXPECT_EQ(json["names"][0]["rva"], 0x1000);
    EXPECT_EQ(json["names"][1]["rva"], 0x2000);
    // Sorted keys, one per line: image, names, version; inside an entry name before rva.
    EXPECT_LT(text.find("\"image\""), text.find("\"names\""));
    EXPECT_LT(text.find("\"names\""), text.find("\"version\""));
    // JSON has no hexadecimal numbers, so rva 0x1000 is searched as 4096.
    EXPECT_LT(text.find("\"first\""), text.find("4096"));
    EXPECT_NE(text.find("\n"), std::string::npos);

    struct stat info {};
    ASSERT_EQ(::stat(file("app-1").c_str(), &info), 0);
    // The mask removes the file type bits that st_mode also carries. 0600 lets only the owner read
    // and write.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    // A directory needs the execute bit to be entered, hence 0700 and not 0600.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // Nothing but the file is left behind (no temporary files).
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);

    // An empty set removes the file and keeps the folder.
    EXPECT_TRUE(CustomNamesFile::save(folder, {}, "app-1", "App.exe"));
    EXPECT_FALSE(std::filesystem::exists(file("app-1")));
    EXPECT_TRUE(std::filesystem::is_directory(folder));
}

TEST_F(CustomNamesFileStore, IdentityCannotLeaveTheFolder) {
    std::filesystem::create_directories(folder);
    // This is where "../outside" would lead once ".json" is appended, one level above the store
    // folder.
    test::writeFileText(folder.parent_path() / "outside.json", R"({"image": "", "version": 1, "names": []})");
    for (const char* identity : {"../outside", "", "a/b", ".."}) {
        EXPECT_FALSE(CustomNamesFile::save(folder, {{1, "x"}}, identity, "")) << identity;
        EXPECT_TRUE(CustomNamesFile::load(folder, identity).empty()) << identity;
    }
    // The full text is compared, so a rewrite that leaves valid JSON behind would be noticed too.
    EXPECT_EQ(readText(folder.parent_path() / "outside.json"), R"({"image": "", "version": 1, "names": []})");
}

TEST_F(CustomNamesFileStore, EmptySetWithoutFileCreatesNothing) {
    EXPECT_TRUE(CustomNamesFile::save(folder, {}, "none-0", "none"));
    // Checks the parent of the store folder, which shows that no level of the path was created.
    EXPECT_FALSE(std::filesystem::exists(home.path() / "Kestrelix"));
    EXPECT_TRUE(CustomNamesFile::load(folder, "none-0").empty());
}

TEST_F(CustomNamesFileStore, MalformedFilesLoadAsNoNames) {
    std::filesystem::create_directories(folder);
    // An unfinished document: one good entry and a comma. Each case adds a second entry and the
    // closing brackets, so an empty result shows that one bad entry discards the good one as well.
    const std::string valid = R"({"image": "x", "version": 1, "names": [{"rva": 16, "name": "a"}, )";
    struct Case {
        std::string text;
        CustomNamesFile::Names names;
    };
    // Unknown keys are ignored and a repeated rva takes the later name. A negative, fractional or
    // missing field rejects the file, as does a version that is absent or a string.
    const Case cases[] = {
        {valid + R"({"rva": 32, "name": "b", "extra": true}], "other": 5})", {{16, "a"}, {32, "b"}}},
        {valid + R"({"rva": 16, "name": "later"}]})", {{16, "later"}}},
        // Names far above the image base are kept whole.
        {valid + R"({"rva": 4294967296, "name": "b"}]})", {{16, "a"}, {0x100000000, "b"}}},
        {valid + R"({"rva": -1, "name": "b"}]})", {}},
        {valid + R"({"rva": 1.5, "name": "b"}]})", {}},
        {valid + R"({"rva": 32}]})", {}},
        {valid + R"({"rva": 32, "name": 7}]})", {}},
        {R"({"image": "x", "names": []})", {}},
        {R"({"version": "1", "image": "x", "names": []})", {}},
        {R"([1, 2])", {}},
        {"not json", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        test::writeFileText(file("bad-0"), c.text);
        EXPECT_EQ(CustomNamesFile::load(folder, "bad-0"), c.names) << c.text;
    }
    // The last case left a regular file under this name, and a directory cannot be created until
    // it is gone.
    std::filesystem::remove(file("bad-0"));
    std::filesystem::create_directory(file("bad-0")); // not a regular file
    EXPECT_TRUE(CustomNamesFile::load(folder, "bad-0").empty());
}

TEST_F(CustomNamesFileStore, UnreadableFileIsKeptAside) {
    std::filesystem::create_directories(folder);
    test::writeFileText(file("app-2"), "{ damaged");
    ASSERT_TRUE(CustomNamesFile::save(folder, {{0x10, "fresh"}}, "app-2", "App"));
    EXPECT_EQ(CustomNamesFile::load(folder, "app-2"), (CustomNamesFile::Names{{0x10, "fresh"}}));
    // The damaged text moves to a numbered name before the new set is written, so nothing the user
    // had is lost.
    EXPECT_EQ(readText(folder / "app-2.unreadable-1.json"), "{ damaged");

    // An empty set does not delete a damaged file either.
    test::writeFileText(file("app-2"), "{ damaged again");
    ASSERT_TRUE(CustomNamesFile::save(folder, {}, "app-2", "App"));
    EXPECT_FALSE(std::filesystem::exists(file("app-2")));
    // Number 1 is taken by the first copy, so the second one gets 2 and does not overwrite it.
    EXPECT_EQ(readText(folder / "app-2.unreadable-2.json"), "{ damaged again");
}

TEST(CustomNamesFile, SanitizeCustomName) {
    struct Case {
        const char* name;
        std::optional<std::string> sanitized;
    };
    // Trimming affects only the ends, and nullopt means that nothing is left after it. Inside the
    // name a space, hyphen, slash, colon, quote or backslash becomes an underscore. Unlike in
    // fileName, a hyphen does not survive: "my name-2" gives "my_name_2".
    const Case cases[] = {
        {"   ", std::nullopt},
        {"", std::nullopt},
        {" \t\n", std::nullopt},
        {"my name-2", "my_name_2"},
        {"abc123~$@", "abc123~$@"},
        {"_x.y?", "_x.y?"},
        {"  padded\n", "padded"},
        {"\xC3\xA4rger", "\xC3\xA4rger"},
        {"a/b:c\"d\\e", "a_b_c_d_e"},
        {"x\xFFy", "x_y"},                 // broken UTF-8
        {"\xE2\x80\x83name\xE2\x80\x83", "name"}, // Unicode spaces trimmed too
    };
    for (const Case& c : cases) EXPECT_EQ(sanitizeCustomName(c.name), c.sanitized) << c.name;
}

} // namespace custom_names_file
} // namespace
} // namespace kx
