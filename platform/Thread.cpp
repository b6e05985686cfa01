// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Thread.h"

#include <chrono>
#include <pthread.h>
#include <system_error>

namespace platform
{
// Runs each Thread's body on one named std::thread, which can be started only while none is
// joinable. The destructor joins, so destroying a Thread waits for its body to return.
Thread::~Thread() { join(); }

bool Thread::start (std::string name, std::function<void()> body)
{
    if (worker.joinable())
        return false;

    try
    {
        worker = std::thread ([name = std::move (name), body = std::move (body)] {
            // Linux limits thread names to 15 characters plus the terminator.
            pthread_setname_np (pthread_self(), name.substr (0, 15).c_str());
            body();
        });
    }
    catch (const std::system_error&)
    {
        // std::thread reports a refused creation by throwing system_error; worker stays empty, so
        // a later start may try again.
        return false;
    }
    return true;
}

void Thread::join()
{
    if (worker.joinable() && worker.get_id() != std::this_thread::get_id())
        worker.join();
}

void sleepMilliseconds (int ms)
{
    if (ms > 0)
        std::this_thread::sleep_for (std::chrono::milliseconds (ms));
}
} // namespace platform
