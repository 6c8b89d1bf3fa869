/*
 * Covers what the application does around its documents: choosing what to open at launch, keeping
 * the recent list, sizing windows, and showing the settings and help windows. Most tests put
 * settings or recents in place first, then call the launch step or activate a window, and compare
 * documents, menus and recorded errors. The order counts, because launch reads settings that are
 * already stored. Settings keys are written as plain strings, so renaming one in the program
 * breaks these tests.
 */
#include "AppTestSupport.h"

#include "app/HelpWindow.h"
#include "app/RecentDocumentsStore.h"
#include "app/SettingsWindow.h"

#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QRadioButton>
#include <QRegularExpression>

namespace kx {
namespace {

using test::AppFixture;

// Names come in the controller's order, and the startup cases compare the whole list, so an extra
// document fails them as well as an absent one.
std::vector<QString> documentNames(AppFixture& f) {
    std::vector<QString> names;
    for (GeneralDocument* d : f.controller().documents()) names.push_back(d->displayName());
    return names;
}

TEST(Startup, ChoosesTheDocumentByTheSettings) {
    // "prepare" fills the settings before launch, "files" are names to create and pass to it, and
    // the last two fields are the outcome expected.
    struct Case {
        const char* name;
        std::function<void(AppFixture&)> prepare;
        QStringList files;
        std::vector<QString> documents;
        int errors;
    };
    // Together these fix the precedence: files given win over the last active file, which wins
    // over the first recent one, and an untitled document is the fallback. An unknown
    // startupBehavior with nothing to reopen ends there as well. A last file that is gone is
    // reported once and still leaves an untitled document.
    const std::vector<Case> cases = {
        {"new document", [](AppFixture& f) { f.settings->setString("startupBehavior", "newDocument"); }, {}, {"Untitled"}, 0},
        {"not a raw value", [](AppFixture& f) { f.settings->setString("startupBehavior", "bogus"); }, {}, {"Untitled"}, 0},
        {"nothing to reopen", [](AppFixture&) {}, {}, {"Untitled"}, 0},
        {"last active file",
         [](AppFixture& f) {
             f.settings->setString("recentDocumentURLs", f.writeFile("recent.bin", {1}).toStdString());
             f.settings->setString("lastActiveDocumentURL", f.writeFile("last.bin", {2}).toStdString());
         },
         {}, {"last.bin"}, 0},
        {"first recent file",
         [](AppFixture& f) { f.settings->setString("recentDocumentURLs", f.writeFile("recent.bin", {1}).toStdString()); },
         {}, {"recent.bin"}, 0},
        {"deleted last file",
         [](AppFixture& f) { f.settings->setString("lastActiveDocumentURL", f.dir.filePath("gone.bin").toStdString()); },
         {}, {"Untitled"}, 1},
        {"files given",
         [](AppFixture& f) { f.settings->setString("lastActiveDocumentURL", f.writeFile("last.bin", {2}).toStdString()); },
         {"given.bin"}, {"given.bin"}, 0},
    };
    for (const Case& c : cases) {
        AppFixture f;
        c.prepare(f);
        QStringList files;
        for (const QString& name : c.files) files << f.writeFile(name, {9});
        f.kestrelix->launch(files);
        // Stops as soon as there are at least as many documents and errors as expected, so it
        // cannot notice one too many.
        test::waitFor([&] { return documentNames(f).size() >= c.documents.size() && f.dialogs.errors.size() >= static_cast<qsizetype>(c.errors); });
        // The condition never holds, so this waits out its full limit. A surplus document or error
        // gets time to appear before the exact comparison.
        test::waitFor([] { return false; }, 50);
        EXPECT_EQ(documentNames(f), c.documents) << c.name;
        EXPECT_EQ(f.dialogs.errors.size(), c.errors) << c.name;
    }
}

TEST(Startup, LegacyKeysAreDroppedAndDefaultsRegistered) {
    AppFixture f;
    f.settings->setString("lastActiveDocumentKind", "disk");
    f.settings->setString("lastActiveDeviceBSDName", "sdb");
    f.kestrelix->delegate().willFinishLaunching();
    EXPECT_FALSE(f.settings->value("lastActiveDocumentKind"));
    EXPECT_FALSE(f.settings->value("lastActiveDeviceBSDName"));
    // Nothing stored these two settings here, so the values come from the defaults registered by
    // the same launch step.
    EXPECT_EQ(f.settings->stringValue("startupBehavior"), "reopenLastFile");
    EXPECT_TRUE(f.settings->boolValue("maximizeWindowOnLaunch"));
}

TEST(Startup, TheActiveWindowBecomesTheLastActiveDocumentAndJoinsOpenRecent) {
    AppFixture f;
    f.kestrelix->delegate().willFinishLaunching();
    QMenu* recent = f.kestrelix->menus().openRecentMenu();
    EXPECT_TRUE(recent->actions().isEmpty()) << "no Clear item for an empty list";

    const QString path = f.writeFile("x.bin", {1});
    GeneralDocument* d = f.open(path);
    ASSERT_NE(d, nullptr);
    f.activate(d);
    ASSERT_TRUE(test::waitFor([&] { return f.settings->stringValue("lastActiveDocumentURL") == path.toStdString(); }));
    // The file's entry is followed by two more items, the last of which clears the list.
    ASSERT_EQ(recent->actions().size(), 3);
    EXPECT_EQ(recent->actions()[0]->text(), QStringLiteral("x.bin"));

    recent->actions()[2]->trigger();  // Clear Menu
    EXPECT_TRUE(recent->actions().isEmpty());
    EXPECT_TRUE(f.controller().recentDocumentURLs().isEmpty());
}

TEST(Startup, OpenRecentOfAFileThatIsGoneSaysSo) {
    AppFixture f;
    // The list is set directly, so the menu offers a path that was never created. Choosing it must
    // end in an error, with no document left behind.
    f.kestrelix->recents().urls.set({f.dir.filePath("gone.bin")});
    f.kestrelix->menus().openRecentMenu()->actions()[0]->trigger();
    ASSERT_TRUE(test::waitFor([&] { return !f.dialogs.errors.isEmpty(); }));
    EXPECT_TRUE(f.dialogs.errors[0].contains("gone.bin"));
    EXPECT_TRUE(f.controller().documents().empty());
}

TEST(Startup, DeviceReferencesAreListedByNameWithoutExtension) {
    AppFixture f;
    f.kestrelix->recents().urls.set({QStringLiteral("/tmp/Stick.kestrelixdevice"), QStringLiteral("/tmp/Other.KESTRELIXDEVICE")});
    QMenu* recent = f.kestrelix->menus().openRecentMenu();
    // Two entries plus the same two closing items as in any filled list.
    ASSERT_EQ(recent->actions().size(), 4);
    EXPECT_EQ(recent->actions()[0]->text(), QStringLiteral("Stick"));
    // The extension is matched by case, so the uppercase one is kept as part of the name.
    EXPECT_EQ(recent->actions()[1]->text(), QStringLiteral("Other.KESTRELIXDEVICE"));
}

TEST(Startup, DocumentWindowsAreMaximisedOnceWhenTheSettingSaysSo) {
    AppFixture f;
    f.kestrelix->delegate().willFinishLaunching();
    // Turned off before the first window is made, so that window shows its ordinary size and
    // place.
    f.settings->setBool("maximizeWindowOnLaunch", false);
    GeneralDocument* d = f.controller().newDocument();
    EXPECT_EQ(d->window()->size(), QSize(900, 560));
    GeneralDocument* e = f.controller().newDocument();
    EXPECT_EQ(e->window()->pos() - d->window()->pos(), QPoint(24, 24)) << "windows cascade";

    // Maximised, so the window manager keeps the title bar on the screen.
    f.settings->setBool("maximizeWindowOnLaunch", true);
    // The window was created while the setting was off, so activation has to apply it to an
    // existing window.
    f.activate(d);
    EXPECT_TRUE(d->window()->windowState() & Qt::WindowMaximized);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // Uniting the frame with the area gives the area back just when the frame lies wholly inside
    // it. The window manager may take a while to place the window, hence the wait.
    EXPECT_TRUE(test::waitFor([&] { return d->window()->frameGeometry().united(area) == area; }));
    GeneralDocument* g = f.controller().newDocument();
    EXPECT_TRUE(g->window()->windowState() & Qt::WindowMaximized) << "a new window when the setting is on";
    d->window()->setWindowState(Qt::WindowNoState);
    d->window()->resize(500, 300);
    // Activating the other window first makes the next activation of this one a real change, with
    // the setting still on.
    f.activate(e);
    f.activate(d);
    EXPECT_EQ(d->window()->size(), QSize(500, 300)) << "never maximised twice";
}

TEST(MenuBridge, FollowsTheActiveDocument) {
    AppFixture f;
    auto& bridge = f.kestrelix->bridge();
    // With no document open, saving is off and the duplicate item carries its "Duplicate" title.
    bridge.refresh();
    EXPECT_FALSE(bridge.canSave.get());
    EXPECT_FALSE(bridge.canDuplicate.get());
    EXPECT_TRUE(bridge.duplicateUsesModernSemantics.get());
    EXPECT_EQ(f.kestrelix->menus().duplicateAction()->text(), QStringLiteral("Duplicate"));
    EXPECT_FALSE(f.kestrelix->menus().saveAction()->isEnabled());

    GeneralDocument* d = f.open(f.writeFile("e.bin", {1, 2}));
    f.activate(d);
    EXPECT_TRUE(bridge.canSave.get());
    EXPECT_FALSE(bridge.canRevert.get());
    EXPECT_EQ(f.kestrelix->menus().duplicateAction()->text(), QStringLiteral("Save As…"));
    // An edit refreshes the flags without a change of window.
    d->window()->lockAction().trigger();
    d->window()->hexView().insertText("00");
    EXPECT_TRUE(bridge.canRevert.get());
}

TEST(SettingsWindow, ShowsTheDefaultsAndWritesEveryChange) {
    AppFixture f;
    registerDefaultSettings(*f.settings);
    SettingsWindow window(*f.settings);
    EXPECT_TRUE(window.reopenLastFileChoice()->isChecked());
    EXPECT_TRUE(window.maximizeToggle()->isChecked());
    EXPECT_EQ(window.width(), 440);
    window.newDocumentChoice()->click();
    window.maximizeToggle()->click();
    EXPECT_EQ(f.settings->stringValue("startupBehavior"), "newDocument");
    // The fallback passed is true, so a false result can only come from a value the toggle stored.
    EXPECT_FALSE(f.settings->boolValue("maximizeWindowOnLaunch", true));
    // Each empty part is replaced by an en dash of its own.
    EXPECT_EQ(SettingsWindow::versionText({}, {}), QString::fromUtf8("\u2013 (\u2013)"));
    EXPECT_EQ(SettingsWindow::versionText("1.4", "27"), QStringLiteral("1.4 (27)"));
}

TEST(SettingsWindow, OpensCentredOnItsWindowClosesWithEscapeOrCtrlWAndShowsTheVersion) {
    AppFixture f;
    // A maximised document window would not keep the geometry given below, which the centring
    // check relies on.
    f.settings->setBool("maximizeWindowOnLaunch", false);
    GeneralDocument* d = f.controller().newDocument();
    d->window()->setGeometry(140, 90, 700, 500);
    f.activate(d);
    for (const QKeySequence& keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
        f.kestrelix->showSettings();
        SettingsWindow* window = f.kestrelix->settingsWindow();
        ASSERT_TRUE(window && window->isVisible());
        const QPoint offCentre = window->geometry().center() - d->window()->geometry().center();
        // Two pixels of slack, since centres are rounded to whole pixels.
        EXPECT_LE(offCentre.manhattanLength(), 2) << keys.toString().toStdString();
        // Key shortcuts go by the active window, so the keys are sent once the settings window has
        // become it.
        test::waitFor([&] { return QApplication::activeWindow() == window; });
        QTest::keySequence(window, keys);
        EXPECT_FALSE(window->isVisible()) << keys.toString().toStdString();
        f.activate(d);
    }
    const auto* version = f.kestrelix->settingsWindow()->findChild<QLabel*>(QStringLiteral("versionText"));
    ASSERT_NE(version, nullptr);
    // Three dotted numbers and a build number in brackets, such as "1.4.0 (27)"; the dash
    // placeholders would not match.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+\\.\\d+\\.\\d+ \\(\\d+\\)$")).match(version->text()).hasMatch())
        << version->text().toStdString();
}

TEST(HelpWindow, AtMostOneAndAFreshOneAfterClosing) {
    AppFixture f;
    f.kestrelix->showHelp();
    // A QPointer turns null when its object is destroyed, which is how the test sees that the
    // closed window is really gone.
    QPointer<HelpWindow> first = f.kestrelix->helpWindow();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size(), QSize(680, 720));
    f.kestrelix->showHelp();
    EXPECT_EQ(f.kestrelix->helpWindow(), first.data());
    first->close();
    // Deletion is only queued by closing. Delivering the deferred deletes here carries it out
    // without running an event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(first);
    f.kestrelix->showHelp();
    EXPECT_TRUE(f.kestrelix->helpWindow());

    const auto sections = helpSections();
    ASSERT_EQ(sections.size(), 3u);
    EXPECT_EQ(sections[1].entries.size(), 10u);
    EXPECT_EQ(sections[1].entries[6].keys, QStringLiteral("Ctrl+C  Ctrl+V"));
    // A title that still begins with "help_" would be a text key shown in place of its text.
    for (const auto& s : sections)
        for (const auto& e : s.entries) EXPECT_FALSE(e.title.startsWith("help_")) << e.title.toStdString();
}

} // namespace
} // namespace kx
