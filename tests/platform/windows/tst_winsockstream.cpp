/*
 * Tests the Windows backend's stream socket against a fake Win32 Bluetooth layer whose connect
 * goes to a loopback TCP listener at peerPort, so real Winsock reads and writes happen underneath.
 * Each test gets a reset fake and a new Peer in init(), and connected() opens a socket to the
 * hands-free service before the Peer accepts it. The tests cover talking both ways, a channel that
 * ends or is reset, abort() ending a blocked connect or load, the codes and wording of failed
 * connects, and close() releasing the handle.
 */
#include "fakewin32bluetooth.h"

#include "platform/windows/windowsbluetooth.h"

#include <QtTest>
#include <future>
#include <thread>

using platform::PlatformError;
using platform::ProtectionLevel;

namespace {

const QString kHost = "(e8:ab:fa:12:34:56)", kHandsFree = "{0000111e-0000-1000-8000-00805f9b34fb}";

// The headset's end: a loopback listener and the connection it accepts.
class Peer
{
public:
    // Binding to port 0 lets the system pick a free port; getsockname reads it back into port,
    // which init() gives the fake so its connect reaches this listener.
    Peer()
    {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
        m_listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{AF_INET, 0, {}, {}};
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int size = sizeof address;
        ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), size);
        ::listen(m_listener, 1);
        ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &size);
        port = ntohs(address.sin_port);
    }
    // After reset() or with nothing accepted, m_accepted is INVALID_SOCKET and that closesocket
    // simply fails; WSACleanup balances the constructor's WSAStartup.
    ~Peer()
    {
        closesocket(m_accepted);
        closesocket(m_listener);
        WSACleanup();
    }
    void accept() { m_accepted = ::accept(m_listener, nullptr, nullptr); }
    void send(const QByteArray &bytes) { ::send(m_accepted, bytes.constData(), bytes.size(), 0); }
    // Loops because recv may return fewer bytes than asked; on end of stream (0) or an error
    // (negative) it returns what arrived so far, so receive(1) after the backend closes yields an
    // empty array.
    QByteArray receive(int size)
    {
        QByteArray bytes(size, '\0');
        for (int n = 0, got = 0; got < size; got += n) {
            if ((n = ::recv(m_accepted, bytes.data() + got, size - got, 0)) <= 0)
                return bytes.left(got);
        }
        return bytes;
    }
    // A half-close: the backend can still read what was sent, then sees an orderly end, as
    // connectsToTheServiceAndTalks checks.
    void end() { ::shutdown(m_accepted, SD_SEND); }
    void reset() // as a headset switched off mid-stream: the channel is gone, not ended
    {
        // Linger on with a zero timeout makes closesocket abort the connection with a reset
        // instead of an orderly close, so the backend's next send or recv fails rather than
        // reading end of stream.
        const linger hard{1, 0};
        setsockopt(m_accepted, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char *>(&hard), sizeof hard);
        closesocket(m_accepted);
        // Keeps the destructor from closing the same handle a second time.
        m_accepted = INVALID_SOCKET;
    }

    quint16 port = 0;

private:
    SOCKET m_listener = INVALID_SOCKET;
    SOCKET m_accepted = INVALID_SOCKET;
};

} // namespace

class TestWinsockStream : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void connectsToTheServiceAndTalks();
    void brokenStreamIsASwitchedOffHeadset();
    void abortEndsEveryWait_data();
    void abortEndsEveryWait();
    void connectErrors_data();
    void connectErrors();
    void headsetGoneMidLoad();
    void closeGivesTheChannelBack();

private:
    // The connect can complete before accept() because the listening socket's backlog finishes the
    // handshake; accept then takes the queued connection for the Peer's side.
    std::unique_ptr<platform::StreamSocket> connected()
    {
        auto socket = m_backend.createStreamSocket();
        socket->connect(kHost, kHandsFree, ProtectionLevel::BluetoothEncryptionAllowNullAuthentication);
        m_peer->accept();
        return socket;
    }

    // The backend keeps this shared pointer from construction, so init() overwrites the fake's
    // contents in place instead of making a new one; the member order matters, as m_system must
    // exist before m_backend is built from it.
    std::shared_ptr<FakeWin32Bluetooth> m_system = std::make_shared<FakeWin32Bluetooth>();
    platform::windows::WindowsBluetooth m_backend{m_system};
    std::unique_ptr<Peer> m_peer;
};

void TestWinsockStream::init()
{
    *m_system = FakeWin32Bluetooth();
    // A new Peer per test brings a fresh listener and port, which the fake must be told about
    // before any connect.
    m_peer = std::make_unique<Peer>();
    m_system->peerPort = m_peer->port;
}

void TestWinsockStream::connectsToTheServiceAndTalks()
{
    const auto socket = connected();
    QCOMPARE(m_system->target.addressFamily, USHORT(AF_BTH));
    QCOMPARE(m_system->target.btAddr, BTH_ADDR(0xe8abfa123456));
    QCOMPARE(QUuid(m_system->target.serviceClassId), QUuid(kHandsFree));
    QCOMPARE(m_system->target.port, ULONG(0)); // Windows asks the headset's SDP server
    // The encryption protection level used by connected() leads to exactly one encryption request
    // recorded by the fake.
    QCOMPARE(m_system->encryptAsked, 1);

    m_peer->send("AT+BRSF=191\r");
    // load reports the bytes it buffered: 12 is the length of "AT+BRSF=191\r".
    QCOMPARE(socket->load(1024), 12u);
    QCOMPARE(socket->readBytes(12), QByteArray("AT+BRSF=191\r"));
    socket->writeBytes("\r\n+BRSF: 0\r\n");
    socket->writeBytes("\r\nOK\r\n");
    // Both writes leave in one store: 12 bytes plus 6 bytes make 18.
    QCOMPARE(socket->store(), 18u);
    QCOMPARE(m_peer->receive(18), QByteArray("\r\n+BRSF: 0\r\n\r\nOK\r\n"));

    m_peer->send("AT+BIEV=2,40\r");
    m_peer->end();
    QCOMPARE(socket->load(1024), 13u); // what came before the end is still read
    // Once the buffered data is read, the peer's orderly end shows as a load of zero, not as an
    // error.
    QCOMPARE(socket->load(1024), 0u);
}

void TestWinsockStream::brokenStreamIsASwitchedOffHeadset()
{
    const auto socket = connected();
    m_peer->reset();
    // A reply may still leave before the reset arrives; one after it fails.
    try {
        // Retried every 20 ms up to 50 times, about a second, because a send right after the reset
        // can still succeed locally.
        for (int attempt = 0; attempt < 50; ++attempt, QThread::msleep(20)) {
            socket->writeBytes("\r\nOK\r\n");
            socket->store();
        }
        QFAIL("replies went on into a reset channel");
    } catch (const PlatformError &e) {
        // A reset channel is reported as kOperationAborted, the same outcome as a switched-off
        // headset.
        QCOMPARE(e.code(), platform::kOperationAborted);
        QVERIFY(!e.message().isEmpty());
    }
}

void TestWinsockStream::abortEndsEveryWait_data()
{
    QTest::addColumn<bool>("duringConnect");
    QTest::newRow("quiet headset") << false;
    QTest::newRow("connect that does not finish") << true;
}

void TestWinsockStream::abortEndsEveryWait()
{
    QFETCH(bool, duringConnect);
    // With connectPending the fake leaves the connect unfinished, so the thread blocks in connect;
    // otherwise it blocks in load on a peer that sends nothing.
    m_system->connectPending = duringConnect;
    auto socket = duringConnect ? m_backend.createStreamSocket() : connected();
    // Shared so the promise outlives this scope if the thread has to be detached.
    auto outcome = std::make_shared<std::promise<qint32>>(); // the load's count, or the connect's code
    std::future<qint32> ended = outcome->get_future();
    // The thread gets a raw pointer; the socket stays owned by the test.
    std::thread blocked([outcome, duringConnect, s = socket.get()] {
        try {
            if (duringConnect)
                s->connect(kHost, kHandsFree, ProtectionLevel::PlainSocket);
            outcome->set_value(duringConnect ? 0 : qint32(s->load(1024)));
        } catch (const PlatformError &e) {
            outcome->set_value(e.code());
        }
    });
    // Gives the thread time to enter its wait before checking that it really blocks.
    QThread::msleep(300);
    QCOMPARE(ended.wait_for(std::chrono::seconds(0)), std::future_status::timeout); // it does block
    socket->abort();
    // The one-second bound turns a stuck thread into a failure instead of a hung test.
    if (ended.wait_for(std::chrono::seconds(1)) != std::future_status::ready) {
        // The stuck thread still uses the socket, so it is detached and the socket released rather
        // than joined or destroyed.
        blocked.detach();
        socket.release(); // still in use by the stuck thread
        QFAIL("still blocked 1 s after abort()");
    }
    blocked.join();
    // An aborted load returns zero bytes, like an end of stream, while an aborted connect throws
    // kOperationAborted.
    QCOMPARE(ended.get(), duringConnect ? platform::kOperationAborted : 0);
    QCOMPARE(socket->load(1024), 0u); // and every wait after it
}

void TestWinsockStream::connectErrors_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("openError");
    QTest::addColumn<int>("connectError");
    QTest::addColumn<quint32>("code");
    QTest::addColumn<DWORD>("gateway");
    QTest::addColumn<QString>("words");
    const DWORD stopped = SERVICE_STOPPED, running = SERVICE_RUNNING;
    // Each row sets a Winsock error for opening the socket or for connect, the gateway service
    // state, the code the PlatformError must carry and a word its message must contain; an empty
    // word matches any message.
    QTest::newRow("no AF_BTH") << kHost << int(WSAEAFNOSUPPORT) << 0 << 0x8007273Fu << stopped << "";
    QTest::newRow("headset out of range") << kHost << 0 << int(WSAETIMEDOUT) << 0x8007274Cu << stopped << "away";
    // With no error injected the connect starts and is refused by the missing listener, which
    // arrives later through FD_CONNECT.
    QTest::newRow("channel refused, later") << kHost << 0 << 0 << 0x8007274Du << stopped << "";
    // A host that is not an address in parentheses fails before any connect.
    QTest::newRow("not an address") << "headset" << 0 << 0 << 0x80070057u << stopped << "";
    // The same WSAEHOSTDOWN is worded as the gateway service holding the channel when it runs, and
    // as the headset being away when it is stopped.
    QTest::newRow("refused by Windows' gateway") << kHost << 0 << int(WSAEHOSTDOWN) << 0x80072750u << running
                                                << "BTAGService";
    QTest::newRow("host down, gateway stopped") << kHost << 0 << int(WSAEHOSTDOWN) << 0x80072750u << stopped
                                               << "away";
    QTest::newRow("network unreachable") << kHost << 0 << int(WSAENETUNREACH) << 0x80072743u << stopped << "away";
}

void TestWinsockStream::connectErrors()
{
    QFETCH(QString, host);
    QFETCH(int, openError);
    QFETCH(int, connectError);
    QFETCH(quint32, code);
    QFETCH(DWORD, gateway);
    QFETCH(QString, words);
    m_system->openError = openError;
    m_system->connectError = connectError;
    m_system->gatewayState = gateway;
    m_peer.reset(); // nothing listens: a connect that starts is refused through FD_CONNECT
    try {
        m_backend.createStreamSocket()->connect(host, kHandsFree, ProtectionLevel::PlainSocket);
        QFAIL("connect succeeded");
    } catch (const PlatformError &e) {
        QCOMPARE(quint32(e.code()), code);
        QVERIFY(!e.message().isEmpty());
        QVERIFY2(e.message().contains(words), qPrintable(e.message()));
    }
}

void TestWinsockStream::headsetGoneMidLoad()
{
    // Switched off while the link waits for its next command: the switched-off
    // outcome, not a quiet end of the stream.
    m_system->closeError = WSAECONNABORTED;
    // The reset comes 200 ms later from another thread so that load is already waiting when the
    // channel drops.
    const auto socket = connected();
    std::thread peer([this] {
        QThread::msleep(200);
        m_peer->reset();
    });
    try {
        socket->load(1024);
        // Joined on both paths, since destroying a joinable std::thread calls std::terminate.
        peer.join();
        QFAIL("the load ended quietly");
    } catch (const PlatformError &e) {
        peer.join();
        QCOMPARE(e.code(), platform::kOperationAborted);
    }

    // Encryption refused: no connection is tried.
    m_system->encryptError = WSAEOPNOTSUPP;
    // Cleared so that an address family still zero afterwards shows no connect reached the fake.
    m_system->target = {};
    QVERIFY_EXCEPTION_THROWN(m_backend.createStreamSocket()->connect(kHost, kHandsFree,
                                 ProtectionLevel::BluetoothEncryptionAllowNullAuthentication), PlatformError);
    QCOMPARE(m_system->target.addressFamily, USHORT(0));
}

void TestWinsockStream::closeGivesTheChannelBack()
{
    const auto socket = connected();
    // lastSocket is the raw handle the fake created; reading SO_TYPE through it shows whether the
    // handle itself is still open.
    const SOCKET handle = m_system->lastSocket;
    int type = 0, size = sizeof type;
    QCOMPARE(getsockopt(handle, SOL_SOCKET, SO_TYPE, reinterpret_cast<char *>(&type), &size), 0);
    socket->close();
    // shutdown() alone would keep the handle, and the channel with it.
    QCOMPARE(getsockopt(handle, SOL_SOCKET, SO_TYPE, reinterpret_cast<char *>(&type), &size), SOCKET_ERROR);
    QCOMPARE(m_peer->receive(1), QByteArray()); // the headset sees the end
    // After close, load returns zero instead of throwing.
    QCOMPARE(socket->load(1024), 0u);
}

QTEST_GUILESS_MAIN(TestWinsockStream)
#include "tst_winsockstream.moc"
