// A screen of the disk window shows one model of the session: it reads and
// subscribes to that model (and the session's shared state) only. A screen
// that reaches into another screen's model ties the two together behind the
// session's back; what it needs from elsewhere is handed to it by the window.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The session's screen models: the accessor of each and its type.
const std::map<std::string, std::string> screenModelTypes = {
    {"code", "DiskCodeModel"},
    {"hex", "DiskHexModel"},
    {"imaging", "DiskImagingModel"},
    {"fileSystems", "DiskFileSystemScreensModel"},
    {"isoFinder", "ISOFinderModel"},
};

// Which model a screen file shows; "" for screens of the session's own state.
struct ScreenOwner {
    std::regex files; // path relative to the source folder, without extension
    std::string model;
};

const std::vector<ScreenOwner>& screenOwners() {
    static const std::vector<ScreenOwner> owners = {
        {std::regex("gui/diskwindow/DiskCodeScreen"), "code"},
        {std::regex("gui/codeviews/.*"), "code"},
        {std::regex("gui/diskwindow/DiskHex(Screen|ContentView|Editing)"), "hex"},
        {std::regex("gui/diskwindow/DiskBitmapScreen"), "hex"},
        {std::regex("gui/diskwindow/DiskDirectoryScreen"), "fileSystems"},
        {std::regex("gui/diskwindow/DiskISOFinderScreen"), "isoFinder"},
        {std::regex("gui/fsviews/.*"), "isoFinder"},
        {std::regex("gui/diskwindow/DiskNodeScreen"), ""},
    };
    return owners;
}

// Screen files: the views of the code and ISO finder models, and every
// gui/diskwindow/Disk*Screen.
bool isScreenFile(const std::string& stem) {
    static const std::regex screen("gui/(codeviews/.*|fsviews/.*|diskwindow/Disk\\w*Screen)");
    return std::regex_match(stem, screen);
}

std::string screenFileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The models a file names, by accessor or by type, without comments.
std::set<std::string> modelsUsed(std::string text) {
    text = std::regex_replace(text, std::regex("//[^\n]*"), "");
    std::set<std::string> used;
    for (const auto& [accessor, type] : screenModelTypes) {
        if (std::regex_search(text, std::regex("\\b" + accessor + "\\(\\)")) ||
            std::regex_search(text, std::regex("\\b" + type + "\\b")))
            used.insert(accessor);
    }
    return used;
}

TEST(ScreenModels, AScreenUsesOnlyItsOwnModel) {
    const fs::path root{KX_SOURCE_DIR};
    std::size_t screens = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root / "gui")) {
        const std::string extension = entry.path().extension().string();
        if (extension != ".h" && extension != ".cpp") continue;
        const fs::path relative = fs::relative(entry.path(), root);
        const std::string stem = (relative.parent_path() / relative.stem()).generic_string();
        if (!isScreenFile(stem)) continue;
        ++screens;
        const ScreenOwner* owner = nullptr;
        for (const auto& candidate : screenOwners())
            if (std::regex_match(stem, candidate.files)) owner = &candidate;
        ASSERT_NE(owner, nullptr) << relative.generic_string() << " is a screen the table above gives no model";
        for (const std::string& model : modelsUsed(screenFileText(entry.path())))
            EXPECT_EQ(model, owner->model) << relative.generic_string() << " reaches into the session's " << model
                                           << "() model, past its own ("
                                           << (owner->model.empty() ? "the session" : owner->model + "()") << ")";
    }
    EXPECT_GT(screens, 10u) << "the screen files were not found under " << root;
    std::cout << screens << " screen files checked\n";
}

TEST(ScreenModels, UsesAreFoundByAccessorAndByTypeButNotInComments) {
    struct Case {
        const char* text;
        std::set<std::string> models;
    };
    const Case cases[] = {
        {"session_.hex().structureRevealRequest.get();", {"hex"}},
        {"isoFinder_(session.isoFinder())", {"isoFinder"}},
        {"void bind(DiskCodeModel& model);", {"code"}},
        {"session_.fileSystems().isoDirectoryEntries; session_.imaging().imagingProgress;", {"fileSystems", "imaging"}},
        {"// the hex() model shows it\nsession_.history.get();", {}},
        {"auto codeText = session_.hexSettings.caret.get();", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(modelsUsed(c.text), c.models) << c.text;
}

} // namespace
