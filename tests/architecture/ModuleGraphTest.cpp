// The module graph as the build declares it and as the includes use it: every
// include of another module's header must be covered by the including module's
// declared dependencies (directly or through them), and the modules form no cycle.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Module folders are kept relative to this root with forward slashes, so they serve as the same
// map keys on every platform.
const fs::path sourceRoot{KX_SOURCE_DIR};

// A file that cannot be opened yields an empty string, which reads as no module or no includes.
std::string fileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Module {
    std::string folder; // "core/isa/x86", "gui/app"
    std::string target; // "kx_isa_x86"
    std::vector<std::string> declaredTargets;
};

// The kx_core_module / kx_gui_module call of a folder's CMakeLists.txt.
std::optional<Module> declaredModule(const fs::path& cmakeLists) {
    std::string text = fileText(cmakeLists);
    // Comments go first, so that a commented-out call or dependency does not count as declared.
    text = std::regex_replace(text, std::regex("#[^\n]*"), "");
    std::smatch call;
    // The argument list may span lines and ends at the first closing parenthesis. Only the first
    // such call in a file is read.
    if (!std::regex_search(text, call, std::regex(R"(kx_(core|gui)_module\(\s*(\w+)([^)]*)\))"))) return std::nullopt;
    Module module;
    module.folder = fs::relative(cmakeLists.parent_path(), sourceRoot).generic_string();
    module.target = call[2];
    std::istringstream words(call[3].str());
    bool inDeps = false;
    for (std::string word; words >> word;) {
        // A word counts as a dependency only between DEPS and a following LIBS. From
        // "kx_core_module(kx_a a.cpp DEPS kx_b LIBS z)" the target is kx_a and the only dependency
        // kx_b.
        if (word == "DEPS" || word == "LIBS") inDeps = word == "DEPS";
        else if (inDeps && word.starts_with("kx_")) module.declaredTargets.push_back(word);
    }
    return module;
}

// Includes lead to folders while CMake declares targets; folderOfTarget and Module::target
// translate between the two.
struct ModuleGraph {
    std::map<std::string, Module> byFolder;
    std::map<std::string, std::string> folderOfTarget;
    std::map<std::string, std::set<std::string>> includeEdges; // folder -> included folders
    // The first include found for each edge, quoted in failure messages.
    std::map<std::pair<std::string, std::string>, std::string> exampleInclude;
};

// The module folder that holds an include path such as "isa/CodeAssembler.h".
std::string folderOfInclude(const ModuleGraph& graph, const std::string& include) {
    // core is tried before gui. The header's own folder must be a module; a header in a plain
    // subfolder of one gives the empty string, as does a path found in neither base.
    for (const char* base : {"core", "gui"}) {
        fs::path candidate = sourceRoot / base / include;
        if (!fs::exists(candidate)) continue;
        std::string folder = fs::relative(candidate.parent_path(), sourceRoot).generic_string();
        if (graph.byFolder.count(folder)) return folder;
    }
    return {};
}

ModuleGraph readModuleGraph() {
    ModuleGraph graph;
    for (const char* base : {"core", "gui"}) {
        for (const auto& entry : fs::recursive_directory_iterator(sourceRoot / base)) {
            if (entry.path().filename() != "CMakeLists.txt") continue;
            if (auto module = declaredModule(entry.path())) {
                graph.folderOfTarget[module->target] = module->folder;
                graph.byFolder[module->folder] = *module;
            }
        }
    }
    // Includes are read in a second pass because folderOfInclude needs byFolder to be complete.
    // The raw string has the delimiter re since the pattern itself contains a parenthesis followed
    // by a quote.
    const std::regex includeLine(R"re(^\s*#\s*include\s*"([^"]+)")re");
    for (const auto& [folder, module] : graph.byFolder) {
        // Not recursive, so files of a nested module are not charged to the module around it.
        for (const auto& entry : fs::directory_iterator(sourceRoot / folder)) {
            const std::string extension = entry.path().extension().string();
            if (extension != ".h" && extension != ".cpp") continue;
            std::istringstream lines(fileText(entry.path()));
            for (std::string line; std::getline(lines, line);) {
                std::smatch match;
                if (!std::regex_search(line, match, includeLine)) continue;
                const std::string included = folderOfInclude(graph, match[1]);
                if (included.empty() || included == folder) continue;
                graph.includeEdges[folder].insert(included);
                // emplace leaves an existing entry alone, so later includes along the same edge do
                // not replace the example.
                graph.exampleInclude.emplace(std::pair{folder, included},
                                             entry.path().filename().string() + " includes \"" + match[1].str() + "\"");
            }
        }
    }
    return graph;
}

// Follows declarations transitively: if a declares b and b declares c, a reaches both and may
// include headers of c. Targets without a module folder are dropped, and a target is queued only
// when first inserted, so the walk ends even if declarations form a loop.
std::set<std::string> reachableTargets(const ModuleGraph& graph, const std::string& folder) {
    std::set<std::string> reached;
    std::vector<std::string> work{folder};
    while (!work.empty()) {
        const std::string current = work.back();
        work.pop_back();
        for (const std::string& target : graph.byFolder.at(current).declaredTargets) {
            auto known = graph.folderOfTarget.find(target);
            if (known != graph.folderOfTarget.end() && reached.insert(target).second) work.push_back(known->second);
        }
    }
    return reached;
}

TEST(ModuleGraph, EveryIncludeOfAnotherModuleIsADeclaredDependency) {
    const ModuleGraph graph = readModuleGraph();
    // With hardly any modules read, the loop below would have nothing to check and the test would
    // pass without meaning.
    ASSERT_GT(graph.byFolder.size(), 10u) << "the module folders were not found under " << sourceRoot;
    std::size_t edges = 0;
    for (const auto& [folder, included] : graph.includeEdges) {
        const std::set<std::string> declared = reachableTargets(graph, folder);
        for (const std::string& other : included) {
            ++edges;
            EXPECT_TRUE(declared.count(graph.byFolder.at(other).target))
                << folder << " uses " << other << " (" << graph.exampleInclude.at({folder, other})
                << ") but its CMakeLists.txt does not declare " << graph.byFolder.at(other).target;
        }
    }
    std::cout << graph.byFolder.size() << " modules, " << edges << " include edges between them\n";
}

TEST(ModuleGraph, ModulesFormNoCycle) {
    const ModuleGraph graph = readModuleGraph();
    // A folder not yet visited reads as 0, the value operator[] creates.
    std::map<std::string, int> state; // 1 on the path, 2 done
    std::vector<std::string> path;
    std::vector<std::string> cycles;
    // A std::function, because the lambda has to call itself by name.
    std::function<void(const std::string&)> visit = [&](const std::string& folder) {
        state[folder] = 1;
        path.push_back(folder);
        auto edges = graph.includeEdges.find(folder);
        if (edges != graph.includeEdges.end()) {
            for (const std::string& next : edges->second) {
                // An edge back to a folder still on the path closes a cycle. With the path a, b, c
                // and an edge from c to b, the text is "b -> c -> b" followed by the example
                // include.
                if (state[next] == 1) {
                    auto start = std::find(path.begin(), path.end(), next);
                    std::string cycle;
                    for (auto it = start; it != path.end(); ++it) cycle += *it + " -> ";
                    cycles.push_back(cycle + next + " (" + graph.exampleInclude.at({folder, next}) + ")");
                } else if (state[next] == 0) {
                    visit(next);
                }
            }
        }
        // Marked done only after all its edges were followed; later paths that reach this folder
        // then skip it, so each folder is walked once.
        path.pop_back();
        state[folder] = 2;
    };
    // Starts from every unvisited folder, since no single module need reach all the others.
    for (const auto& [folder, module] : graph.byFolder)
        if (state[folder] == 0) visit(folder);
    for (const std::string& cycle : cycles) ADD_FAILURE() << "include cycle: " << cycle;
}

} // namespace
