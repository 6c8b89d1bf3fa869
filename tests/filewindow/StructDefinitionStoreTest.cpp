/*
 * Each test opens a StructDefinitionStore on a JSON file in its own temporary folder, then
 * compares what the store holds in memory with what is on disk. Construction loads the stored
 * texts and appends templates whose names have no definition; addOrReplace and remove then change
 * the list and rewrite the file. Order matters throughout, because an entry can name only
 * structures that stand before it. Several tests therefore open a second store on the same file to
 * show that the written order loads without errors.
 */
#include "filewindow/ByteSource.h"
#include "filewindow/StructDefinitionStore.h"
#include "filewindow/StructRenderer.h"
#include "filewindow/StructTemplates.h"

#include "TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <optional>

namespace kx {
namespace {

using test::TemporaryFolder;

// The helpers go to the disk directly instead of asking the store, so a store that updates its
// memory but fails to write, or the reverse, is noticed.
class StructDefinitionStoreTest : public ::testing::Test {
protected:
    // One folder below the temporary one, so that tests can list, remove or replace the parent
    // folder without touching the temporary folder itself.
    std::filesystem::path file() const { return folder / "Kestrelix" / "Structures.json"; }

    // Parses the file anew on each call. Text that is not JSON, a missing list or an element that
    // is not a string throws and fails the test, so the helper checks the file's shape as well as
    // its content.
    std::vector<std::string> fileEntries() const {
        auto bytes = test::readFileBytes(file());
        return nlohmann::json::parse(bytes.begin(), bytes.end())["structures"].get<std::vector<std::string>>();
    }

    // Writes behind the store's back, so a test calls it before constructing the store that is to
    // read these entries. It replaces the whole file.
    void writeEntries(const std::vector<std::string>& entries) const {
        test::writeFileText(file(), nlohmann::json({{"structures", entries}}).dump());
    }

    // Keeps the order of the store's list, which lets tests check where a definition landed and
    // not only that it exists.
    static std::vector<std::string> names(const StructDefinitionStore& store) {
        std::vector<std::string> result;
        for (const auto& d : store.definitions.get()) result.push_back(d.name);
        return result;
    }

    // Only a StructParseError becomes a result. Another exception type passes through and fails
    // the test, and nullopt means that the action threw nothing.
    static std::optional<StructParseError> parseErrorOf(const std::function<void()>& action) {
        try {
            action();
        } catch (const StructParseError& error) {
            return error;
        }
        return std::nullopt;
    }

    // GoogleTest builds a new fixture object for each TEST_F, so every test starts with its own
    // folder and sees no file of another test.
    TemporaryFolder folder;
};

TEST_F(StructDefinitionStoreTest, NewFileHoldsTheTemplatesInOrder) {
    StructDefinitionStore store(file());
    EXPECT_EQ(fileEntries(), structTemplateTexts());
    // Other tests count from these 15 templates: 14 after removing one, 16 after adding one new
    // name.
    ASSERT_EQ(store.definitions.get().size(), 15u);
    EXPECT_EQ(store.definitions.get().front().name, "UNKNOWN");
    EXPECT_EQ(store.definitions.get().back().name, "Elf64_Ehdr");
    EXPECT_TRUE(store.loadErrors.get().empty());
    EXPECT_EQ(store.fileProblem.get(), "");
    // Written with no temporary file left beside it.
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(file().parent_path())) ++count;
    EXPECT_EQ(count, 1);
}

TEST_F(StructDefinitionStoreTest, LoadKeepsStoredDefinitionsAndAddsMissingTemplates) {
    const std::string ownHeader = "struct IMAGE_FILE_HEADER { DWORD only; };";
    const std::string later = "struct Early { Late l; };";
    writeEntries({ownHeader, later, "struct Late { int x; };"});
    StructDefinitionStore store(file());
    auto all = names(store);
    // Two of the three stored entries parse, and 14 of the 15 templates have a name not yet
    // defined, so 2 + 14 = 16. The file has 17 entries because the one that failed is kept there
    // too.
    ASSERT_EQ(all.size(), 16u);
    EXPECT_EQ(all[0], "IMAGE_FILE_HEADER");
    EXPECT_EQ(all[1], "Late");
    // A stored definition wins over the template of the same name, so a user's own version is not
    // overwritten at the next start.
    EXPECT_EQ(store.definitions.get()[0].sourceText, ownHeader);
    // The entry naming a later one failed, and is recorded under its text.
    ASSERT_EQ(store.loadErrors.get().count(later), 1u);
    EXPECT_EQ(store.loadErrors.get().at(later).message(), "Unknown type 'Late'");
    // Fourteen templates were appended to the file; the stored entries stay first.
    auto entries = fileEntries();
    ASSERT_EQ(entries.size(), 17u);
    EXPECT_EQ(entries[0], ownHeader);
    EXPECT_EQ(entries[1], later);

    // An empty list gets all fifteen.
    writeEntries({});
    StructDefinitionStore fresh(file());
    EXPECT_EQ(fileEntries(), structTemplateTexts());
}

TEST_F(StructDefinitionStoreTest, AddReplaceAndRemove) {
    StructDefinitionStore store(file());
    // One call may carry several definitions. Pair names UNKNOWN, so the replaced UNKNOWN has to
    // stand before it in the result.
    store.addOrReplace("struct UNKNOWN { int a; }; struct Pair { UNKNOWN x; UNKNOWN y; };");
    auto all = names(store);
    ASSERT_EQ(all.size(), 16u);
    // A replacement does not take the old place. UNKNOWN leaves index 0, the other 14 templates
    // move up to 0 through 13, and the two new definitions follow at 14 and 15.
    EXPECT_EQ(all[14], "UNKNOWN");
    EXPECT_EQ(all[15], "Pair");
    auto entries = fileEntries();
    ASSERT_EQ(entries.size(), 16u);
    // The submitted text is split: each definition becomes an entry of its own, which later allows
    // Pair to be removed without touching UNKNOWN.
    EXPECT_EQ(entries[14], "struct UNKNOWN { int a; };");
    EXPECT_EQ(entries[15], "struct Pair { UNKNOWN x; UNKNOWN y; };");

    store.remove("Pair");
    EXPECT_EQ(fileEntries().size(), 15u);
    store.remove("UNKNOWN");
    EXPECT_EQ(store.definitions.get().size(), 14u);
    EXPECT_EQ(fileEntries().size(), 14u);
    // The next store brings the template back, at the end.
    StructDefinitionStore next(file());
    EXPECT_EQ(names(next).back(), "UNKNOWN");
}

// A structure that another names may go and come back: the one naming it
// stays, shows the reference as unknown meanwhile, and can itself be removed.
TEST_F(StructDefinitionStoreTest, RemovingANamedStructureKeepsTheOnesNamingIt) {
    StructDefinitionStore store(file());
    const std::string inner = "struct XA { int a; };";
    const std::string outer = "struct YB { XA x; int b; };";
    store.addOrReplace(inner);
    store.addOrReplace(outer);
    // Two little-endian 32-bit values, 1 and 2. With XA known, x takes the first four bytes and b
    // reads 2. With XA gone, x takes no room, so b moves to offset 0 and reads 1.
    const Bytes bytes{1, 0, 0, 0, 2, 0, 0, 0};
    ByteViewSource source(bytes);
    // Fetches the definitions on every call, so each rendering sees the list as it is after the
    // latest add or remove and holds no iterator across a change.
    const auto renderOuter = [&] {
        const auto& all = store.definitions.get();
        const auto found = std::find_if(all.begin(), all.end(), [](const auto& d) { return d.name == "YB"; });
        std::vector<std::string> lines;
        if (found == all.end()) return std::vector<std::string>{"YB is missing"};
        renderStructFields(found->fields, all, source, 0, Endianness::little, TextEncodingMode::ascii, 0, lines);
        return lines;
    };
    const std::vector<std::string> whole{"x (XA)", "    a = 1 (0x1)", "b = 2 (0x2)"};
    EXPECT_EQ(renderOuter(), whole);

    store.remove("XA");
    EXPECT_EQ(renderOuter(), (std::vector<std::string>{"x = <unknown type XA>", "b = 1 (0x1)"}));
    // A dangling reference in a loaded definition is not a load error. YB was parsed while XA was
    // known, and it stays usable with that one field unresolved.
    EXPECT_TRUE(store.loadErrors.get().empty());
    EXPECT_EQ(fileEntries().back(), outer);

    store.addOrReplace(inner);
    EXPECT_EQ(renderOuter(), whole);
    // Written before the structure naming it, which the next start reads
    // whole: an entry names only those before it.
    auto written = fileEntries();
    const auto innerAt = std::find(written.begin(), written.end(), inner);
    ASSERT_NE(innerAt, written.end());
    EXPECT_EQ(std::next(innerAt), std::find(written.begin(), written.end(), outer));
    EXPECT_EQ(names(store).back(), "YB");
    {
        StructDefinitionStore next(file());
        EXPECT_TRUE(next.loadErrors.get().empty());
        EXPECT_EQ(names(next), names(store));
        EXPECT_EQ(next.definitions.get(), store.definitions.get());
    }
    store.remove("XA");
    store.remove("YB");
    EXPECT_EQ(renderOuter(), std::vector<std::string>{"YB is missing"});
    auto entries = fileEntries();
    EXPECT_EQ(std::find(entries.begin(), entries.end(), outer), entries.end());
    // Only the 15 templates are left, so neither XA nor YB leaves a trace in the file.
    EXPECT_EQ(entries.size(), 15u);
}

// Chains and entries of several definitions come back in an order each
// entry's names are known in; what needs nothing keeps its place.
TEST_F(StructDefinitionStoreTest, TheFileListsEachStructureBeforeTheOnesNamingIt) {
    StructDefinitionStore store(file());
    const auto templates = fileEntries();
    store.addOrReplace("struct A1 { int a; };");
    // C1 also names itself. A reference to itself must not count as waiting for another entry, or
    // C1 could never be placed.
    store.addOrReplace("struct B1 { A1 a; }; struct C1 { B1 b; C1 self[2]; };");
    store.addOrReplace("struct D1 { char d; };");
    store.remove("A1");
    // A1 is added last, yet B1 names it and C1 names B1, so both have to follow it in the file. D1
    // names no structure and stays ahead of A1, which gives D1, A1, B1, C1.
    store.addOrReplace("struct A1 { int a; };");
    auto written = fileEntries();
    // Cuts off the templates, which keep their places at the front, so that only the order of the
    // added structures is compared.
    written.erase(written.begin(), written.begin() + static_cast<std::ptrdiff_t>(templates.size()));
    EXPECT_EQ(written, (std::vector<std::string>{"struct D1 { char d; };", "struct A1 { int a; };",
                                                 "struct B1 { A1 a; };", "struct C1 { B1 b; C1 self[2]; };"}));
    StructDefinitionStore next(file());
    EXPECT_TRUE(next.loadErrors.get().empty());
    EXPECT_EQ(next.definitions.get(), store.definitions.get());
}

TEST_F(StructDefinitionStoreTest, RejectedTextsChangeNothing) {
    StructDefinitionStore store(file());
    // Raw bytes are compared, not parsed entries, so a rewrite that changed only the formatting
    // would also be noticed.
    auto before = test::readFileBytes(file());
    struct Case {
        const char* text;
        StructParseError error;
    };
    const Case cases[] = {
        {"", StructParseError("No 'struct' found", 1)},
        {"// nothing\n", StructParseError("No 'struct' found", 1)},
        {"struct A {\n  int x;\n  nope y;\n};", StructParseError("Unknown type 'nope'", 3)},
    };
    for (const auto& c : cases) {
        auto error = parseErrorOf([&] { store.addOrReplace(c.text); });
        ASSERT_TRUE(error) << c.text;
        EXPECT_EQ(*error, c.error) << c.text;
        EXPECT_EQ(store.definitions.get().size(), 15u);
        EXPECT_EQ(test::readFileBytes(file()), before);
    }
}

TEST_F(StructDefinitionStoreTest, TwoStoresOnOneFileLoseNothing) {
    StructDefinitionStore first(file());
    // Opened before the first store changes anything, so its memory does not contain One. The
    // following calls succeed only if each store reads the file again before applying its own
    // change.
    StructDefinitionStore second(file());
    first.addOrReplace("struct One { int x; };");
    second.addOrReplace("struct Two { One one; };");  // names what the other store added
    first.remove("UNKNOWN");
    auto entries = fileEntries();
    // 15 templates plus One and Two, less UNKNOWN. Had the first store written from its old
    // memory, Two would be gone.
    EXPECT_EQ(entries.size(), 16u);
    EXPECT_NE(std::find(entries.begin(), entries.end(), "struct One { int x; };"), entries.end());
    EXPECT_NE(std::find(entries.begin(), entries.end(), "struct Two { One one; };"), entries.end());
    // The first store never added Two; it picked it up from the file while removing UNKNOWN.
    EXPECT_EQ(names(first).back(), "Two");
    EXPECT_EQ(names(first).size(), 16u);
}

TEST_F(StructDefinitionStoreTest, EntriesThatDoNotParseSurviveChanges) {
    const std::string broken = "struct Broken { Missing m; };";
    // The second entry holds two definitions. Removing Drop has to leave Keep behind, although
    // both came from the same stored text.
    writeEntries({broken, "struct Keep { int k; }; struct Drop { int d; };"});
    StructDefinitionStore store(file());
    store.remove("Drop");
    store.addOrReplace("struct Keep { WORD k; };");
    auto entries = fileEntries();
    EXPECT_EQ(entries.front(), broken);
    EXPECT_EQ(entries.back(), "struct Keep { WORD k; };");
    // A broken entry is carried along by every rewrite, so the count makes sure that two changes
    // did not write it twice.
    EXPECT_EQ(std::count(entries.begin(), entries.end(), broken), 1);
    EXPECT_EQ(store.loadErrors.get().count(broken), 1u);
}

TEST_F(StructDefinitionStoreTest, UndecodableFileIsMovedAsideNotOverwritten) {
    // This is valid JSON; the number 7 in a list of strings makes it undecodable. The file is
    // treated as a whole, so the readable first entry is not taken over and the new file holds
    // just the templates.
    const std::string content = "{\"structures\": [\"struct A { int x; };\", 7]}";
    test::writeFileText(file(), content);
    StructDefinitionStore store(file());
    auto aside = file().parent_path() / "Structures.unreadable-1.json";
    ASSERT_TRUE(std::filesystem::exists(aside));
    auto kept = test::readFileBytes(aside);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), content);
    EXPECT_NE(store.fileProblem.get().find("Structures.unreadable-1.json"), std::string::npos);
    EXPECT_EQ(fileEntries(), structTemplateTexts());

    // Spoiled while a store is open: the next change moves it aside too.
    test::writeFileText(file(), "not json");
    store.addOrReplace("struct B { int y; };");
    // Number 1 is taken by the earlier file, so this one gets number 2 and both contents are kept.
    EXPECT_TRUE(std::filesystem::exists(file().parent_path() / "Structures.unreadable-2.json"));
    EXPECT_EQ(fileEntries().back(), "struct B { int y; };");
}

TEST_F(StructDefinitionStoreTest, FailedWritesAreReported) {
    StructDefinitionStore store(file());
    // The folder becomes a plain file: neither reading nor writing can work.
    std::filesystem::remove_all(file().parent_path());
    test::writeFileText(file().parent_path(), "in the way");
    EXPECT_THROW(store.remove("UNKNOWN"), StructStoreFileError);
    // The removal holds in memory although the call threw. StructStoreFileError reports that the
    // write failed, not that the change was undone, unlike a StructParseError, which leaves the
    // list as it was.
    EXPECT_EQ(store.definitions.get().size(), 14u);
    EXPECT_THROW(store.addOrReplace("struct C { int z; };"), StructStoreFileError);
    EXPECT_EQ(names(store).back(), "C");
    EXPECT_THROW(store.save({}), StructStoreFileError);
    // The file standing where the folder should be must come through the failed writes with its
    // content unchanged.
    auto sideways = test::readFileBytes(file().parent_path());
    EXPECT_EQ(std::string(sideways.begin(), sideways.end()), "in the way");
}

TEST_F(StructDefinitionStoreTest, WindowsOfOneProcessShareAStore) {
    auto a = StructDefinitionStore::shared(file());
    // The extra "." spells the same file differently, so the lookup has to compare normalized
    // paths. Two stores here would each keep their own list, and a change made in one window would
    // not show in the other.
    auto b = StructDefinitionStore::shared(folder / "Kestrelix" / "." / "Structures.json");
    EXPECT_EQ(a.get(), b.get());
    a->addOrReplace("struct Seen { int s; };");
    EXPECT_EQ(names(*b).back(), "Seen");
}

TEST_F(StructDefinitionStoreTest, DocumentsFolderFollowsTheUserDirsFile) {
    // Copies the value into a string, because the pointer from getenv may no longer be valid once
    // setenv changes that variable.
    auto saveVariable = [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    };
    // The environment belongs to the whole process, so the old values are put back at the end for
    // the tests that run after this one. The checks use EXPECT, which does not return early, so a
    // failed check still reaches the restoring lines.
    auto home = saveVariable("HOME");
    auto config = saveVariable("XDG_CONFIG_HOME");
    ::setenv("HOME", folder.path().c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    // No user-dirs.dirs exists yet, which makes this the fallback: the Documents folder under
    // HOME.
    EXPECT_EQ(StructDefinitionStore::documentsFolder(), folder / "Documents");
    // With XDG_CONFIG_HOME unset, the settings file is looked for in .config under HOME. The value
    // has $HOME inside quotes, so the reader has to strip the quotes and expand the variable.
    test::writeFileText(folder / ".config" / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
    EXPECT_EQ(StructDefinitionStore::defaultFileURL(), folder / "Dokumente" / "Kestrelix" / "Structures.json");
    if (home) ::setenv("HOME", home->c_str(), 1);
    if (config) ::setenv("XDG_CONFIG_HOME", config->c_str(), 1);
}

} // namespace
} // namespace kx
