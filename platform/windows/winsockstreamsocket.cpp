/*
 * Carries an RFCOMM stream over a non-blocking Winsock socket bound to an event object. connect()
 * opens the socket under m_handleMutex, asks for encryption unless the level is PlainSocket,
 * selects the network events, then starts the connect and waits for FD_CONNECT. load() and store()
 * try recv and send first and wait through waitForEvents only on WSAEWOULDBLOCK. Each call on the
 * handle in load(), store(), the connect start and the event read goes through onHandle under the
 * mutex close() takes, so another thread's close turns such a call into WSAENOTSOCK. abort() sets
 * an atomic flag and a manual-reset event that ends any wait, then closes; readBytes() and
 * writeBytes() only move bytes through the buffers load() fills and store() drains.
 */
#include "winsockstreamsocket.h"
#include "audiogateway.h"
#include "bluetoothaddress.h"
#include "win32error.h"

#include <climits>

namespace platform::windows {

namespace {

// Asks for Winsock 2.2; the result decides whether the destructor owes WSACleanup.
bool startWinsock()
{
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

// The code is the HRESULT of ERROR_INVALID_PARAMETER; for example what "host name" and text "xyz"
// give the words "xyz" is not a Bluetooth host name.
PlatformError badName(const QString &what, const QString &text)
{
    return PlatformError(hresultFromWin32(ERROR_INVALID_PARAMETER),
                         QStringLiteral("\"%1\" is not a Bluetooth %2.").arg(text, what));
}

} // namespace

// The abort event is manual-reset and starts unsignalled; a failed event creation is not thrown
// here but by connect().
WinsockStreamSocket::WinsockStreamSocket(std::shared_ptr<Win32Bluetooth> system)
    : m_system(std::move(system)),
      m_winsock(startWinsock()),
      m_abortEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      m_socketEvent(WSACreateEvent())
{
}

WinsockStreamSocket::~WinsockStreamSocket()
{
    // Closes the socket first, so the events it is bound to are freed only after the handle is
    // gone.
    close();
    if (m_socketEvent != WSA_INVALID_EVENT)
        WSACloseEvent(m_socketEvent);
    if (m_abortEvent)
        CloseHandle(m_abortEvent);
    if (m_winsock)
        WSACleanup();
}

template<typename Call>
WinsockStreamSocket::Outcome WinsockStreamSocket::onHandle(Call call)
{
    // The call runs with the lock held, so close() waits for it to return; WSAGetLastError is read
    // right after, on the same thread, before any other Winsock call can change it.
    std::unique_lock<std::mutex> lock(m_handleMutex);
    if (m_socket == INVALID_SOCKET)
        return {SOCKET_ERROR, WSAENOTSOCK};
    const int result = call(m_socket);
    return {result, result == SOCKET_ERROR ? WSAGetLastError() : 0};
}

void WinsockStreamSocket::throwAborted()
{
    throw PlatformError(kOperationAborted, systemMessage(ERROR_OPERATION_ABORTED));
}

void WinsockStreamSocket::connect(const QString &hostName, const QString &serviceName, ProtectionLevel level)
{
    // Either event missing would leave waits with no way to wake or end, so the connect is refused
    // up front.
    if (!m_abortEvent || m_socketEvent == WSA_INVALID_EVENT)
        throw win32Error(ERROR_NOT_ENOUGH_MEMORY);
    quint64 address = 0;
    if (!parseHostName(hostName, address))
        throw badName(QStringLiteral("host name"), hostName);
    const QUuid service(serviceName);
    if (service.isNull())
        throw badName(QStringLiteral("service name"), serviceName);
    int error = 0;
    {
        std::unique_lock<std::mutex> lock(m_handleMutex);
        // Checked under the lock close() takes, so a close that came first keeps a new socket from
        // being opened.
        if (m_aborted.load() || m_closed) // abort() or close() came first
            throwAborted();
        if (m_socket != INVALID_SOCKET)
            throw win32Error(WSAEISCONN);
        m_socket = m_system->openRfcommSocket(error);
        if (m_socket == INVALID_SOCKET)
            throw win32Error(quint32(error));
        // Encryption is asked for at every level except PlainSocket; its error, like
        // WSAEventSelect's, is thrown only after the lock is released.
        if (level != ProtectionLevel::PlainSocket)
            error = m_system->requireEncryption(m_socket);
        // WSAEventSelect also puts the socket into non-blocking mode, which every later call
        // relies on.
        if (error == 0 && WSAEventSelect(m_socket, m_socketEvent, FD_CONNECT | FD_READ | FD_WRITE | FD_CLOSE) == SOCKET_ERROR)
            error = WSAGetLastError();
    }
    if (error != 0)
        throw win32Error(quint32(error));

    SOCKADDR_BTH target{};
    target.addressFamily = AF_BTH;
    target.btAddr = address;
    target.serviceClassId = GUID(service);
    target.port = 0; // Windows asks the device's SDP server for the channel
    // startConnect gives its error as its result.
    const Outcome started = onHandle([&](SOCKET socket) { return m_system->startConnect(socket, target); });
    // A SOCKET_ERROR result takes the Winsock error; otherwise the result already is the error, so
    // 0 means connected at once and WSAEWOULDBLOCK means pending.
    int result = started.result == SOCKET_ERROR ? started.error : started.result;
    // Loops until FD_CONNECT arrives; events without it just wait again, and an abort or close
    // during the wait throws kOperationAborted.
    while (result == WSAEWOULDBLOCK) {
        WSANETWORKEVENTS events{};
        if (!waitForEvents(events))
            throwAborted();
        if (events.lNetworkEvents & FD_CONNECT)
            result = events.iErrorCode[FD_CONNECT_BIT];
    }
    if (result != 0) {
        // Refused by Windows' own gateway, or no answer from the headset.
        const bool gatewayHolds = AudioGateway::holdsChannel(m_system->serviceState(AudioGateway::kService));
        throw connectError(result, gatewayHolds);
    }
}

bool WinsockStreamSocket::waitForEvents(WSANETWORKEVENTS &events)
{
    const WSAEVENT handles[2] = {m_abortEvent, m_socketEvent};
    // With both set the lower index wins: an abort is never missed.
    const DWORD woken = WSAWaitForMultipleEvents(2, handles, FALSE, WSA_INFINITE, FALSE);
    // m_aborted is checked too, so an abort that lands just after the socket event still ends the
    // wait.
    if (woken == WSA_WAIT_EVENT_0 || m_aborted.load())
        return false;
    // Any other return, such as WSA_WAIT_FAILED, throws the Winsock error.
    if (woken != WSA_WAIT_EVENT_0 + 1)
        throw win32Error(quint32(WSAGetLastError()));
    // Clears the recorded events and resets the event object in one step.
    const Outcome enumerated =
        onHandle([&](SOCKET socket) { return m_system->networkEvents(socket, m_socketEvent, events); });
    if (enumerated.result == SOCKET_ERROR) {
        if (enumerated.error == WSAENOTSOCK)
            return false; // closed from another thread: the stream has ended
        throw streamError(enumerated.error);
    }
    noteClose(events);
    return true;
}

void WinsockStreamSocket::noteClose(const WSANETWORKEVENTS &events)
{

    // Only a nonzero error is kept, and nothing here resets it, so a later clean FD_CLOSE cannot
    // erase it.
    if ((events.lNetworkEvents & FD_CLOSE) && events.iErrorCode[FD_CLOSE_BIT] != 0)
        m_closeError = events.iErrorCode[FD_CLOSE_BIT];
}

quint32 WinsockStreamSocket::load(quint32 maxBytes)
{
    if (m_aborted.load() || maxBytes == 0)
        return 0;
    // Capped at INT_MAX because recv takes an int length.
    const int wanted = int(qMin<quint32>(maxBytes, INT_MAX));
    QByteArray chunk(wanted, Qt::Uninitialized);
    for (;;) {
        if (m_aborted.load())
            return 0;
        const Outcome got = onHandle([&](SOCKET socket) { return recv(socket, chunk.data(), wanted, 0); });
        if (got.result > 0) {
            // Appended, so several loads can queue data before readBytes takes it.
            m_inBuffer.append(chunk.constData(), got.result);
            return quint32(got.result);
        }
        if (got.result == 0) {
            // The end of the stream; a headset that went away (switched
            // off, out of range) left its reason with FD_CLOSE.
            if (m_closeError != 0)
                throw streamError(m_closeError);
            return 0;
        }
        if (got.error != WSAEWOULDBLOCK) {
            // WSAENOTSOCK means close() took the handle: with no FD_CLOSE error that is a quiet
            // end, with one the stored error is thrown instead.
            if (m_aborted.load() || (got.error == WSAENOTSOCK && !m_closeError))
                return 0; // abort() or close() ended it under us
            throw streamError(got.error == WSAENOTSOCK ? m_closeError : got.error);
        }
        WSANETWORKEVENTS events{};
        if (!waitForEvents(events))
            return 0;
    }
}

QByteArray WinsockStreamSocket::readBytes(quint32 count)
{
    // Takes at most count bytes from the front; fewer, or none, when less was loaded.
    const QByteArray out = m_inBuffer.left(int(qMin<quint32>(count, INT_MAX)));
    m_inBuffer.remove(0, out.size());
    return out;
}

void WinsockStreamSocket::writeBytes(const QByteArray &bytes)
{
    // Only queues; nothing goes out until store().
    m_outBuffer.append(bytes);
}

quint32 WinsockStreamSocket::store()
{
    quint32 sent = 0;
    // Each send removes what it accepted from the front, so a partial send resumes at the right
    // byte.
    while (!m_outBuffer.isEmpty()) {
        // After abort() the program is shutting down: what is left is dropped.
        if (m_aborted.load())
            break;
        const Outcome put =
            onHandle([&](SOCKET socket) { return send(socket, m_outBuffer.constData(), m_outBuffer.size(), 0); });
        if (put.result >= 0) {
            m_outBuffer.remove(0, put.result);
            sent += quint32(put.result);
            continue;
        }
        if (put.error != WSAEWOULDBLOCK) {
            if (m_aborted.load())
                break;
            // The unsent bytes are dropped before throwing, so a later store() does not resend
            // them to a failed stream.
            m_outBuffer.clear();
            throw streamError(m_closeError != 0 ? m_closeError : put.error);
        }
        WSANETWORKEVENTS events{};
        // A wait ended by close keeps the unsent bytes and returns the count sent so far; after an
        // abort they are cleared below.
        if (!waitForEvents(events))
            break;
    }
    if (m_aborted.load())
        m_outBuffer.clear();
    return sent;
}

void WinsockStreamSocket::abort()
{
    // The flag is set before the event, so a woken wait already sees it; close() then frees the
    // handle.
    m_aborted.store(true);
    SetEvent(m_abortEvent);
    close();
}

void WinsockStreamSocket::close()
{
    // shutdown ends the channel for the headset; closesocket gives it back
    // to Windows, which shutdown alone does not. A wait still running on the
    // socket's event is woken and finds the socket closed.
    std::unique_lock<std::mutex> lock(m_handleMutex);
    // Set even with no socket, so a connect() that comes later throws kOperationAborted.
    m_closed = true;
    if (m_socket == INVALID_SOCKET)
        return;
    shutdown(m_socket, SD_BOTH);
    closesocket(m_socket);
    m_socket = INVALID_SOCKET;
    // Signals the socket event so a thread in waitForEvents wakes, gets WSAENOTSOCK from onHandle
    // and returns false.
    if (m_socketEvent != WSA_INVALID_EVENT)
        WSASetEvent(m_socketEvent);
}

} // namespace platform::windows
