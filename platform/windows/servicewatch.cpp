/*
 * Watches one service's state on its own thread. The thread opens the service, records its state,
 * and asks for notice of any other state. It then waits alertably on the stop event; the notice
 * arrives as a queued call to notified(), which stores the new state. Each notice calls changed()
 * and is followed by a pause of 100 ms at most before the next request, which leaves out the state
 * just recorded. The manual-reset stop event ends both waits and the thread.
 */
#include "servicewatch.h"
#include "win32error.h"

#include <QDebug>

namespace platform::windows {

namespace {

// Not in every SDK's headers.
constexpr DWORD kClientLagging = 1294; // ERROR_SERVICE_NOTIFY_CLIENT_LAGGING

// This is every notify bit the request can name. Each request clears the bit of the current state,
// so the first notice is a real change.
constexpr DWORD kStates = SERVICE_NOTIFY_STOPPED | SERVICE_NOTIFY_START_PENDING | SERVICE_NOTIFY_STOP_PENDING
    | SERVICE_NOTIFY_RUNNING | SERVICE_NOTIFY_CONTINUE_PENDING | SERVICE_NOTIFY_PAUSE_PENDING
    | SERVICE_NOTIFY_PAUSED | SERVICE_NOTIFY_DELETE_PENDING;

// SERVICE_NOTIFY_* of a SERVICE_* state: bit (state - 1).
DWORD notifyBit(DWORD state)
{
    // SERVICE_STOPPED (1) gives bit 0, that is 1, and SERVICE_RUNNING (4) gives 8. The state 0 or
    // any unknown state gives 0, so the request then names every state in kStates.
    return state >= SERVICE_STOPPED && state <= SERVICE_PAUSED ? DWORD(1) << (state - 1) : 0;
}

struct Handles
{
    SC_HANDLE manager = nullptr;
    SC_HANDLE service = nullptr;
    // The handles are closed when the outer loop's body ends. A break for lagging therefore drops
    // the old handles before fresh ones are opened.
    ~Handles()
    {
        if (service)
            CloseServiceHandle(service); // also ends a pending request
        if (manager)
            CloseServiceHandle(manager);
    }
};

} // namespace

ServiceWatch::ServiceWatch(const QString &name, std::function<void()> changed)
    : m_name(name.toStdWString()),
      m_changed(std::move(changed)),
      m_stop(CreateEventW(nullptr, TRUE, FALSE, nullptr))
{
    // Without a stop event no thread starts, and the object does nothing.
    if (m_stop)
        m_thread = std::thread([this] { run(); });
}

ServiceWatch::~ServiceWatch()
{
    // The event is manual reset, so once set it stays signalled for both waits in run(). It is
    // closed only after the thread has been joined.
    if (m_stop)
        SetEvent(m_stop);
    if (m_thread.joinable())
        m_thread.join();
    if (m_stop)
        CloseHandle(m_stop);
}

void CALLBACK ServiceWatch::notified(void *context)
{
    auto *notify = static_cast<SERVICE_NOTIFYW *>(context);
    auto *self = static_cast<ServiceWatch *>(notify->pContext);
    // This runs on the watch thread during its alertable wait, so m_lastState has a single writer
    // and reader. A notice carrying an error leaves the last state unchanged.
    if (notify->dwNotificationStatus == ERROR_SUCCESS)
        self->m_lastState = notify->ServiceStatus.dwCurrentState;
}

void ServiceWatch::run()
{
    const QString name = QString::fromStdWString(m_name);
    for (;;) {
        Handles handles;
        handles.manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
        if (handles.manager)
            handles.service = OpenServiceW(handles.manager, m_name.c_str(), SERVICE_QUERY_STATUS);
        SERVICE_STATUS status{};
        if (!handles.service || !QueryServiceStatus(handles.service, &status)) {
            qInfo().noquote() << "Windows Bluetooth: the service" << name
                              << "is not watched:" << systemMessage(GetLastError());
            return;
        }
        // The current state is recorded before the first request, so that request leaves out
        // exactly this state.
        m_lastState = status.dwCurrentState;
        for (;;) {
            SERVICE_NOTIFYW notify{};
            notify.dwVersion = SERVICE_NOTIFY_STATUS_CHANGE;
            notify.pfnNotifyCallback = &ServiceWatch::notified;
            notify.pContext = this;
            const DWORD error = NotifyServiceStatusChangeW(handles.service, kStates & ~notifyBit(m_lastState), &notify);
            if (error == kClientLagging)
                break; // a fresh handle, as the system asks
            if (error != ERROR_SUCCESS) {
                qInfo().noquote() << "Windows Bluetooth: the service" << name
                                  << "is not watched:" << systemMessage(error);
                return;
            }
            // The notice comes as a queued call while the wait is alertable.
            const DWORD woken = WaitForSingleObjectEx(m_stop, INFINITE, TRUE);
            // WAIT_IO_COMPLETION means a queued notice ran. The set stop event or a failed wait
            // both end the thread.
            if (woken != WAIT_IO_COMPLETION)
                return; // stopped: closing the handle ends the request
            // changed() runs on this thread, between two requests.
            m_changed();
            // However the system answers, no more than ten notices a second.
            if (WaitForSingleObject(m_stop, 100) == WAIT_OBJECT_0)
                return;
        }
    }
}

} // namespace platform::windows
