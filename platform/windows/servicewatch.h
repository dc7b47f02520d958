#pragma once

#include <QString>

#include <functional>
#include <thread>

#include <windows.h>

namespace platform::windows {

// Watches one Windows service from a thread of its own with
// NotifyServiceStatusChangeW, whose notices come as calls queued to the
// asking thread: the thread waits, alertable, on its stop event, and after
// every notice asks for the next one. Each request names every state but
// the one the service is in, so the first notice is a real change.
// changed() runs on the watch's thread. Where the system cannot watch (the
// service is missing, or the call fails) the thread ends at once and says
// so in the log: the scan cycle's timer still finds every change.
class ServiceWatch
{
public:
    ServiceWatch(const QString &name, std::function<void()> changed);
    // Ends the pending request and the thread.
    ~ServiceWatch();

    ServiceWatch(const ServiceWatch &) = delete;
    ServiceWatch &operator=(const ServiceWatch &) = delete;

private:
    void run();
    static void CALLBACK notified(void *context);

    const std::wstring m_name;
    const std::function<void()> m_changed;
    const HANDLE m_stop; // manual reset
    DWORD m_lastState = 0;
    std::thread m_thread;
};

} // namespace platform::windows
