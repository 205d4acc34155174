#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace rivalon::test {

// A TCP proxy on 127.0.0.1 in front of a loopback server, for network faults a real server
// cannot be asked for: it forwards both directions and, on request, stalls a direction, delays
// it, cuts the connection after a given number of bytes (in the middle of a packet if so chosen),
// or half-closes one direction. One thread serves every connection.
//
// Byte counts of a rule start when the rule is set, for each connection already open, and at the
// accept for connections opened later. Every rule holds until the next call for that direction,
// and from the moment the call returns.
class FaultProxy {
public:
    enum class Direction { ToServer = 0, ToClient = 1 };

    enum class Fault {
        Forward,   // pass every byte on
        Stall,     // read nothing and send nothing: the sender's buffers fill, as on a dead link
        Cut,       // pass `bytes` more, then close both sides (RST when `reset`, else FIN)
        HalfClose, // pass `bytes` more, then FIN toward the receiver; the other direction goes on
    };

    // Connects each accepted client to targetHost:targetPort; the target must be a loopback
    // address (127.0.0.0/8 or ::1), anything else is refused with std::invalid_argument. The
    // proxy listens on listenHost, a loopback address as well (::1 to stand for an IPv6 server).
    FaultProxy(const std::string& targetHost, int targetPort,
               const std::string& listenHost = "127.0.0.1");
    ~FaultProxy();
    FaultProxy(const FaultProxy&) = delete;
    FaultProxy& operator=(const FaultProxy&) = delete;

    // The proxy's own port on its listening address.
    int Port() const { return FPort; }

    void Set(Direction d, Fault fault, std::size_t bytes = 0, bool reset = true);
    void Forward() {
        Set(Direction::ToServer, Fault::Forward);
        Set(Direction::ToClient, Fault::Forward);
    }
    void Stall(Direction d) { Set(d, Fault::Stall); }
    void CutAfter(Direction d, std::size_t bytes, bool reset = true) {
        Set(d, Fault::Cut, bytes, reset);
    }
    void HalfCloseAfter(Direction d, std::size_t bytes) { Set(d, Fault::HalfClose, bytes); }
    // Holds every chunk of the direction for `delay` before passing it on (independent of the
    // fault: a delayed direction can also be cut).
    void Delay(Direction d, std::chrono::milliseconds delay);
    // Closes every open connection at once (RST to both sides when `reset`).
    void CutAll(bool reset = true);

    // Connections accepted so far, and those still open.
    int Accepted() const;
    int Open() const;
    // Bytes passed on in a direction over every connection.
    std::uint64_t Forwarded(Direction d) const;
    // Waits until at least `total` bytes went through in direction d; false on the time-out.
    bool WaitForwarded(Direction d, std::uint64_t total, std::chrono::milliseconds timeout) const;
    // Waits until no connection is open; false on the time-out.
    bool WaitClosed(std::chrono::milliseconds timeout) const;

private:
    struct Rule {
        Fault fault = Fault::Forward;
        std::size_t bytes = 0;
        bool reset = true;
        std::chrono::milliseconds delay{0};
    };
    struct Connection;

    // Makes a change under the lock and waits until the proxy thread has taken it.
    void Change(const std::function<void()>& change);
    void Run();
    void Wake();
    void Accept();
    void Close(Connection& c, bool reset);
    // Moves bytes of one direction; false when the connection ended.
    bool Pump(Connection& c, int d, std::chrono::steady_clock::time_point now);

    std::string FTargetHost;
    int FTargetPort = 0;
    int FListenFd = -1;
    int FPort = 0;
    int FWakeRead = -1;
    int FWakeWrite = -1;
    bool FStopping = false; // guarded by FLock
    Rule FRules[2];         // guarded by FLock
    std::uint64_t FRuleGeneration[2] = {0, 0};
    std::uint64_t FGeneration = 0; // of the last change asked for
    std::uint64_t FApplied = 0;    // of the last change the proxy thread took
    int FAccepted = 0;
    std::uint64_t FForwarded[2] = {0, 0};
    std::list<std::unique_ptr<Connection>> FConnections; // the proxy thread's alone
    int FOpen = 0;
    bool FCutAll = false;
    bool FCutAllReset = true;
    mutable std::mutex FLock;
    mutable std::condition_variable FChanged;
    std::thread FThread;
};

} // namespace rivalon::test
