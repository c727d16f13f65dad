#pragma once

// A question its asker gave up on (the pet's reply time limit) is
// withdrawn: what it still waits for stops, what has not gone out yet never
// does, the agent's process is ended and a runtime run is aborted where the
// runtime's protocol has a way to. The question's steps look at the mark
// before each thing they send and register what ends the step under way.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/post.hpp>

#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

namespace mirevan::ai_chat {

// The error a withdrawn question ends with; nobody waits for it any more.
inline constexpr std::string_view withdrawn_text = "question withdrawn: the asker gave up waiting";

class Withdrawal : public std::enable_shared_from_this<Withdrawal> {
public:
    // The actions run on the executor of the question's event loop.
    explicit Withdrawal(boost::asio::any_io_executor executor)
        : m_executor(std::move(executor))
    {
    }

    bool withdrawn() const { return m_withdrawn.load(); }

    // From any thread: marks the question withdrawn and runs its actions,
    // each once, on the question's event loop.
    void withdraw()
    {
        if (m_withdrawn.exchange(true))
            return;
        boost::asio::post(m_executor, [self = shared_from_this()] {
            std::map<std::size_t, std::function<void()>> actions;
            {
                std::lock_guard lock(self->m_mutex);
                actions.swap(self->m_actions);
            }
            for (auto& [id, action] : actions)
                action();
        });
    }

    // On the question's event loop: runs the action when the question is
    // withdrawn (soon, when it already is). forget() takes it back.
    std::size_t on_withdraw(std::function<void()> action)
    {
        std::lock_guard lock(m_mutex);
        auto const id = ++m_next_id;
        m_actions.emplace(id, std::move(action));
        if (m_withdrawn.load()) {
            // Run later, unless forgotten by then.
            boost::asio::post(m_executor, [self = shared_from_this(), id] {
                std::function<void()> action;
                {
                    std::lock_guard lock(self->m_mutex);
                    auto it = self->m_actions.find(id);
                    if (it == self->m_actions.end())
                        return;
                    action = std::move(it->second);
                    self->m_actions.erase(it);
                }
                action();
            });
        }
        return id;
    }

    void forget(std::size_t id)
    {
        std::lock_guard lock(m_mutex);
        m_actions.erase(id);
    }

private:
    boost::asio::any_io_executor m_executor;
    std::atomic<bool> m_withdrawn { false };
    std::mutex m_mutex;
    std::map<std::size_t, std::function<void()>> m_actions;
    std::size_t m_next_id { 0 };
};

using WithdrawalPtr = std::shared_ptr<Withdrawal>;

inline bool is_withdrawn(WithdrawalPtr const& withdrawal) { return withdrawal && withdrawal->withdrawn(); }

// Runs the action if the question is withdrawn while this lives (the step
// it ends is under way); nothing without a withdrawal.
class OnWithdraw {
public:
    OnWithdraw(WithdrawalPtr withdrawal, std::function<void()> action)
        : m_withdrawal(std::move(withdrawal))
    {
        if (m_withdrawal)
            m_id = m_withdrawal->on_withdraw(std::move(action));
    }
    ~OnWithdraw()
    {
        if (m_withdrawal)
            m_withdrawal->forget(m_id);
    }
    OnWithdraw(OnWithdraw const&) = delete;
    OnWithdraw& operator=(OnWithdraw const&) = delete;

private:
    WithdrawalPtr m_withdrawal;
    std::size_t m_id { 0 };
};

}
