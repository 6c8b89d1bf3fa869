#include "platform/QtExecutor.h"

#include "platform/ThreadHandOver.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QRunnable>
#include <QThread>
#include <QTimer>

namespace kx {
namespace {

class QtTimerHandle final : public TimerHandle {
public:
    QtTimerHandle(std::chrono::milliseconds interval, Executor::Task task) {
        timer_ = new QTimer();
        timer_->setInterval(interval);
        QObject::connect(timer_, &QTimer::timeout, timer_, [task = std::move(task)] { task(); });
        timer_->start();
    }
    ~QtTimerHandle() override { stop(); }
    void stop() override {
        if (timer_) {
            timer_->stop();
            timer_->deleteLater();
            timer_ = nullptr;
        }
    }

private:
    QPointer<QTimer> timer_;
};

// Background work as the pool runs it. The runnable is what is handed
// over: it is complete when posted, and the worker reads it only after
// taking it over.
class PooledTask final : public QRunnable {
public:
    explicit PooledTask(Executor::Task task) : task_(std::move(task)) {}
    void run() override {
        markTakenOver(this);
        task_();
    }

private:
    Executor::Task task_;
};

QEvent::Type mainThreadTaskEventType() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

// Main-thread work as a posted event, handed over like PooledTask.
class MainThreadTaskEvent final : public QEvent {
public:
    explicit MainThreadTaskEvent(Executor::Task task) : QEvent(mainThreadTaskEventType()), task_(std::move(task)) {}
    void run() { task_(); }

private:
    Executor::Task task_;
};

} // namespace

// Runs the posted tasks on the application's thread.
class QtExecutor::MainThreadReceiver final : public QObject {
public:
    bool event(QEvent* event) override {
        // Before the event is read at all, its type included.
        markTakenOver(event);
        if (event->type() != mainThreadTaskEventType()) return QObject::event(event);
        static_cast<MainThreadTaskEvent*>(event)->run();
        return true;
    }
};

QtExecutor::QtExecutor(QThreadPool* pool) : pool_(pool), mainThread_(std::make_unique<MainThreadReceiver>()) {
    if (const auto* application = QCoreApplication::instance()) mainThread_->moveToThread(application->thread());
}

QtExecutor::~QtExecutor() = default;

QtExecutor& QtExecutor::shared() {
    static QtExecutor executor;
    return executor;
}

// Both read the executor's members before the hand-over is marked: once the
// task has run on the other side, the executor may already be gone.
void QtExecutor::runInBackground(Task task) {
    QThreadPool* pool = pool_;
    auto* runnable = new PooledTask(std::move(task));
    markHandedOver(runnable);
    pool->start(runnable);
}

void QtExecutor::postToMain(Task task) {
    QObject* receiver = mainThread_.get();
    auto* event = new MainThreadTaskEvent(std::move(task));
    markHandedOver(event);
    QCoreApplication::postEvent(receiver, event);
}

std::unique_ptr<TimerHandle> QtExecutor::repeatEvery(std::chrono::milliseconds interval, Task task) {
    return std::make_unique<QtTimerHandle>(interval, std::move(task));
}

} // namespace kx
