#pragma once

#include "foundation/Executor.h"

#include <QThreadPool>

#include <memory>

namespace kx {

// Executor on Qt: background work on a thread pool, main-thread work as
// events posted to the thread of the application object (the GUI thread),
// timers as QTimer. Made on the GUI thread once the application object is.
class QtExecutor final : public Executor {
public:
    explicit QtExecutor(QThreadPool* pool = QThreadPool::globalInstance());
    ~QtExecutor() override;

    void runInBackground(Task task) override;
    void postToMain(Task task) override;
    std::unique_ptr<TimerHandle> repeatEvery(std::chrono::milliseconds interval, Task task) override;

    // The application-wide instance.
    static QtExecutor& shared();

private:
    class MainThreadReceiver;
    QThreadPool* pool_;
    std::unique_ptr<MainThreadReceiver> mainThread_;
};

} // namespace kx
