/**
 * @file socket_server.h
 * Unix domain stream socket servers served by one host I/O thread. The
 * simulation never blocks on a socket: it hands output to send(), which only
 * queues; handlers run on the I/O thread and pass everything on to the
 * simulation (sim::post_from_host_thread).
 */
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace sim::device {

class SocketServer {
public:
    using ConnId = uint64_t;
    struct Handler {
        /* All called on the I/O thread. */
        std::function<void(ConnId)> on_connect;
        std::function<void(ConnId, const uint8_t*, size_t)> on_data;
        std::function<void(ConnId)> on_close;
        /** Clients beyond this many are closed as soon as they connect. */
        size_t max_clients = SIZE_MAX;
        /** Called instead of on_connect for a refused client. */
        std::function<void()> on_refused;
    };

    SocketServer();
    ~SocketServer();
    SocketServer(const SocketServer&) = delete;
    SocketServer& operator=(const SocketServer&) = delete;

    /** Binds a listening socket at `path` (a stale socket file is replaced). Call before start(). */
    bool listen(const std::string& path, Handler handler, std::string* error);
    /** Starts the I/O thread (it runs for the life of the process). */
    void start();
    /** Queues bytes for a client (any thread). A client that stops reading is dropped past 4 MiB. */
    void send(ConnId id, const void* data, size_t size);
    void send(ConnId id, const std::string& text) { send(id, text.data(), text.size()); }
    /** Closes a client once its queued output is written (any thread). */
    void close(ConnId id);
    /** Batches the I/O thread's wake-ups (each costs a system call and a thread switch): send() then only
     * queues, until flush(). */
    void set_batched(bool batched);
    void flush();

private:
    struct Listener {
        int fd;
        std::string path;
        Handler handler;
    };
    struct Conn {
        int fd;
        size_t listener;
        std::string out;
        bool closing = false;
    };
    void run();
    void wake();
    void accept_on(size_t index);
    void drop(ConnId id);
    size_t clients_of(size_t listener) const;

    std::vector<Listener> listeners_;
    std::mutex mutex_;  // guards conns_ (their output and closing state)
    std::map<ConnId, Conn> conns_;
    ConnId next_id_ = 1;
    int wake_fds_[2] = {-1, -1};
    std::atomic<bool> batched_{false};
    std::atomic<bool> unsent_{false};
};

}  // namespace sim::device
