// The code screen follows every input it shows: the selection, the
// instruction list, the analyzer, the call-graph build and the analysis
// switches. Each input is changed through the session or the screen's own
// widgets, over a clang-cl PE with its PDB, thin and universal Mach-O files
// and an MBR's boot code; the switches run against a settings file.
#include "CodeScreenTestSupport.h"
#include "DiskImageFixtures.h"
#include "MachOFixtures.h"

#include "analysis/A64Analyzer.h"
#include "codeviews/A64RegisterPanel.h"
#include "codeviews/CallGraphPanel.h"
#include "codeviews/CallTreeModel.h"
#include "codeviews/CodeDisassemblyPane.h"
#include "codeviews/X86RegisterPanel.h"
#include "diskwindow/CodeScreenRegistration.h"
#include "diskwindow/DiskCodeScreen.h"
#include "diskwindow/DiskNodeScreen.h"
#include "diskwindow/DiskWindow.h"
#include "foundation/Localizer.h"
#include "platform/QSettingsStore.h"
#include "platform/UiText.h"
#include "propertygrid/PropertyGridView.h"
#include "session/DiskAnalysisSettings.h"
#include "session/DiskSession.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>

using namespace kx;
using namespace kx::test;

namespace {

const CodeFixture& peFixture() { return x64CodeFixture(); }

std::string hex16(std::uint64_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "%016llX", static_cast<unsigned long long>(value));
    return text;
}

void collectMarked(const std::vector<PropertyNodePtr>& nodes, std::vector<std::uint64_t>& out) {
    for (const auto& node : nodes) {
        if (node->isCurrentPosition && node->selectionTag) out.push_back(*node->selectionTag);
        collectMarked(node->children, out);
    }
}

// A disk window whose session keeps its switches in a settings file.
class CodeScreenInputsTest : public testing::Test {
public:
    void SetUp() override {
        registerCodeScreens();
        iniPath = QString::fromStdString((h.folder / "Kestrelix.ini").string());
        store = std::make_unique<QSettingsStore>(iniPath);
        h.services = std::make_unique<DiskWindowServices>(DiskWindowServices{
            h.executor, *store, h.pasteboard, h.machine, h.sources, std::make_shared<PartitionCatalogNaming>(), {},
            {}, {}, {}, {}});
    }
    void TearDown() override {
        // The windows go before the store they write to.
        for (DiskDocument* d : std::vector(DiskDocument::documents())) delete d;
        h.run();
    }

    void open(const std::filesystem::path& path) {
        document = h.openImage(path);
        ASSERT_NE(document, nullptr);
        window().resize(1300, 800);
        h.run();
    }
    void openEntry(const std::filesystem::path& path) {
        open(path);
        code().openEntryPoint();
        h.run();
        ASSERT_NE(screen(), nullptr);
    }
    DiskSession& session() { return document->session(); }
    DiskCodeModel& code() { return session().code(); }
    DiskWindow& window() { return *document->window(); }
    DiskCodeScreen* screen() { return qobject_cast<DiskCodeScreen*>(window().screenView()); }
    std::uint64_t firstListed() {
        const auto& listed = code().disassemblyInstructions.get();
        EXPECT_FALSE(listed.empty());
        return listed.empty() ? 0 : listed.front()->address();
    }
    std::uint64_t listedAfter(std::uint64_t address) {
        const auto& listed = code().disassemblyInstructions.get();
        for (std::size_t i = 0; i + 1 < listed.size(); ++i)
            if (listed[i]->address() == address) return listed[i + 1]->address();
        ADD_FAILURE() << "nothing listed after " << std::hex << address;
        return 0;
    }

    // What the screen shows now.
    std::vector<std::uint64_t> markedRows() {
        std::vector<std::uint64_t> marked;
        collectMarked(screen()->listing()->grid()->roots(), marked);
        return marked;
    }
    QStringList registerValues() {
        QStringList values;
        for (QLabel* label : screen()->registerPanel()->findChildren<QLabel*>("value")) values << label->text();
        return values;
    }
    bool registersUnavailable() { return screen()->registerPanel()->findChild<QLabel*>("unavailable") != nullptr; }
    QString callGraphFunction() {
        auto* name = screen()->callGraphPanel()->findChild<QLabel*>("functionName");
        return name && name->isVisibleTo(screen()->callGraphPanel()) ? name->text() : QString();
    }
    QStringList callGraphRows() {
        QStringList rows;
        CallTreeModel* model = screen()->callGraphPanel()->treeModel();
        if (!screen()->callGraphPanel()->treeView()->isVisibleTo(screen()->callGraphPanel())) return rows;
        for (int r = 0; r < model->rowCount(); ++r) rows << model->index(r, CallTreeModel::nameColumn).data().toString();
        return rows;
    }
    QString callGraphBuildingText() {
        auto* text = screen()->callGraphPanel()->findChild<QLabel*>("buildingText");
        return text && text->isVisibleTo(screen()->callGraphPanel()) ? text->text() : QString();
    }
    QCheckBox* registerSwitch(const char* key) {
        for (QCheckBox* box : screen()->registerPanel()->findChildren<QCheckBox*>())
            if (box->text() == uiText(key)) return box;
        return nullptr;
    }
    QComboBox* assumptionPicker() { return screen()->registerPanel()->findChild<QComboBox*>(); }
    // The switches as a later run of the program reads them from the file.
    DiskAnalysisSettings storedSettings() {
        store->sync();
        const QSettingsStore reopened(iniPath);
        return DiskAnalysisSettings::read(reopened);
    }

    DiskWindowHarness h;
    QString iniPath;
    std::unique_ptr<QSettingsStore> store;
    DiskDocument* document = nullptr;
};

// A freshly opened code screen has no selection: the first instruction
// stands in for it in the listing and in the register panel of the
// executable's processor.
TEST_F(CodeScreenInputsTest, AFreshCodeScreenShowsItsFirstInstruction) {
    struct Case {
        const char* name;
        std::function<std::filesystem::path()> file;
    };
    const Case cases[] = {
        {"clang-cl PE with PDB", [] { return peFixture().exe; }},
        {"arm64 Mach-O", [] { return machOFile("arm64"); }},
        {"x86_64 Mach-O", [] { return machOFile("x86_64"); }},
        {"universal Mach-O", [] { return machOFile("fat"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        openEntry(c.file());
        ASSERT_FALSE(code().selectedDisassemblyAddress.get().has_value());
        const std::uint64_t first = firstListed();
        EXPECT_EQ(markedRows(), std::vector<std::uint64_t>{first});
        const auto analyzer = code().cachedAnalyzer.get();
        ASSERT_TRUE(analyzer);
        const bool arm = analyzer->architecture() == ExecutableAnalyzer::Architecture::arm64;
        if (arm) EXPECT_NE(qobject_cast<A64RegisterPanel*>(screen()->registerPanel()), nullptr);
        else EXPECT_NE(qobject_cast<X86RegisterPanel*>(screen()->registerPanel()), nullptr);
        // RIP or pc: the first instruction's address, with its state under it.
        EXPECT_TRUE(registerValues().contains(QString::fromStdString(hex16(first)))) << registerValues().join(" ").toStdString();
        EXPECT_FALSE(registersUnavailable());
        // Its right-click menu opens for that instruction too.
        QStringList offered;
        QTimer closeMenu;
        closeMenu.setSingleShot(true);
        QObject::connect(&closeMenu, &QTimer::timeout, [&] {
            if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                for (QAction* action : menu->actions()) offered << action->text();
                menu->close();
            }
        });
        closeMenu.start(0);
        Q_EMIT screen()->listing()->grid()->customContextMenuRequested(QPoint(4, 4));
        EXPECT_TRUE(offered.contains(uiText("name_menu_item"))) << offered.join(", ").toStdString();
        delete document;
        document = nullptr;
        h.run();
    }

    // Boot code has no analyzer and no panel, but its first row is marked too.
    DiskDocument* mbr = h.openImage(makeMBRImage(h.folder));
    ASSERT_NE(mbr, nullptr);
    document = mbr;
    PropertyNode* button = bootCodeButton(window());
    ASSERT_TRUE(button && button->action);
    button->action();
    h.run();
    ASSERT_NE(screen(), nullptr);
    EXPECT_EQ(markedRows(), std::vector<std::uint64_t>{firstListed()});
    EXPECT_FALSE(screen()->registerPanel()->isVisibleTo(screen()));
}

// Selections and listings in turn on the PE with the call graph shown: the
// marked row, the x86 panel and the call graph's function and callees all
// follow each change.
TEST_F(CodeScreenInputsTest, EveryViewFollowsTheSelectionAndTheListing) {
    const CodeFixture& pe = peFixture();
    openEntry(pe.exe);
    code().setShowsCallGraph(true);
    h.run();
    ASSERT_TRUE(code().callGraph.get());
    ASSERT_TRUE(screen()->callGraphPanel()->isVisibleTo(screen()));
    const std::uint64_t entry = firstListed();

    struct Step {
        const char* name;
        std::function<void()> change;
        std::function<std::optional<std::uint64_t>()> marked;  // the marked row
        std::function<std::uint64_t()> registersAt;           // RIP of the x86 panel
        const char* function;
        QStringList callees;
    };
    std::uint64_t middleSecond = 0;
    const Step steps[] = {
        {"fresh screen at the entry", [] {}, [&] { return entry; }, [&] { return entry; }, "entry",
         {"middle", "message"}},
        {"second instruction of entry selected",
         [&] { code().setSelectedDisassemblyAddress(listedAfter(entry)); }, [&] { return listedAfter(entry); },
         [&] { return listedAfter(entry); }, "entry", {"middle", "message"}},
        // A new screen with nothing selected: its own first instruction.
        {"middle opened, nothing selected",
         [&] {
             code().showCodeAt(pe.at("middle"), "middle");
             h.run();
             code().setSelectedDisassemblyAddress(std::nullopt);
         },
         [&] { return pe.at("middle"); }, [&] { return pe.at("middle"); }, "middle", {"twice", "leaf"}},
        {"an instruction of middle selected",
         [&] {
             middleSecond = listedAfter(pe.at("middle"));
             code().setSelectedDisassemblyAddress(middleSecond);
         },
         [&] { return middleSecond; }, [&] { return middleSecond; }, "middle", {"twice", "leaf"}},
        // An address inside an instruction: nothing to mark, the x86 panel falls back to the first.
        {"a selection the listing does not hold",
         [&] {
             ASSERT_GT(listedAfter(pe.at("middle")), pe.at("middle") + 1);
             code().setSelectedDisassemblyAddress(pe.at("middle") + 1);
         },
         [] { return std::nullopt; },
         [&] { return pe.at("middle"); }, "middle", {"twice", "leaf"}},
        {"back to the entry's screen",
         [&] {
             code().showCodeAt(entry, "entry");
             h.run();
             code().setSelectedDisassemblyAddress(std::nullopt);
         },
         [&] { return entry; }, [&] { return entry; }, "entry", {"middle", "message"}},
    };
    // Callees in ascending address order, as the fixture's linker placed them.
    const auto ordered = [&](QStringList names) {
        std::sort(names.begin(), names.end(),
                  [&](const QString& a, const QString& b) { return pe.at(a.toStdString()) < pe.at(b.toStdString()); });
        return names;
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        h.run();
        const auto marked = step.marked();
        EXPECT_EQ(markedRows(), marked ? std::vector<std::uint64_t>{*marked} : std::vector<std::uint64_t>{});
        EXPECT_TRUE(registerValues().contains(QString::fromStdString(hex16(step.registersAt()))))
            << registerValues().join(" ").toStdString();
        EXPECT_EQ(callGraphFunction().toStdString(), step.function);
        EXPECT_EQ(callGraphRows(), ordered(step.callees));
    }
}

// The ARM64 panel gets the current address: the first listed one, the
// selected one, and a selected address even where no instruction starts.
TEST_F(CodeScreenInputsTest, TheARM64PanelFollowsTheCurrentAddress) {
    openEntry(machOFile("arm64"));
    ASSERT_NE(qobject_cast<A64RegisterPanel*>(screen()->registerPanel()), nullptr);
    const std::uint64_t first = firstListed();
    const std::uint64_t second = listedAfter(first);
    struct Case {
        const char* name;
        std::optional<std::uint64_t> selected;
        std::uint64_t pc;
    };
    const Case cases[] = {
        {"nothing selected", std::nullopt, first},
        {"second instruction", second, second},
        {"an address between instructions", first + 2, first + 2},
        {"selection cleared again", std::nullopt, first},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        code().setSelectedDisassemblyAddress(c.selected);
        h.run();
        EXPECT_TRUE(registerValues().contains(QString::fromStdString(hex16(c.pc))))
            << registerValues().join(" ").toStdString();
        // The header names the address as the analyzer writes it (lower case,
        // no leading zeros), on one line beside the title.
        const auto* before = screen()->registerPanel()->findChild<QLabel*>("headerAddress");
        ASSERT_NE(before, nullptr);
        char address[24];
        std::snprintf(address, sizeof address, "%llx", static_cast<unsigned long long>(c.pc));
        EXPECT_EQ(before->text().toStdString(), localizedFormat("register_panel_before", {std::string(address)}));
        EXPECT_FALSE(before->wordWrap());
        const auto* title = screen()->registerPanel()->findChild<QLabel*>("headerTitle");
        ASSERT_NE(title, nullptr);
        if (before->isVisible()) {
            EXPECT_GE(before->width(), before->fontMetrics().horizontalAdvance(before->text()));
            EXPECT_LT(before->height(), 2 * before->fontMetrics().lineSpacing());
            EXPECT_LE(before->mapTo(screen()->registerPanel(), QPoint(before->width(), 0)).x(),
                      screen()->registerPanel()->width());
        }
    }
}

// The register switches clicked in the panels go through the session's
// setters: the file keeps them, the boxes show what is stored (so a second
// click turns them back), and the stack switch takes the call chain along.
TEST_F(CodeScreenInputsTest, RegisterSwitchesAreStoredAndShownAsStored) {
    struct Click {
        const char* name;
        std::function<void(CodeScreenInputsTest&)> act;
        std::function<void(CodeScreenInputsTest&)> expect;
    };
    struct Case {
        const char* name;
        std::function<std::filesystem::path()> file;
        std::vector<Click> clicks;
    };
    const auto clickSwitch = [](const char* key) {
        return [key](CodeScreenInputsTest& t) {
            QCheckBox* box = t.registerSwitch(key);
            ASSERT_NE(box, nullptr) << key;
            box->click();
            t.h.run();
        };
    };
    const auto chooseAssumption = [](RegisterAssumption value) {
        return [value](CodeScreenInputsTest& t) {
            QComboBox* picker = t.assumptionPicker();
            ASSERT_NE(picker, nullptr);
            const auto at = std::find(allRegisterAssumptions.begin(), allRegisterAssumptions.end(), value);
            picker->setCurrentIndex(static_cast<int>(at - allRegisterAssumptions.begin()));
            t.h.run();
        };
    };
    // The session, the file and the box agree on the stack switch and the chain.
    const auto stackAndChain = [](bool stack, bool chain) {
        return [stack, chain](CodeScreenInputsTest& t) {
            EXPECT_EQ(t.code().tracksStack.get(), stack);
            EXPECT_EQ(t.code().followsCallChain.get(), chain);
            const DiskAnalysisSettings stored = t.storedSettings();
            EXPECT_EQ(stored.tracksStack, stack);
            EXPECT_EQ(stored.followsCallChain, chain);
            QCheckBox* box = t.registerSwitch("register_panel_track_stack");
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->isChecked(), stack);
            if (QCheckBox* follow = t.registerSwitch("register_panel_follow_chain")) {
                EXPECT_EQ(follow->isChecked(), chain);
                EXPECT_EQ(follow->isEnabled(), stack);
            }
        };
    };
    const auto assumption = [](RegisterAssumption value) {
        return [value](CodeScreenInputsTest& t) {
            EXPECT_EQ(t.code().registerAssumption.get(), value);
            EXPECT_EQ(t.storedSettings().registerAssumption, value);
            ASSERT_TRUE(t.code().cachedAnalyzer.get());
            EXPECT_EQ(t.code().cachedAnalyzer.get()->registerAssumption(), value);
            QComboBox* picker = t.assumptionPicker();
            ASSERT_NE(picker, nullptr);
            const auto at = std::find(allRegisterAssumptions.begin(), allRegisterAssumptions.end(), value);
            EXPECT_EQ(picker->currentIndex(), static_cast<int>(at - allRegisterAssumptions.begin()));
        };
    };
    const Case cases[] = {
        {"x86 panel on the PE",
         [] { return peFixture().exe; },
         {
             {"stack off", clickSwitch("register_panel_track_stack"), stackAndChain(false, false)},
             {"stack on again", clickSwitch("register_panel_track_stack"), stackAndChain(true, false)},
             {"chain on", clickSwitch("register_panel_follow_chain"), stackAndChain(true, true)},
             {"stack off takes the chain along", clickSwitch("register_panel_track_stack"),
              stackAndChain(false, false)},
             {"stack on leaves the chain off", clickSwitch("register_panel_track_stack"),
              stackAndChain(true, false)},
             {"at entry: unknown", chooseAssumption(RegisterAssumption::undefined),
              assumption(RegisterAssumption::undefined)},
             {"at entry: symbolic", chooseAssumption(RegisterAssumption::symbolicEntry),
              assumption(RegisterAssumption::symbolicEntry)},
             {"at entry: loader", chooseAssumption(RegisterAssumption::loader),
              assumption(RegisterAssumption::loader)},
         }},
        {"ARM64 panel on the arm64 Mach-O",
         [] { return machOFile("arm64"); },
         {
             {"stack off", clickSwitch("register_panel_track_stack"), stackAndChain(false, false)},
             {"stack on again", clickSwitch("register_panel_track_stack"), stackAndChain(true, false)},
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        openEntry(c.file());
        for (const Click& click : c.clicks) {
            SCOPED_TRACE(click.name);
            click.act(*this);
            click.expect(*this);
        }
        delete document;
        document = nullptr;
        h.run();
    }
}

// The call-graph panel shows the session's build: its published progress,
// a build that ended without a graph with a retry that starts the
// session's build again, and the graph once built.
TEST_F(CodeScreenInputsTest, TheCallGraphPanelShowsTheSessionsBuild) {
    openEntry(peFixture().exe);
    code().setShowsCallGraph(true);
    h.run();
    ASSERT_EQ(callGraphFunction(), "entry");
    CallGraphPanel* panel = screen()->callGraphPanel();
    auto* retry = panel->findChild<QPushButton*>("retry");
    ASSERT_NE(retry, nullptr);
    window().show();

    struct Step {
        const char* name;
        std::function<void()> change;
        QString building;  // the building line, when it shows
        bool retryShown;
        QString function;
    };
    const auto building = [](std::int64_t count) {
        return QString::fromStdString(localizedFormat("callgraph_building", {count}));
    };
    const Step steps[] = {
        // As after a PDB arrives: the graph is dropped and built again.
        {"graph dropped", [&] { code().callGraph.set(nullptr); }, building(0), false, {}},
        {"progress published", [&] { code().callGraphBuildProgress.set(260000); }, building(260000), false, {}},
        {"build ended without a graph",
         [&] {
             code().callGraphBuildProgress.set(std::nullopt);
             code().callGraphBuildFailed.set(true);
         },
         {}, true, {}},
        {"retry clicked", [&] { retry->click(); }, building(0), false, {}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        QCoreApplication::processEvents();
        EXPECT_EQ(callGraphBuildingText(), step.building);
        EXPECT_EQ(retry->isVisible(), step.retryShown);
        EXPECT_EQ(callGraphFunction(), step.function);
    }
    h.run();
    EXPECT_TRUE(code().callGraph.get());
    EXPECT_EQ(callGraphFunction(), "entry");
    EXPECT_FALSE(retry->isVisible());
}

} // namespace
