#pragma once
// A stand-in of an HTTPS proxy on 127.0.0.1 for tests: it reads each CONNECT request and
// then refuses the tunnel, opens it and hangs up, or opens it and never relays a byte.
// Point https_proxy at `url()`.

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace dravin::testing {

class ConnectProxyStandIn {
public:
    enum class Mode {
        Refuse,             // "HTTP/1.1 403 Forbidden", then the connection ends
        EstablishThenClose, // "HTTP/1.1 200 Connection established", then the connection ends
        EstablishThenStall, // "HTTP/1.1 200 Connection established", then silence until the client leaves
    };

    explicit ConnectProxyStandIn(Mode mode);
    ~ConnectProxyStandIn();
    ConnectProxyStandIn(const ConnectProxyStandIn&) = delete;
    ConnectProxyStandIn& operator=(const ConnectProxyStandIn&) = delete;

    // "http://127.0.0.1:PORT"
    std::string url() const;
    // The request lines received, such as "CONNECT 127.0.0.1:4433 HTTP/1.1".
    std::vector<std::string> requests() const;

private:
    void accept_loop();
    void serve(int client);
    // Waits until `fd` is readable or the stand-in stops; false when it stops.
    bool wait_readable(int fd) const;

    Mode mode_;
    int listener_ = -1;
    int stop_pipe_[2] = {-1, -1};
    int port_ = 0;
    std::thread acceptor_;
    mutable std::mutex lock_;
    std::vector<std::thread> connections_;
    std::vector<std::string> requests_;
};

}  // namespace dravin::testing
