// The SDP record parser on arbitrary bytes from a device: no crash, no read
// past the record (AddressSanitizer), and every class it finds is one whose
// bytes are in the record.
#include "platform/sdprecord.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray record(reinterpret_cast<const char *>(data), int(size));
    const QVector<QUuid> classes = platform::SdpRecord::serviceClasses(record);
    // The smallest record that holds a class: a sequence header, the
    // attribute Id, a list header and one 16-bit UUID, 9 bytes.
    if (!classes.isEmpty() && record.size() < 9)
        std::abort();
    for (const QUuid &uuid : classes) {
        const QByteArray bytes = uuid.toRfc4122();
        const bool shortForm = bytes.mid(4) == QByteArray::fromHex("00001000800000805f9b34fb");
        if (!shortForm && !record.contains(bytes))
            std::abort();
    }
    if (platform::SdpRecord::serviceClass(record) != (classes.isEmpty() ? QUuid() : classes.first()))
        std::abort();
    return 0;
}
