/*
 * Runs a small loopback server with one accepting thread and one thread per connection.
 * accept_loop hands each client to serve, which records the request line and then acts out the
 * mode. Waiting threads block in wait_readable, which watches a stop pipe beside the socket, so
 * the destructor can wake them all and join them. lock_ guards the thread list and the recorded
 * requests.
 */
#include "fakes/connect_proxy_stand_in.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <string_view>

namespace dravin::testing {
namespace {

void write_all(int fd, std::string_view text)
{
    while (!text.empty()) {
        // MSG_NOSIGNAL turns a client that has hung up into a failed send; without it SIGPIPE
        // could end the whole test process. A partial send goes round the loop again.
        ssize_t sent = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        if (sent <= 0)
            return;
        text.remove_prefix(static_cast<std::size_t>(sent));
    }
}

}  // namespace

ConnectProxyStandIn::ConnectProxyStandIn(Mode mode) : mode_(mode)
{
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so the system picks a free one, and getsockname reads it back for url().
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::pipe2(stop_pipe_, O_CLOEXEC) != 0)
        throw std::runtime_error("proxy stand-in: no loopback socket");
    port_ = ntohs(address.sin_port);
    // Started last, because the loop uses the listener and the stop pipe at once.
    acceptor_ = std::thread([this] { accept_loop(); });
}

ConnectProxyStandIn::~ConnectProxyStandIn()
{
    (void)!::write(stop_pipe_[1], "x", 1);
    // The acceptor ends first, so no connection can be added after the list is taken below.
    acceptor_.join();
    std::vector<std::thread> connections;
    {
        // The threads are moved out and joined without the lock, since serve takes it to record a
        // request and would otherwise deadlock with the join.
        std::lock_guard guard(lock_);
        connections.swap(connections_);
    }
    for (auto& connection : connections)
        connection.join();
    ::close(listener_);
    ::close(stop_pipe_[0]);
    ::close(stop_pipe_[1]);
}

std::string ConnectProxyStandIn::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> ConnectProxyStandIn::requests() const
{
    std::lock_guard guard(lock_);
    return requests_;
}

bool ConnectProxyStandIn::wait_readable(int fd) const
{
    pollfd ready[2] = {{fd, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    // Waits without a time limit and tries again when poll fails, as it does when a signal
    // interrupts it.
    while (::poll(ready, 2, -1) < 0) {
    }
    // The stop byte is never read, so the pipe stays readable for every waiting thread. Stopping
    // wins even if `fd` is readable too.
    return (ready[1].revents & POLLIN) == 0;
}

void ConnectProxyStandIn::accept_loop()
{
    while (wait_readable(listener_)) {
        int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        std::lock_guard guard(lock_);
        connections_.emplace_back([this, client] { serve(client); });
    }
}

void ConnectProxyStandIn::serve(int client)
{
    std::string head;
    char buffer[4096];
    // A request head may arrive in several pieces, so they are collected up to the blank line. A
    // client that leaves early ends the wait as well.
    while (head.find("\r\n\r\n") == std::string::npos) {
        if (!wait_readable(client))
            break;
        ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
        if (got <= 0)
            break;
        head.append(buffer, static_cast<std::size_t>(got));
    }
    if (auto end = head.find("\r\n"); end != std::string::npos) {
        // Recorded before the reply goes out, so a test that has seen the answer finds the line in
        // requests().
        std::lock_guard guard(lock_);
        requests_.push_back(head.substr(0, end));
    }
    switch (mode_) {
    case Mode::Refuse:
        write_all(client, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        break;
    case Mode::EstablishThenClose:
        write_all(client, "HTTP/1.1 200 Connection established\r\n\r\n");
        break;
    case Mode::EstablishThenStall:
        write_all(client, "HTTP/1.1 200 Connection established\r\n\r\n");
        // Whatever the client sends (its TLS greeting) goes unanswered until it hangs up.
        while (wait_readable(client) && ::recv(client, buffer, sizeof buffer, 0) > 0) {
        }
        break;
    }
    ::close(client);
}

}  // namespace dravin::testing
