#pragma once

#include <functional>
#include <map>
#include <memory>
#include <utility>

namespace kx {

// Ends a subscription when destroyed. Movable, not copyable.
class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    Subscription(Subscription&& other) noexcept : cancel_(std::exchange(other.cancel_, nullptr)) {}
    Subscription& operator=(Subscription&& other) noexcept {
        if (this != &other) {
            reset();
            cancel_ = std::exchange(other.cancel_, nullptr);
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { reset(); }

    void reset() {
        if (cancel_) std::exchange(cancel_, nullptr)();
    }
    bool isActive() const { return static_cast<bool>(cancel_); }

private:
    std::function<void()> cancel_;
};

// A value that tells its subscribers when it changes. Setting an equal value
// sends nothing. Not thread-safe: owners change it on one thread (the main one).
template <typename T>
class Observable {
public:
    using Handler = std::function<void(const T&)>;

    Observable() = default;
    explicit Observable(T initial) : value_(std::move(initial)) {}
    Observable(const Observable&) = delete;
    Observable& operator=(const Observable&) = delete;

    const T& get() const { return value_; }

    // Answers whether the value changed (and subscribers were told).
    bool set(T value) {
        if (value_ == value) return false;
        value_ = std::move(value);
        notify();
        return true;
    }

    [[nodiscard]] Subscription subscribe(Handler handler) {
        auto id = nextId_++;
        state_->handlers.emplace(id, std::move(handler));
        std::weak_ptr<State> weak = state_;
        return Subscription([weak, id] {
            if (auto state = weak.lock()) state->handlers.erase(id);
        });
    }

    std::size_t subscriberCount() const { return state_->handlers.size(); }

private:
    struct State {
        std::map<unsigned long, Handler> handlers;
    };

    void notify() {
        // A handler may unsubscribe itself or others while we notify.
        auto snapshot = state_->handlers;
        for (auto& [id, handler] : snapshot) {
            if (state_->handlers.count(id)) handler(value_);
        }
    }

    T value_{};
    std::shared_ptr<State> state_ = std::make_shared<State>();
    unsigned long nextId_ = 0;
};

} // namespace kx
