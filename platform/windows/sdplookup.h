#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QUuid>
#include <QVector>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace platform::windows {

class Win32Bluetooth;

// The service classes of a device's own RFCOMM service records, read with
// Winsock's SDP look-up. Windows' cached records first; only where it has
// none and the device is connected, a flushed look-up, which pages the
// device. That one runs on a thread of its own and is waited for at most
// flushBoundMs: one that takes longer goes on by itself, and the pass after
// it ends takes its records (Windows caches them too). A device is flushed
// again at most once per flushRetryMs. Any thread; one pass at a time.
class SdpLookup
{
public:
    static constexpr int kFlushBoundMs = 5000;
    static constexpr qint64 kFlushRetryMs = 5 * 60 * 1000;

    explicit SdpLookup(std::shared_ptr<Win32Bluetooth> system, int flushBoundMs = kFlushBoundMs,
                       qint64 flushRetryMs = kFlushRetryMs);
    // A flushed look-up still running is left to end by itself: it holds
    // nothing of this object's, and the system bounds its paging.
    ~SdpLookup();

    SdpLookup(const SdpLookup &) = delete;
    SdpLookup &operator=(const SdpLookup &) = delete;

    // The first service class of each record, in the device's order; empty
    // when no record could be read (the caller then has another source).
    QVector<QUuid> serviceClasses(quint64 address, bool connected);

private:
    struct Result
    {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        int error = 0;
        QVector<QByteArray> records;
    };
    struct Flush
    {
        std::shared_ptr<Result> result;
        std::thread thread;
    };

    static QVector<QUuid> classesOf(int error, const QVector<QByteArray> &records);
    // Takes the records of a finished flush of the device, if any.
    bool takeFinished(quint64 address, QVector<QUuid> &classes);

    const std::shared_ptr<Win32Bluetooth> m_system;
    const int m_flushBoundMs;
    const qint64 m_flushRetryMs;
    std::mutex m_mutex; // one pass at a time
    QHash<quint64, std::shared_ptr<Flush>> m_flushes;
    QHash<quint64, QElapsedTimer> m_lastFlush;
};

} // namespace platform::windows
