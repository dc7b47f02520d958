#pragma once

#include "platform/windows/win32bluetooth.h"

#include <QHash>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <ws2tcpip.h>

// The system as the tests set it: radios with their devices, the services,
// the gateway service and device nodes. Its "RFCOMM" sockets are loopback TCP
// sockets, so the stream's waits run on Winsock itself.
class FakeWin32Bluetooth : public platform::windows::Win32Bluetooth
{
public:
    struct Radio
    {
        BTH_ADDR address = 0;
        bool on = true;
        QVector<Device> devices;
    };
    QVector<Radio> radios;
    DWORD noRadioError = ERROR_NO_MORE_ITEMS;
    QHash<BTH_ADDR, QVector<QUuid>> services;
    QHash<BTH_ADDR, DWORD> servicesError;
    DWORD gatewayState = SERVICE_STOPPED;
    QVector<DeviceNode> nodes;
    QHash<BTH_ADDR, QVector<QByteArray>> cachedRecords; // Windows' cache; a flush fills it
    std::shared_ptr<std::mutex> cacheMutex = std::make_shared<std::mutex>();
    QHash<BTH_ADDR, QVector<QByteArray>> deviceRecords; // what paging the device finds
    int sdpError = 0;                                   // every look-up fails with it
    int flushMs = 0;                                    // how long a flushed look-up takes
    std::shared_ptr<std::atomic<int>> flushes = std::make_shared<std::atomic<int>>(0); // from the look-up's thread
    int encryptError = 0;
    int encryptAsked = 0;
    SOCKET lastSocket = INVALID_SOCKET; // the stream's handle, to see it given back
    int openError = 0;          // socket() fails with it
    int connectError = 0;       // connect() fails with it at once
    bool connectPending = false; // connect() never completes
    quint16 peerPort = 0;       // where connect() really goes, on 127.0.0.1
    SOCKADDR_BTH target{};      // what the stream asked for
    int openRadios = 0;

    DWORD findRadios(QVector<HANDLE> &out) override
    {
        for (int i = 0; i < radios.size(); ++i)
            out.append(reinterpret_cast<HANDLE>(quintptr(i + 1)));
        openRadios += out.size();
        return out.isEmpty() ? noRadioError : DWORD(ERROR_SUCCESS);
    }
    void closeRadio(HANDLE) override { --openRadios; }
    DWORD radioAddress(HANDLE radio, BTH_ADDR &address) override
    {
        address = at(radio).address;
        return ERROR_SUCCESS;
    }
    bool radioOn(HANDLE radio) override { return at(radio).on; }
    DWORD findDevices(HANDLE radio, QVector<Device> &out) override
    {
        out = at(radio).devices;
        return out.isEmpty() ? DWORD(ERROR_NO_MORE_ITEMS) : DWORD(ERROR_SUCCESS);
    }
    DWORD installedServices(BTH_ADDR device, QVector<QUuid> &out) override
    {
        out = services.value(device);
        return servicesError.value(device, ERROR_SUCCESS);
    }
    int sdpRecords(BTH_ADDR device, bool flushCache, QVector<QByteArray> &out) override
    {
        if (sdpError)
            return sdpError;
        if (flushCache) {
            ++*flushes;
            std::this_thread::sleep_for(std::chrono::milliseconds(flushMs));
            out = deviceRecords.value(device);
            std::unique_lock<std::mutex> lock(*cacheMutex);
            cachedRecords.insert(device, out);
        } else {
            std::unique_lock<std::mutex> lock(*cacheMutex);
            out = cachedRecords.value(device);
        }
        return out.isEmpty() ? WSASERVICE_NOT_FOUND : 0;
    }
    DWORD serviceState(const QString &name) override { return name == "BTAGService" ? gatewayState : 0; }
    QVector<DeviceNode> deviceNodes() override { return nodes; }
    SOCKET openRfcommSocket(int &error) override
    {
        error = openError;
        lastSocket = openError ? INVALID_SOCKET : ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        return lastSocket;
    }
    int requireEncryption(SOCKET) override
    {
        ++encryptAsked;
        return encryptError;
    }
    // What RFCOMM's FD_CLOSE says where loopback TCP's (under Wine) says nothing.
    int closeError = 0;
    int networkEvents(SOCKET socket, WSAEVENT event, WSANETWORKEVENTS &events) override
    {
        const int result = WSAEnumNetworkEvents(socket, event, &events);
        if (result == 0 && (events.lNetworkEvents & FD_CLOSE) && closeError)
            events.iErrorCode[FD_CLOSE_BIT] = closeError;
        return result;
    }
    int startConnect(SOCKET socket, const SOCKADDR_BTH &address) override
    {
        target = address;
        if (connectError || connectPending)
            return connectError ? connectError : WSAEWOULDBLOCK;
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_port = htons(peerPort);
        peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return ::connect(socket, reinterpret_cast<sockaddr *>(&peer), sizeof peer) ? WSAGetLastError() : 0;
    }

private:
    Radio &at(HANDLE radio) { return radios[int(reinterpret_cast<quintptr>(radio)) - 1]; }
};
