/*
 * Checks the Qt side of the platform layer: the executor's thread hand-overs, stored settings, the
 * wrapping layout, and small widgets such as the integer field, the segment picker and the disk
 * permission sheet. Widgets and executors need the application from app() first. Results that
 * arrive through timers or posted calls are awaited with waitFor, which keeps the GUI thread's
 * event loop turning.
 */
#include "pasteboard/MemoryPasteboard.h"
#include "platform/DiskPermissionHelpSheet.h"
#include "platform/FlowLayout.h"
#include "platform/IntStepperField.h"
#include "platform/LabeledPicker.h"
#include "platform/QSettingsStore.h"
#include "platform/QtExecutor.h"
#include "platform/ThemeIcons.h"
#include "platform/ToolbarSegmentButton.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace kx {
namespace {

// QApplication keeps a reference to argc and uses argv for its whole life, which is why both are
// static.
QApplication& app() {
    static int argc = 1;
    static char name[] = "test";
    static char* argv[] = {name, nullptr};
    // Never destroyed: at exit the widgets' font and style state are gone
    // before a static application would be.
    static QApplication* instance = new QApplication(argc, argv);
    return *instance;
}

// Processes events until the condition holds or five seconds have passed, so timers and posted
// calls can run on this thread meanwhile. The condition is asked once more at the end, so one met
// by the last events still counts. It must therefore bear being called repeatedly.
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
    // Atomic because the worker writes it and this thread reads it. doneOnMain is expected to be
    // touched on the GUI thread alone and stays a plain bool.
    std::atomic<bool> ranInBackground{false};
    bool doneOnMain = false;
    executor.runThenPost(
        [&] {
            ranInBackground = QThread::currentThread() != app().thread();
            return 5;
        },
        [&](int value) { doneOnMain = value == 5 && QThread::currentThread() == app().thread(); });
    // A wrong value or the wrong thread leaves doneOnMain false, so either one shows as a timeout
    // here.
    EXPECT_TRUE(waitFor([&] { return doneOnMain; }));
    EXPECT_TRUE(ranInBackground);
}

// Plain (not atomic) data on both sides of each hand-over: under
// ThreadSanitizer a hand-over the executor does not mark shows as a race.
TEST(QtExecutor, HandsPlainDataBothWaysAndRunsPostsInOrder) {
    app();
    QtExecutor executor;
    const std::vector<int> input{1, 2, 3};
    std::vector<int> order;
    std::string fromBackground;
    executor.runInBackground([&] {
        // Shared with the posted lambda, because the background function may have returned by the
        // time that lambda runs.
        auto text = std::make_shared<std::string>("sum " + std::to_string(input[0] + input[1] + input[2]));
        for (int i = 0; i < 8; ++i) executor.postToMain([&order, i] { order.push_back(i); });
        executor.postToMain([&fromBackground, text] { fromBackground = *text; });
    });
    // The text is posted last, so with posts in order its arrival means the eight numbers are
    // already in place. The wait also keeps the captured locals alive until the background work
    // has used them.
    EXPECT_TRUE(waitFor([&] { return !fromBackground.empty(); }));
    EXPECT_EQ(fromBackground, "sum 6");
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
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
    // 50 ms is ten periods of the 5 ms timer, so one still running would have ticked again.
    EXPECT_EQ(ticks, stoppedAt);
}

TEST(QSettingsStore, ValuesSurviveAReopen) {
    QTemporaryDir dir;
    QString path = dir.filePath("settings.ini");
    {
        // The inner scope destroys this store before the second one opens the same path, so the
        // values below have to come from the file.
        QSettingsStore store(path);
        store.setBool("maximizeWindowOnLaunch", false);
        store.setInt("PropertyGridLabelColumnWidth", 240);
        store.setString("startupBehavior", "newDocument");
        store.sync();
    }
    QSettingsStore reopened(path);
    reopened.registerDefaults({{"maximizeWindowOnLaunch", true}});
    // Both the registered default and the fallback are true, so false can only be the stored
    // value.
    EXPECT_FALSE(reopened.boolValue("maximizeWindowOnLaunch", true));
    EXPECT_EQ(reopened.intValue("PropertyGridLabelColumnWidth"), 240);
    EXPECT_EQ(reopened.stringValue("startupBehavior"), "newDocument");
}

// A child of a fixed ideal size.
class FixedItem final : public QWidgetItem {
public:
    // There is no widget behind the item. The overrides below replace the base versions that would
    // ask it for its size, visibility and geometry.
    FixedItem(QSize size) : QWidgetItem(nullptr), size_(size) {}
    QSize sizeHint() const override { return size_; }
    bool isEmpty() const override { return false; }
    void setGeometry(const QRect& rect) override { placed = rect; }
    QRect placed;

private:
    QSize size_;
};

TEST(FlowLayout, WrapsWhenTheNextChildPassesTheEdge) {
    app();
    struct Case {
        int width;  // proposed
        QSize measured;
    };
    // Children are 100 x 20 with gaps of 10 across and 5 down. At 250 two fit (100 + 10 + 100 =
    // 210) and the third wraps, giving a height of 20 + 5 + 20 = 45. At 320 all three fit exactly.
    // At 50 not even one fits, so each gets its own row, 100 wide and 3 * 20 + 2 * 5 = 70 high.
    for (const Case c : {Case{250, {210, 45}}, Case{320, {320, 20}}, Case{1 << 20, {320, 20}}, Case{50, {100, 70}}}) {
        FlowLayout layout(10, 5);
        std::vector<FixedItem*> items;
        for (int i = 0; i < 3; ++i) {
            items.push_back(new FixedItem({100, 20}));
            layout.addItem(items.back());
        }
        EXPECT_EQ(layout.measure(c.width), c.measured) << c.width;
    }
    FlowLayout layout(10, 5);
    std::vector<FixedItem*> items;
    for (int i = 0; i < 3; ++i) {
        items.push_back(new FixedItem({100, 20}));
        layout.addItem(items.back());
    }
    layout.setGeometry(QRect(0, 0, 250, 100));
    // The second child starts after the first one's width and the gap: 100 + 10.
    EXPECT_EQ(items[1]->placed.topLeft(), QPoint(110, 0));
    EXPECT_EQ(items[2]->placed.topLeft(), QPoint(0, 25)) << "a second row, 25 points down";
    // Without children no gap is counted either.
    EXPECT_EQ(FlowLayout(10, 5).measure(100), QSize(0, 0));
}

TEST(IntStepperField, ParsesAndFormatsInItsRadix) {
    struct Case {
        const char* text;
        int radix;
        const char* prefix;
        std::optional<std::int64_t> value;
    };
    // Blanks around the text are dropped but one inside is refused. The prefix is optional, may be
    // in either case and counts once. At least one digit must follow the sign or prefix. One past
    // INT64_MAX gives no value instead of wrapping around.
    const Case cases[] = {
        {"0x1F", 16, "0x", 31}, {"1f", 16, "0x", 31}, {" 0X00ff\t", 16, "0x", 255}, {"-5", 16, "0x", -5},
        {"+7", 10, "", 7}, {"zz", 16, "0x", std::nullopt}, {"0x", 16, "0x", std::nullopt}, {"+", 10, "", std::nullopt},
        {"", 10, "", std::nullopt}, {"1 2", 10, "", std::nullopt}, {"0x0x1", 16, "0x", std::nullopt},
        {"9223372036854775807", 10, "", INT64_MAX}, {"9223372036854775808", 10, "", std::nullopt},
        {"-9223372036854775808", 10, "", INT64_MIN}, {"z", 36, "", 35},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IntStepperField::parse(c.text, c.radix, c.prefix), c.value) << c.text;
    }
    EXPECT_EQ(IntStepperField::format(255, 16, "0x"), "0xFF");
    EXPECT_EQ(IntStepperField::format(-12, 10, ""), "-12");
    // The sign goes between prefix and digits. INT64_MIN has no positive counterpart in 64 bits,
    // so its digits cannot come from simply negating it.
    EXPECT_EQ(IntStepperField::format(INT64_MIN, 16, "0x"), "0x-8000000000000000");
}

TEST(IntStepperField, CommitsClampedValuesAndStepsInsideTheRange) {
    app();
    std::int64_t value = 0;
    int writes = 0;
    // The value lives in this test. The field reads it through the first callable and hands
    // changes to the second, so counting writes shows which inputs really changed something.
    IntStepperField field(QStringLiteral("Offset"), [&] { return value; },
                          [&](std::int64_t v) {
                              value = v;
                              ++writes;
                          },
                          {16, "0x", 120, true, 4});
    field.setRange(0, 4095);
    field.show();
    // Enters a text, commits it with Return and gives back what the field shows afterwards, which
    // may be a clamped or restored value.
    auto type = [&](const char* text) {
        field.lineEdit()->setFocus();
        field.lineEdit()->setText(QString::fromLatin1(text));
        QTest::keyClick(field.lineEdit(), Qt::Key_Return);
        return field.lineEdit()->text();
    };
    EXPECT_EQ(type("0x1F"), QStringLiteral("0x1F"));
    EXPECT_EQ(value, 31);
    // 0x2000 is 8192, above the limit of 4095, which is 0xFFF.
    EXPECT_EQ(type("0x2000"), QStringLiteral("0xFFF")) << "clamped to the upper bound";
    EXPECT_EQ(type("-5"), QStringLiteral("0x0")) << "clamped to the lower bound";
    const int before = writes;
    EXPECT_EQ(type("zz"), QStringLiteral("0x0")) << "garbage shows the old value";
    EXPECT_EQ(type("0x000"), QStringLiteral("0x0")) << "an equal value is not written";
    EXPECT_EQ(writes, before);
    field.downButton()->click();
    // A step is 4, and 0 - 4 is held at the lower bound of 0.
    EXPECT_EQ(value, 0) << "the stepper stays inside the range";
    field.upButton()->click();
    EXPECT_EQ(value, 4);
    // Changed without telling the field, so the next step must start from the value just read:
    // 4094 + 4 = 4098, held at 4095.
    value = 4094;
    field.upButton()->click();
    EXPECT_EQ(value, 4095);
    field.flashRed();
    EXPECT_TRUE(waitFor([&] { return field.isFlashingRed(); }));
    EXPECT_TRUE(waitFor([&] { return !field.isFlashingRed(); }));
}

TEST(LabeledPicker, ClickingASegmentReportsItsIndexOnly) {
    app();
    LabeledPicker picker(QStringLiteral("Pick"), {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")});
    // No segment has index -1, so a report of any segment is visible.
    int chosen = -1;
    picker.onChosen = [&](int index) { chosen = index; };
    picker.setSelectedIndex(0);
    picker.segment(1)->click();
    EXPECT_EQ(chosen, 1);
    // A click only calls onChosen. The selection moves when the owner calls setSelectedIndex,
    // which lets an owner refuse a choice.
    EXPECT_EQ(picker.selectedIndex(), 0) << "the owner decides";
    picker.setSelectedIndex(1);
    for (int i = 0; i < picker.count(); ++i) EXPECT_EQ(picker.segment(i)->isActive(), i == 1);
}

// Tab into a segment shows where the keyboard is; a click does not.
TEST(LabeledPicker, ASegmentReachedByTabShowsTheFocus) {
    app();
    QWidget window;
    auto* picker = new LabeledPicker(QStringLiteral("Pick"), {QStringLiteral("A"), QStringLiteral("B")}, &window);
    window.show();
    window.activateWindow();
    // Key presses and focus drawing depend on an active window, so the images are taken only after
    // this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    ToolbarSegmentButton* segment = picker->segment(1);
    // Taken before any focus is set, as the picture both later states are compared with.
    const QImage unfocused = segment->grab().toImage();
    segment->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(segment->hasFocus());
    EXPECT_EQ(segment->grab().toImage(), unfocused) << "a click shows no focus";
    picker->segment(0)->setFocus(Qt::TabFocusReason);
    // A real Tab press moves the focus on from segment 0, so segment 1 gets it the way a keyboard
    // user would give it.
    QTest::keyClick(picker->segment(0), Qt::Key_Tab);
    ASSERT_TRUE(segment->hasFocus());
    EXPECT_NE(segment->grab().toImage(), unfocused);
}

TEST(DiskPermissionHelpSheet, CopiesThePathAloneAndConfirmsForAWhile) {
    app();
    MemoryPasteboard pasteboard;
    // Puts other data on the pasteboard first, so that a copy which merely adds the text would be
    // noticed.
    pasteboard.setData(Bytes{1, 2, 3});
    int dismissals = 0;
    DiskPermissionHelpSheet sheet(pasteboard, [&] { ++dismissals; });
    sheet.show();
    const QString normal = sheet.copyPathButton()->text();
    sheet.copyPathButton()->click();
    EXPECT_EQ(pasteboard.string(), std::string(DiskPermissionHelpSheet::readerPath));
    EXPECT_FALSE(pasteboard.hasData()) << "the earlier contents are cleared";
    EXPECT_NE(sheet.copyPathButton()->text(), normal);
    EXPECT_EQ(sheet.copyPathButton()->icon().name(), symbolIcon(QStringLiteral("checkmark")).name());
    // The confirmation goes away by itself, so the test lets events run until the first label is
    // back.
    EXPECT_TRUE(waitFor([&] { return sheet.copyPathButton()->text() == normal; }));
    EXPECT_EQ(sheet.copyPathButton()->icon().name(), symbolIcon(QStringLiteral("doc.on.doc")).name());
    sheet.copyCommandButton()->click();
    EXPECT_EQ(pasteboard.string(), std::string(DiskPermissionHelpSheet::groupCommand));
    QTest::keyClick(&sheet, Qt::Key_Return);
    // Exactly one: the copy buttons above must not have dismissed the sheet.
    EXPECT_EQ(dismissals, 1);
}

} // namespace kx
