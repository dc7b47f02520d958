/*
 * Tests SdpRecord on hand-built SDP records: a sequence holding a handle attribute, a protocol
 * list and a class list under attribute 0x0001. serviceClasses must return every class UUID,
 * widened to 128 bits and in the record's order. serviceClass must return the first of them.
 * Malformed records must give an empty list and a null UUID.
 */
#include "platform/sdprecord.h"

#include <QtTest>

using platform::SdpRecord;

namespace {
// A data element sequence with a one-byte length.
QByteArray seq(const QByteArray &body)
{
    // 0x35 is a sequence header with a one-byte length, so bodies built here must stay under 256
    // bytes.
    return char(0x35) + QByteArray(1, char(body.size())) + body;
}
const QByteArray kHandle = QByteArray::fromHex("09000a0a00010001"); // attribute 0x0000, a uint32
// Attribute 0x0004 with nested sequences, so the parser must skip a nested attribute value that is
// not the class list.
const QByteArray kProtocols = QByteArray::fromHex("090004") + seq(seq(QByteArray::fromHex("190100"))
                                                                  + seq(QByteArray::fromHex("1900030802")));
const QUuid kHandsFree("{0000111e-0000-1000-8000-00805f9b34fb}");
const QUuid kGenericAudio("{00001203-0000-1000-8000-00805f9b34fb}");
} // namespace

class TestSdpRecord : public QObject
{
    Q_OBJECT

private slots:
    // Headers 0x19, 0x1a and 0x1c mark 16-, 32- and 128-bit UUIDs, so all three sizes appear in
    // one list.
    void classesInEveryUuidSize()
    {
        // 16-bit and 32-bit UUIDs widen with the base UUID; the order is the record's.
        const QByteArray classes = QByteArray::fromHex("090001")
            + seq(QByteArray::fromHex("19111e") + QByteArray::fromHex("1a00001203")
                  + char(0x1c) + QUuid("{0a0b0c0d-0e0f-1011-1213-141516171819}").toRfc4122());
        const QByteArray record = seq(kHandle + classes + kProtocols);
        QCOMPARE(SdpRecord::serviceClasses(record),
                 QVector<QUuid>({kHandsFree, kGenericAudio, QUuid("{0a0b0c0d-0e0f-1011-1213-141516171819}")}));
        QCOMPARE(SdpRecord::serviceClass(record), kHandsFree);
        // The same with two- and four-byte lengths, and the list after other attributes.
        const QByteArray body = kProtocols + classes;
        // 0x36 and 0x37 take two- and four-byte lengths. The high bytes are zero because the body
        // is under 256 bytes.
        QCOMPARE(SdpRecord::serviceClass(char(0x36) + QByteArray::fromHex("00") + char(body.size()) + body), kHandsFree);
        QCOMPARE(SdpRecord::serviceClass(char(0x37) + QByteArray::fromHex("000000") + char(body.size()) + body),
                 kHandsFree);
    }

    void unreadableRecords_data()
    {
        QTest::addColumn<QByteArray>("record");
        // A valid record that each broken row below departs from in one way.
        const QByteArray good = seq(kHandle + QByteArray::fromHex("090001") + seq(QByteArray::fromHex("19111e")));
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("no class list") << seq(kHandle + kProtocols);
        QTest::newRow("cut short") << good.left(good.size() - 1);
        // The four-byte length claims far more bytes than follow.
        QTest::newRow("length past the end") << QByteArray::fromHex("37ffffffff090001");
        // The first byte is swapped for a text-string header, so the outer element is no longer a
        // sequence.
        QTest::newRow("not a sequence") << QByteArray(good).replace(0, 1, "\x25");
        QTest::newRow("attribute Id not 16 bits") << seq(QByteArray::fromHex("0a00000001") + seq(QByteArray::fromHex("19111e")));
        QTest::newRow("class list of text") << seq(QByteArray::fromHex("090001") + seq(QByteArray::fromHex("2503414243")));
        QTest::newRow("UUID of 8 bytes") << seq(QByteArray::fromHex("090001") + seq(QByteArray::fromHex("1b0102030405060708")));
        // The list header claims 9 bytes but only 3 follow.
        QTest::newRow("list overruns the record") << seq(QByteArray::fromHex("0900013509") + QByteArray::fromHex("19111e"));
    }

    void unreadableRecords()
    {
        QFETCH(QByteArray, record);
        QVERIFY(SdpRecord::serviceClasses(record).isEmpty());
        QVERIFY(SdpRecord::serviceClass(record).isNull());
    }
};

QTEST_GUILESS_MAIN(TestSdpRecord)
#include "tst_sdprecord.moc"
