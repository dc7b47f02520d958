#include "fakewin32bluetooth.h"

#include "devices/enumeration.h"
#include "platform/windows/windowsbluetooth.h"
#include "support/logcapture.h"

#include <devpropdef.h>

#include <QJsonObject>
#include <QtTest>

using platform::PlatformError;

namespace {
const BTH_ADDR kRadioA = 0x001a7dda7113, kRadioB = 0x5c0a5b000001;
const BTH_ADDR kHeadset = 0xe8abfa123456, kSpeaker = 0x001122334455;
const QString kHeadsetOnA = "Bluetooth#Bluetooth00:1a:7d:da:71:13-e8:ab:fa:12:34:56";
const QString kSpeakerOnA = "Bluetooth#Bluetooth00:1a:7d:da:71:13-00:11:22:33:44:55";
const QString kHeadsetNode = "BTHENUM\\{0000111E-0000-1000-8000-00805F9B34FB}_VID&0001005d_PID&223b\\7&2b4b2a0e&0&E8ABFA123456_C00000000";
const QString kHeadsetDeviceNode = "BTHENUM\\Dev_E8ABFA123456\\7&2b4b2a0e&0&BluetoothDevice_E8ABFA123456";
const QUuid kHandsFree("{0000111e-0000-1000-8000-00805f9b34fb}"), kAudioSink("{0000110b-0000-1000-8000-00805f9b34fb}");

// A device's SDP record of one service class, as Winsock's look-up gives it.
QByteArray sdpRecord(const QUuid &serviceClass)
{
    const QByteArray list = char(0x35) + QByteArray(1, char(17)) + char(0x1c) + serviceClass.toRfc4122();
    const QByteArray body = QByteArray::fromHex("090001") + list;
    return char(0x35) + QByteArray(1, char(body.size())) + body;
}

QStringList serviceIds(const QJsonObject &record)
{
    QStringList ids;
    for (const QJsonValue &s : record.value("Services").toArray())
        ids << s.toObject().value("ServiceId").toString();
    return ids;
}

QJsonObject record(const QJsonArray &records, const QString &id)
{
    for (const QJsonValue &r : records) {
        if (r.toObject().value("Id").toString() == id)
            return r.toObject();
    }
    return {};
}
} // namespace

class TestWindowsBluetooth : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void unusableBluetooth_data();
    void unusableBluetooth();
    void switchedOffRadioListsNothingConnected();
    void pairedConnectedAndGone();
    void servicesAsThePassSeesThem();
    void knownLevelOnlyWhileTheGatewayRuns();
    void gatewayHoldsTheChannel();
    void servicesFromTheDeviceRecords();
    void flushedLookUpIsBounded();

private:
    QJsonArray pass() { return enumeratePairedDevices(*m_backend, [this](const QString &n) { m_notices << n; }); }

    std::shared_ptr<FakeWin32Bluetooth> m_system;
    std::unique_ptr<platform::windows::WindowsBluetooth> m_backend;
    QStringList m_notices;
};

void TestWindowsBluetooth::init()
{
    m_system = std::make_shared<FakeWin32Bluetooth>();
    m_backend = std::make_unique<platform::windows::WindowsBluetooth>(m_system);
    m_system->radios = {{kRadioA, true, {{kHeadset, "Headset", true, true, true}}}};
    m_notices.clear();
}

void TestWindowsBluetooth::unusableBluetooth_data()
{
    QTest::addColumn<int>("radios"); // how many, all switched off
    QTest::addColumn<quint32>("findError");
    QTest::addColumn<quint32>("code");
    const quint32 off = quint32(platform::kDeviceNotAvailable);
    QTest::newRow("no radio") << 0 << quint32(ERROR_NO_MORE_ITEMS) << off;
    QTest::newRow("no Bluetooth (Wine)") << 0 << quint32(ERROR_CALL_NOT_IMPLEMENTED) << off;
    QTest::newRow("search refused") << 0 << quint32(ERROR_ACCESS_DENIED) << off;
    QTest::newRow("two radios off") << 2 << quint32(0) << off;
}

void TestWindowsBluetooth::unusableBluetooth()
{
    QFETCH(int, radios);
    QFETCH(quint32, findError);
    QFETCH(quint32, code);
    m_backend->pairedDevices(); // a pass that found the headset before
    m_system->radios.clear();
    for (int i = 0; i < radios; ++i)
        m_system->radios.append({kRadioA + BTH_ADDR(i), false, {{kHeadset, "Headset", true, true, true}}});
    m_system->noRadioError = findError;
    LogCapture log;
    for (int pass = 0; pass < 2; ++pass) {
        try {
            m_backend->pairedDevices();
            QFAIL("pairedDevices() went on without a usable radio");
        } catch (const PlatformError &e) {
            QCOMPARE(quint32(e.code()), code);
            QVERIFY(!e.message().isEmpty());
        }
    }
    QCOMPARE(log.count("Windows Bluetooth:"), 1); // once per change, not every cycle
    QCOMPARE(m_system->openRadios, 0);
    // Nothing of the earlier pass is still taken as there.
    QVERIFY_EXCEPTION_THROWN(m_backend->isConnected(kHeadsetOnA), PlatformError);
}

void TestWindowsBluetooth::switchedOffRadioListsNothingConnected()
{
    // Windows can still remember a device as connected on a radio just switched off.
    m_system->radios.append({kRadioB, false, {{kSpeaker, "Speaker", true, true, true}}});
    m_system->gatewayState = SERVICE_RUNNING;
    m_system->nodes = {{QString(kHeadsetNode).replace("E8ABFA123456", "001122334455"), 55}};
    const QJsonArray records = pass();
    QCOMPARE(records.size(), 2);
    QCOMPARE(m_notices, QStringList({"", ""}));
    QCOMPARE(record(records, kHeadsetOnA).value("Status").toBool(), true);
    const QJsonObject speaker = record(records, "Bluetooth#Bluetooth5c:0a:5b:00:00:01-00:11:22:33:44:55");
    QCOMPARE(speaker.value("Status").toBool(), false);
    QVERIFY(!speaker.contains("Battery"));
    QCOMPARE(m_system->openRadios, 0);
}

void TestWindowsBluetooth::pairedConnectedAndGone()
{
    m_system->radios[0].devices = {{kHeadset, "", false, true, true},        // paired, not connected
                                   {kSpeaker, "Speaker", true, false, true}, // authenticated, connected
                                   {0x0a0b0c0d0e0f, "Phone", true, true, false}, // remembered, never paired
                                   {0x0a0b0c0d0e10, "Passer-by", true, false, false}}; // not paired
    const QVector<platform::DeviceInfo> devices = m_backend->pairedDevices();
    QCOMPARE(devices.size(), 2);
    QCOMPARE(devices[0].id, kHeadsetOnA);
    QCOMPARE(devices[0].name, QStringLiteral("e8:ab:fa:12:34:56")); // no name: the address stands in
    QCOMPARE(m_backend->isConnected(kHeadsetOnA), false);
    QCOMPARE(m_backend->isConnected(kSpeakerOnA), true);

    m_system->radios[0].devices.removeAt(1); // unpaired
    QCOMPARE(m_backend->pairedDevices().size(), 1);
    try {
        m_backend->isConnected(kSpeakerOnA);
        QFAIL("a device that is gone is still looked up");
    } catch (const PlatformError &e) {
        QCOMPARE(e.code(), platform::kDeviceNotAvailable);
    }
}

void TestWindowsBluetooth::servicesAsThePassSeesThem()
{
    const QUuid handsFree = kHandsFree, audioSink = kAudioSink;
    m_system->services[kHeadset] = {audioSink, handsFree, handsFree};
    m_system->sdpError = WSAEINVAL; // as under Wine: the enabled list stands in
    m_system->radios[0].devices.append({kSpeaker, "Speaker", true, true, true});
    m_system->servicesError[kSpeaker] = ERROR_ACCESS_DENIED;
    LogCapture log;
    QJsonArray records = pass();
    const QJsonArray services = record(records, kHeadsetOnA).value("Services").toArray();
    QCOMPARE(services.size(), 3);
    const QJsonObject service = services[1].toObject();
    QCOMPARE(service.value("ServiceId").toString(), QString::fromLatin1(kHandsFreeServiceId));
    QCOMPARE(service.value("ConnectionServiceName").toString(), QString::fromLatin1(kHandsFreeServiceId));
    QCOMPARE(service.value("ConnectionHostName").toString(), QStringLiteral("(e8:ab:fa:12:34:56)"));
    QCOMPARE(services[0].toObject().value("ServiceId").toString(), audioSink.toString());
    QCOMPARE(services[2].toObject(), service);
    // A device whose services cannot be read is listed without them.
    QCOMPARE(records.size(), 2);
    QVERIFY(!record(records, kSpeakerOnA).contains("Services"));
    QCOMPARE(log.count(QString::number(qint32(0x80070005u))), 1);

    // Windows' "device not available" is the radio going off mid-pass.
    m_system->servicesError[kHeadset] = ERROR_DEVICE_NOT_AVAILABLE;
    m_notices.clear();
    QCOMPARE(pass(), QJsonArray());
    QCOMPARE(m_notices, QStringList({"蓝牙设备未开启"}));
}

void TestWindowsBluetooth::knownLevelOnlyWhileTheGatewayRuns()
{
    m_system->radios[0].devices.append({kSpeaker, "Speaker", true, true, true});
    m_system->nodes = {{kHeadsetNode, 80},
                       {QString(kHeadsetNode).replace("111E", "110B"), 10}, // not the hands-free node
                       {QString(kHeadsetNode).replace("E8ABFA123456", "001122334455"), 150}}; // no level
    QVERIFY(!record(pass(), kHeadsetOnA).contains("Battery")); // stale while the gateway is stopped

    m_system->gatewayState = SERVICE_RUNNING;
    const QJsonArray records = pass();
    QCOMPARE(record(records, kHeadsetOnA).value("Battery").toInt(-1), 80);
    QVERIFY(!record(records, kSpeakerOnA).contains("Battery"));

    m_system->radios[0].devices[0].connected = false; // the node keeps its last value
    QVERIFY(!record(pass(), kHeadsetOnA).contains("Battery"));

    // Without a level on the hands-free node, the device node's; said once.
    m_system->radios[0].devices[0].connected = true;
    m_system->nodes = {{kHeadsetNode, -1, 0}, {kHeadsetDeviceNode, 64, DEVPROP_TYPE_UINT32}};
    LogCapture log;
    QCOMPARE(record(pass(), kHeadsetOnA).value("Battery").toInt(-1), 64);
    QCOMPARE(record(pass(), kHeadsetOnA).value("Battery").toInt(-1), 64);
    QCOMPARE(log.count("Dev_E8ABFA123456"), 1);
    QCOMPARE(log.count("0x7"), 1); // DEVPROP_TYPE_UINT32
}

void TestWindowsBluetooth::gatewayHoldsTheChannel()
{
    m_system->services[kHeadset] = {kHandsFree};
    LogCapture log;
    QVERIFY(!pass()[0].toObject().contains("HandsFreeHeld"));
    // Started after us (a trigger start), on its way up, running, on its way down: held.
    for (DWORD state : {SERVICE_START_PENDING, SERVICE_RUNNING, SERVICE_STOP_PENDING}) {
        m_system->gatewayState = state;
        const QJsonObject headset = pass()[0].toObject();
        QCOMPARE(headset.value("HandsFreeHeld").toString(), m_backend->handsFreeHeldElsewhere());
        QVERIFY(m_backend->handsFreeHeldElsewhere().contains("BTAGService"));
    }
    m_system->gatewayState = SERVICE_STOPPED;
    QVERIFY(!pass()[0].toObject().contains("HandsFreeHeld"));
    QVERIFY(m_backend->handsFreeHeldElsewhere().isEmpty());
    QCOMPARE(log.count("audio gateway (BTAGService)"), 2); // held, then free
}

void TestWindowsBluetooth::servicesFromTheDeviceRecords()
{
    // "Handsfree Telephony" switched off in Windows: the enabled list lacks it,
    // the device's own records have it.
    m_system->services[kHeadset] = {kAudioSink};
    m_system->cachedRecords[kHeadset] = {sdpRecord(kAudioSink), sdpRecord(kHandsFree)};
    QCOMPARE(serviceIds(record(pass(), kHeadsetOnA)), QStringList({kAudioSink.toString(), kHandsFree.toString()}));
    QCOMPARE(m_system->flushes->load(), 0);

    // Nothing cached: the connected device is asked once; Windows keeps what it said.
    m_system->cachedRecords.clear();
    m_system->deviceRecords[kHeadset] = {sdpRecord(kHandsFree)};
    QCOMPARE(serviceIds(record(pass(), kHeadsetOnA)), QStringList({kHandsFree.toString()}));
    QCOMPARE(serviceIds(record(pass(), kHeadsetOnA)), QStringList({kHandsFree.toString()}));
    QCOMPARE(m_system->flushes->load(), 1);

    // A device that is not connected is never paged; one that has no records
    // is paged once, not at every cycle.
    m_system->radios[0].devices.append({kSpeaker, "Speaker", false, true, true});
    m_system->radios[0].devices.append({0x0a0b0c0d0e0f, "Watch", true, false, true});
    m_system->services[kSpeaker] = {kAudioSink};
    m_system->deviceRecords[kSpeaker] = {sdpRecord(kHandsFree)};
    for (int cycle = 0; cycle < 3; ++cycle)
        QCOMPARE(serviceIds(record(pass(), kSpeakerOnA)), QStringList({kAudioSink.toString()}));
    QCOMPARE(m_system->flushes->load(), 2);
}

void TestWindowsBluetooth::flushedLookUpIsBounded()
{
    // A flushed look-up that outlasts its bound leaves the pass to the enabled
    // list; a later pass takes its records.
    auto system = std::make_shared<FakeWin32Bluetooth>(*m_system);
    platform::windows::WindowsBluetooth backend(system, 50);
    system->services[kHeadset] = {kAudioSink};
    system->deviceRecords[kHeadset] = {sdpRecord(kHandsFree)};
    system->flushMs = 1000;
    const auto ids = [&] {
        return serviceIds(record(enumeratePairedDevices(backend, [](const QString &) {}), kHeadsetOnA));
    };
    QCOMPARE(ids(), QStringList({kAudioSink.toString()}));
    QCOMPARE(system->flushes->load(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(ids(), QStringList({kHandsFree.toString()}), 10000); // once it has ended
    QCOMPARE(system->flushes->load(), 1);
}

QTEST_GUILESS_MAIN(TestWindowsBluetooth)
#include "tst_windowsbluetooth.moc"
