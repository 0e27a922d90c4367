#pragma once

#include <quorvel/driver/core/NexoStack.hpp>

#include <boost/thread/lock_types.hpp>
#include <boost/thread/shared_mutex.hpp>

namespace quorvel {
namespace driver {
namespace core {

// What the transport service's slots hold instead of the stack itself: the
// slots may be called on "nexo-transport" or on a writing thread at any time,
// and once the stack's tear-down has closed the gate they reach nothing.
// close() waits until the slot calls already inside have returned.
//
// boost's shared mutex rather than std::shared_mutex: on Windows the standard
// one is winpthreads' read-write lock. With it here and std::recursive_mutex in
// the transport, the process lost handles with every driver instance,
// semaphores and events together (it held 42 after 10 instances, 475 after
// 200, 1407 after 600; how the loss divides between the locks was not
// measured); with boost's forms it holds 20. boost's Windows shared mutex holds
// three semaphores while it lives and closes them all.
class NexoStack::SlotGate
{
public:
    explicit SlotGate(NexoStack* stack) : m_stack(stack) {}

    template <typename F>
    void call(F&& f)
    {
        boost::shared_lock<boost::shared_mutex> lock(m_mutex);
        if (m_stack != nullptr)
        {
            f(*m_stack);
        }
    }

    void close()
    {
        boost::unique_lock<boost::shared_mutex> lock(m_mutex);
        m_stack = nullptr;
    }

private:
    boost::shared_mutex m_mutex;
    NexoStack* m_stack;
};

} // namespace core
} // namespace driver
} // namespace quorvel
