#pragma once

#include <quorvel/driver/core/NexoStack.hpp>

#include <shared_mutex>

namespace quorvel {
namespace driver {
namespace core {

// What the transport service's slots hold instead of the stack itself: the
// slots may be called on "nexo-transport" or on a writing thread at any time,
// and once the stack's tear-down has closed the gate they reach nothing.
// close() waits until the slot calls already inside have returned.
class NexoStack::SlotGate
{
public:
    explicit SlotGate(NexoStack* stack) : m_stack(stack) {}

    template <typename F>
    void call(F&& f)
    {
        std::shared_lock<std::shared_mutex> lock(m_mutex);
        if (m_stack != nullptr)
        {
            f(*m_stack);
        }
    }

    void close()
    {
        std::unique_lock<std::shared_mutex> lock(m_mutex);
        m_stack = nullptr;
    }

private:
    std::shared_mutex m_mutex;
    NexoStack* m_stack;
};

} // namespace core
} // namespace driver
} // namespace quorvel
