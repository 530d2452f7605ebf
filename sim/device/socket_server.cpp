/**
 * @file socket_server.cpp
 * The socket servers' I/O thread.
 */
#include "socket_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

namespace sim::device {

namespace {
// Limit on the bytes waiting for one connection; send() gives up on a client that would exceed it.
constexpr size_t kMaxQueuedOutput = 4u << 20;
}

SocketServer::SocketServer() {
    // The pipe lets other threads interrupt poll() in run(). Both ends are non-blocking: a writer
    // must not stall on a full pipe, and the loop that drains it must end once it is empty.
    if(pipe2(wake_fds_, O_NONBLOCK | O_CLOEXEC) != 0) {
        std::perror("tovi-device: pipe");
        std::abort();
    }
}

SocketServer::~SocketServer() = default;  // the I/O thread runs until the process ends

// Call this for every path before start(): listeners_ is read by the I/O thread without a lock. An
// entry's index in it identifies the listener from then on.
bool SocketServer::listen(const std::string& path, Handler handler, std::string* error) {
    sockaddr_un addr{};
    // A path that exactly fills sun_path is refused too, because the terminating null copied below
    // needs a byte.
    if(path.size() >= sizeof addr.sun_path) {
        *error = "socket path too long: " + path;
        return false;
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if(fd < 0) {
        *error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // bind() fails when the path already exists, as it does after an earlier process left its
    // socket file behind.
    unlink(path.c_str());
    if(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) {
        *error = path + ": " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    listeners_.push_back({fd, path, std::move(handler)});
    return true;
}

void SocketServer::start() {
    // The detached thread keeps using this object and has no stop signal, so the server must live
    // as long as the thread.
    std::thread([this] { run(); }).detach();
}

void SocketServer::wake() {
    char c = 1;
    ssize_t r = write(wake_fds_[1], &c, 1);
    (void)r;  // a full pipe already wakes the thread
}

// Only queues the bytes; run() does the writing, so a slow client does not hold up the caller.
// Data for an unknown or closing connection is silently discarded.
void SocketServer::send(ConnId id, const void* data, size_t size) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = conns_.find(id);
        if(it == conns_.end() || it->second.closing) return;
        if(it->second.out.size() + size > kMaxQueuedOutput) {
            std::fprintf(stderr, "tovi-device: %s: a client stopped reading; dropped\n",
                         listeners_[it->second.listener].path.c_str());
            // With the queue emptied and closing set, run() drops the connection on its next pass
            // instead of first trying to deliver the backlog.
            it->second.out.clear();
            it->second.closing = true;
        } else {
            it->second.out.append(static_cast<const char*>(data), size);
        }
    }
    if(batched_.load(std::memory_order_relaxed)) {
        // In batched mode the I/O thread is not woken here, so the caller must follow its sends
        // with flush(). The flag is set after the bytes are queued, so whoever sees it finds them
        // in place.
        unsent_.store(true, std::memory_order_release);
        return;
    }
    wake();
}

void SocketServer::set_batched(bool batched) { batched_.store(batched); }

void SocketServer::flush() {
    // The exchange clears the flag and reads it in one step: a hundred batched sends cost one
    // wake-up, and a flush with nothing new costs none.
    if(unsent_.exchange(false, std::memory_order_acq_rel)) wake();
}

void SocketServer::close(ConnId id) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = conns_.find(id);
        if(it == conns_.end()) return;
        // Just a mark: run() still delivers what is queued and closes the descriptor once the
        // queue is empty, while send() accepts nothing more.
        it->second.closing = true;
    }
    wake();
}

// The caller must hold mutex_. Connections that are closing but not yet dropped count as clients.
size_t SocketServer::clients_of(size_t listener) const {
    size_t n = 0;
    for(const auto& [id, conn] : conns_) n += conn.listener == listener ? 1 : 0;
    return n;
}

void SocketServer::accept_on(size_t index) {
    Listener& l = listeners_[index];
    // Takes all waiting connections; the listening socket is non-blocking, so accept4() fails when
    // none is left and ends the loop.
    for(;;) {
        int fd = accept4(l.fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if(fd < 0) return;
        ConnId id = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if(clients_of(index) >= l.handler.max_clients) {
                ::close(fd);
                fd = -1;
            } else {
                // Ids count up and are not the descriptor, which the system reuses, so a late
                // send() to a departed client can't reach its successor.
                id = next_id_++;
                conns_[id] = Conn{fd, index, {}, false};
            }
        }
        // The handlers are called with mutex_ released, since they may call send() or close(),
        // which lock it themselves.
        if(fd < 0) {
            if(l.handler.on_refused) l.handler.on_refused();
            continue;
        }
        if(l.handler.on_connect) l.handler.on_connect(id);
    }
}

void SocketServer::drop(ConnId id) {
    size_t listener = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = conns_.find(id);
        // A connection already removed is ignored, so on_close runs once per connection.
        if(it == conns_.end()) return;
        ::close(it->second.fd);
        listener = it->second.listener;
        conns_.erase(it);
    }
    if(listeners_[listener].handler.on_close) listeners_[listener].handler.on_close(id);
}

// Each pass rebuilds the poll set from the current connections, waits, then accepts, writes and
// reads. The connection handlers all run on this thread.
void SocketServer::run() {
    std::vector<uint8_t> buffer(64 * 1024);
    for(;;) {
        std::vector<pollfd> fds;
        std::vector<ConnId> ids;
        // The order of fds matters below: the wake pipe, then the listeners, then the connections,
        // with ids parallel to that last part. With two listeners, connection k is at fds[3 + k].
        fds.push_back({wake_fds_[0], POLLIN, 0});
        for(const Listener& l : listeners_) fds.push_back({l.fd, POLLIN, 0});
        std::vector<ConnId> finished;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for(auto& [id, conn] : conns_) {
                // Dropping is put off until the lock is released, because drop() locks mutex_
                // itself and erases from the map being walked here.
                if(conn.closing && conn.out.empty()) {
                    finished.push_back(id);
                    continue;
                }
                // A closing connection is no longer read, just written until its queue is empty.
                short events = conn.closing ? 0 : POLLIN;
                if(!conn.out.empty()) events |= POLLOUT;
                fds.push_back({conn.fd, events, 0});
                ids.push_back(id);
            }
        }
        for(ConnId id : finished) drop(id);
        if(poll(fds.data(), fds.size(), -1) < 0) {
            if(errno == EINTR) continue;
            std::perror("tovi-device: poll");
            return;
        }
        if((fds[0].revents & POLLIN) != 0) {
            // Emptying the pipe merges all pending wake-ups into one; a byte left behind would
            // make the next poll() return at once.
            while(read(wake_fds_[0], buffer.data(), buffer.size()) > 0) {}
        }
        for(size_t i = 0; i < listeners_.size(); i++) {
            if((fds[1 + i].revents & POLLIN) != 0) accept_on(i);
        }
        for(size_t k = 0; k < ids.size(); k++) {
            const pollfd& p = fds[1 + listeners_.size() + k];
            const ConnId id = ids[k];
            if((p.revents & POLLOUT) != 0) {
                std::lock_guard<std::mutex> lock(mutex_);
                auto it = conns_.find(id);
                if(it != conns_.end() && !it->second.out.empty()) {
                    // MSG_NOSIGNAL turns a write to a departed client into an error instead of a
                    // SIGPIPE that would end the process.
                    ssize_t n = ::send(it->second.fd, it->second.out.data(), it->second.out.size(), MSG_NOSIGNAL);
                    if(n > 0) {
                        // The socket may take just part of the queue; the rest stays and asks for
                        // POLLOUT again on the next pass.
                        it->second.out.erase(0, static_cast<size_t>(n));
                    } else if(n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                        it->second.out.clear();
                        it->second.closing = true;
                    }
                }
            }
            // poll() reports POLLHUP and POLLERR even when not requested; recv() then returns the
            // remaining data, the end of the stream or the error.
            if((p.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                ssize_t n = recv(p.fd, buffer.data(), buffer.size(), 0);
                if(n > 0) {
                    size_t listener = 0;
                    {
                        std::lock_guard<std::mutex> lock(mutex_);
                        auto it = conns_.find(id);
                        if(it == conns_.end()) continue;
                        listener = it->second.listener;
                    }
                    const Handler& h = listeners_[listener].handler;
                    // The buffer is shared by all connections and overwritten by the next recv(),
                    // so a handler must copy what it wants to keep.
                    if(h.on_data) h.on_data(id, buffer.data(), static_cast<size_t>(n));
                } else if(n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                    drop(id);
                }
            }
        }
    }
}

}  // namespace sim::device
