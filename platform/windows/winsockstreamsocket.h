#pragma once

#include "../streamsocket.h"
#include "win32bluetooth.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace platform::windows {

// An RFCOMM stream through Winsock's AF_BTH sockets. The host name is the
// device address, the service name the service class UUID; Windows looks the
// channel up (port 0). The socket is non-blocking and every wait is one
// WSAWaitForMultipleEvents on the abort event and the socket's network
// event (WSAEventSelect), so abort() from another thread ends any wait at
// once. Each operation tries first and waits only when Winsock says it
// would block, so an event taken by one wait is never lost to the next.
// The error that FD_CLOSE carries is kept: a headset switched off mid-link
// ends the stream as switched off, not as a quiet end. close() gives the
// handle back to Windows (closesocket), which frees the RFCOMM channel at
// once; every call on the handle is made under one lock, so a close from
// another thread never pulls the handle from under a call.
class WinsockStreamSocket : public StreamSocket
{
public:
    explicit WinsockStreamSocket(std::shared_ptr<Win32Bluetooth> system);
    ~WinsockStreamSocket() override;

    WinsockStreamSocket(const WinsockStreamSocket &) = delete;
    WinsockStreamSocket &operator=(const WinsockStreamSocket &) = delete;

    // Asks for encryption (SO_BTH_ENCRYPT) before connecting, as the
    // protection level does; a paired device needs no prompt for it.
    void connect(const QString &hostName, const QString &serviceName, ProtectionLevel level) override;
    quint32 load(quint32 maxBytes) override;
    QByteArray readBytes(quint32 count) override;
    void writeBytes(const QByteArray &bytes) override;
    quint32 store() override;
    void abort() override;
    void close() override;

private:
    // Waits for the socket's next network events; false when aborted or closed.
    bool waitForEvents(WSANETWORKEVENTS &events);
    // A call's result, and its Winsock error when the result is SOCKET_ERROR.
    struct Outcome
    {
        int result = 0;
        int error = 0;
    };
    // One call on the open handle, under m_handleMutex; WSAENOTSOCK when the
    // socket is closed.
    template<typename Call>
    Outcome onHandle(Call call);
    void noteClose(const WSANETWORKEVENTS &events);
    [[noreturn]] static void throwAborted();

    const std::shared_ptr<Win32Bluetooth> m_system;
    const bool m_winsock;      // WSAStartup succeeded: WSACleanup is owed
    const HANDLE m_abortEvent; // manual reset: once set, every wait ends
    const WSAEVENT m_socketEvent;
    std::mutex m_handleMutex;
    SOCKET m_socket = INVALID_SOCKET; // m_handleMutex; set by the link's thread, closed from any
    bool m_closed = false;            // m_handleMutex
    int m_closeError = 0;             // what FD_CLOSE carried; the link's thread
    std::atomic<bool> m_aborted{false};
    QByteArray m_inBuffer;
    QByteArray m_outBuffer;
};

} // namespace platform::windows
