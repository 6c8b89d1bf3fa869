#include "platform/QtExecutor.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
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

} // namespace

QtExecutor::QtExecutor(QThreadPool* pool) : pool_(pool) {}

QtExecutor& QtExecutor::shared() {
    static QtExecutor executor;
    return executor;
}

void QtExecutor::runInBackground(Task task) { pool_->start(std::move(task)); }

void QtExecutor::postToMain(Task task) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(task), Qt::QueuedConnection);
}

std::unique_ptr<TimerHandle> QtExecutor::repeatEvery(std::chrono::milliseconds interval, Task task) {
    return std::make_unique<QtTimerHandle>(interval, std::move(task));
}

} // namespace kx
