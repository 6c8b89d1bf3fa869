#pragma once

#include "foundation/Executor.h"

#include <QObject>
#include <QThreadPool>

namespace kx {

// Executor on Qt: background work on a thread pool, main-thread work as
// queued calls to the GUI thread, timers as QTimer.
class QtExecutor final : public Executor {
public:
    explicit QtExecutor(QThreadPool* pool = QThreadPool::globalInstance());

    void runInBackground(Task task) override;
    void postToMain(Task task) override;
    std::unique_ptr<TimerHandle> repeatEvery(std::chrono::milliseconds interval, Task task) override;

    // The application-wide instance.
    static QtExecutor& shared();

private:
    QThreadPool* pool_;
};

} // namespace kx
