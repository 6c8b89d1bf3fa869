#include "platform/QSettingsStore.h"
#include "platform/QtExecutor.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

namespace kx {
namespace {

QApplication& app() {
    static int argc = 1;
    static char name[] = "test";
    static char* argv[] = {name, nullptr};
    static QApplication instance(argc, argv);
    return instance;
}

bool waitFor(const std::function<bool()>& condition) {
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return condition();
}

} // namespace

TEST(QtExecutor, WorkRunsInBackgroundAndResultsOnTheGuiThread) {
    app();
    QtExecutor executor;
    std::atomic<bool> ranInBackground{false};
    bool doneOnMain = false;
    executor.runThenPost(
        [&] {
            ranInBackground = QThread::currentThread() != app().thread();
            return 5;
        },
        [&](int value) { doneOnMain = value == 5 && QThread::currentThread() == app().thread(); });
    EXPECT_TRUE(waitFor([&] { return doneOnMain; }));
    EXPECT_TRUE(ranInBackground);
}

TEST(QtExecutor, TimerRepeatsUntilStopped) {
    app();
    QtExecutor executor;
    int ticks = 0;
    auto timer = executor.repeatEvery(std::chrono::milliseconds(5), [&] { ++ticks; });
    EXPECT_TRUE(waitFor([&] { return ticks >= 3; }));
    timer->stop();
    int stoppedAt = ticks;
    QElapsedTimer wait;
    wait.start();
    while (wait.elapsed() < 50) QCoreApplication::processEvents();
    EXPECT_EQ(ticks, stoppedAt);
}

TEST(QSettingsStore, ValuesSurviveAReopen) {
    QTemporaryDir dir;
    QString path = dir.filePath("settings.ini");
    {
        QSettingsStore store(path);
        store.setBool("maximizeWindowOnLaunch", false);
        store.setInt("PropertyGridLabelColumnWidth", 240);
        store.setString("startupBehavior", "newDocument");
        store.sync();
    }
    QSettingsStore reopened(path);
    reopened.registerDefaults({{"maximizeWindowOnLaunch", true}});
    EXPECT_FALSE(reopened.boolValue("maximizeWindowOnLaunch", true));
    EXPECT_EQ(reopened.intValue("PropertyGridLabelColumnWidth"), 240);
    EXPECT_EQ(reopened.stringValue("startupBehavior"), "newDocument");
}

} // namespace kx
