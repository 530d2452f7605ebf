/**
 * @file tovi_device.cpp
 * The virtual Tovi Hub: the firmware on the simulated chip and board, in real
 * time (or virtual time), reachable from other programs through Unix domain
 * sockets in the board directory (intercom.sock, control.sock) and the log
 * UART's output (a file or standard output). docs/board-interfaces.md
 * describes the interfaces.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "air_tap.h"
#include "board_storage.h"
#include "control_commands.h"
#include "intercom_bridge.h"
#include "nwp_crypto.h"
#include "sim/board.h"
#include "sim/sim.h"
#include "socket_server.h"
#include "world_commands.h"

/* The firmware's main (renamed by the firmware build); absent when tovi-device is built without firmware. */
extern "C" int kite_fw_main(void) __attribute__((weak));
void device_no_firmware_main();

namespace {

using sim::device::SocketServer;

struct Args {
    std::string board_dir = "/tmp/tovi-hub";
    std::string log_path;  // empty: standard output
    std::string world_path;
    std::string air_tap;
    bool virtual_time = false;
    bool seed_given = false;
    uint64_t seed = 0;
};

void usage(FILE* out) {
    std::fprintf(out, "usage: tovi-device [--board-dir DIR] [--log FILE] [--virtual] [--seed N] [--world FILE]\n"
                      "                   [--air-tap NAME]\n"
                      "  --board-dir DIR  where intercom.sock and control.sock are created (default /tmp/tovi-hub)\n"
                      "  --log FILE       append the log UART's output to FILE (default: standard output)\n"
                      "  --virtual        run in virtual time (time jumps while the device idles); default real time\n"
                      "  --seed N         seed of the random number generator (default: fixed in virtual time,\n"
                      "                   random in real time)\n"
                      "  --world FILE     radio world commands (ap add ..., nwp ...) run before the start\n"
                      "  --air-tap NAME   the access points' wired side on TAP device NAME (real time)\n"
                      "  --help           this text\n");
}

bool parse_args(int argc, char** argv, Args* args) {
    for(int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        auto value = [&](std::string* out) {
            if(i + 1 >= argc) {
                std::fprintf(stderr, "tovi-device: %s needs a value\n", a.c_str());
                return false;
            }
            *out = argv[++i];
            return true;
        };
        std::string text;
        if(a == "--help" || a == "-h") {
            usage(stdout);
            std::exit(0);
        } else if(a == "--board-dir") {
            if(!value(&args->board_dir)) return false;
        } else if(a == "--log") {
            if(!value(&args->log_path)) return false;
        } else if(a == "--world") {
            if(!value(&args->world_path)) return false;
        } else if(a == "--air-tap") {
            if(!value(&args->air_tap)) return false;
        } else if(a == "--virtual") {
            args->virtual_time = true;
        } else if(a == "--seed") {
            if(!value(&text)) return false;
            char* end = nullptr;
            errno = 0;
            args->seed = std::strtoull(text.c_str(), &end, 0);
            if(errno != 0 || end == text.c_str() || *end != '\0') {
                std::fprintf(stderr, "tovi-device: bad seed '%s'\n", text.c_str());
                return false;
            }
            args->seed_given = true;
        } else {
            std::fprintf(stderr, "tovi-device: unknown option '%s'\n", a.c_str());
            return false;
        }
    }
    return true;
}

/* The log UART's bytes go out on a thread of their own: a slow reader never holds the chip. */
class LogWriter {
public:
    explicit LogWriter(int fd) : fd_(fd) {
        std::thread([this] { run(); }).detach();
    }
    void append(uint8_t byte) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            pending_.push_back(static_cast<char>(byte));
        }
        cv_.notify_one();
    }
    /** Waits until everything appended so far is written. */
    void drain() {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [this] { return pending_.empty() && !writing_; });
    }

private:
    void run() {
        std::string chunk;
        for(;;) {
            {
                std::unique_lock<std::mutex> lock(mutex_);
                writing_ = false;
                cv_.notify_all();
                cv_.wait(lock, [this] { return !pending_.empty(); });
                chunk.swap(pending_);
                writing_ = true;
            }
            size_t done = 0;
            while(done < chunk.size()) {
                ssize_t n = write(fd_, chunk.data() + done, chunk.size() - done);
                if(n < 0 && errno == EINTR) continue;
                if(n <= 0) break;  // the reader went away: the log is lost, the device goes on
                done += static_cast<size_t>(n);
            }
            chunk.clear();
        }
    }
    int fd_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::string pending_;
    bool writing_ = false;
};

/* Inputs from the I/O thread reach the simulation through its inbox; in virtual
 * time the main loop also sleeps on this counter when nothing else can happen. */
std::mutex g_input_mutex;
std::condition_variable g_input_cv;
uint64_t g_inputs = 0;

void post(std::function<void()> fn) {
    sim::post_from_host_thread(std::move(fn));
    {
        std::lock_guard<std::mutex> lock(g_input_mutex);
        g_inputs++;
    }
    g_input_cv.notify_all();
}

char g_intercom_path[4096];
char g_control_path[4096];

void on_terminate(int) {
    unlink(g_intercom_path);
    unlink(g_control_path);
    _exit(0);
}

void firmware_entry() { kite_fw_main(); }

}  // namespace

int main(int argc, char** argv) {
    Args args;
    if(!parse_args(argc, argv, &args)) {
        usage(stderr);
        return 2;
    }
    std::error_code ec;
    std::filesystem::create_directories(args.board_dir, ec);
    if(ec) {
        std::fprintf(stderr, "tovi-device: %s: %s\n", args.board_dir.c_str(), ec.message().c_str());
        return 1;
    }
    std::string storage_error;
    if(!sim::device::board_storage_open(args.board_dir, &storage_error)) {
        std::fprintf(stderr, "tovi-device: %s\n", storage_error.c_str());
        return 1;
    }
    int log_fd = STDOUT_FILENO;
    if(!args.log_path.empty()) {
        log_fd = open(args.log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if(log_fd < 0) {
            std::fprintf(stderr, "tovi-device: %s: %s\n", args.log_path.c_str(), std::strerror(errno));
            return 1;
        }
    }
    signal(SIGPIPE, SIG_IGN);
    // Characters at 11.25 Mbaud are 0.9 us apart: sleep as precisely as the host allows.
    prctl(PR_SET_TIMERSLACK, 1000UL, 0, 0, 0);

    sim::Options options;
    options.clock = args.virtual_time ? sim::ClockMode::Virtual : sim::ClockMode::RealTime;
    sim::init(options);
    sim::board::Options board_options;
    if(args.seed_given) {
        board_options.rng_seed = args.seed;
    } else if(!args.virtual_time) {
        board_options.rng_seed = (uint64_t{std::random_device{}()} << 32) | std::random_device{}();
    }
    sim::board::Board& board = sim::board::Board::setup(board_options);
    sim::nwp::seed_trng(board_options.rng_seed ^ 0x4E575054524E47ull);

    if(!args.world_path.empty()) {
        std::string world_error;
        if(!sim::air::run_world_file(args.world_path, &world_error)) {
            std::fprintf(stderr, "tovi-device: %s\n", world_error.c_str());
            return 2;
        }
    }

    if(!args.air_tap.empty()) {
        static sim::air::AirTap air_tap;
        std::string tap_error;
        if(!air_tap.open(args.air_tap, post, &tap_error)) {
            std::fprintf(stderr, "tovi-device: --air-tap: %s\n", tap_error.c_str());
            return 1;
        }
    }

    static LogWriter log(log_fd);
    board.log_sink([](uint8_t b) { log.append(b); });
    static sim::device::IntercomBridge bridge(board);
    static sim::device::ControlCommands commands(board);
    static SocketServer server;

    // Per-connection decoding state, touched only by the I/O thread.
    static std::map<SocketServer::ConnId, sim::device::intercom_wire::Decoder> decoders;
    static std::map<SocketServer::ConnId, sim::device::LineSplitter> splitters;

    const std::string intercom_path = args.board_dir + "/intercom.sock";
    const std::string control_path = args.board_dir + "/control.sock";
    std::snprintf(g_intercom_path, sizeof g_intercom_path, "%s", intercom_path.c_str());
    std::snprintf(g_control_path, sizeof g_control_path, "%s", control_path.c_str());

    SocketServer::Handler intercom;
    intercom.max_clients = 1;
    intercom.on_refused = [] { std::fprintf(stderr, "tovi-device: intercom: a second host was refused\n"); };
    intercom.on_connect = [](SocketServer::ConnId id) {
        decoders[id] = {};
        post([id] {
            bridge.connect([id](const std::vector<uint8_t>& bytes) { server.send(id, bytes.data(), bytes.size()); });
        });
    };
    intercom.on_data = [](SocketServer::ConnId id, const uint8_t* data, size_t size) {
        auto it = decoders.find(id);
        if(it == decoders.end()) return;  // already refused
        std::vector<sim::device::intercom_wire::Message> messages;
        std::string error;
        bool ok = it->second.feed(data, size, &messages, &error);
        if(!messages.empty()) {
            post([messages = std::move(messages)] {
                for(const auto& m : messages) bridge.message(m);
            });
        }
        if(!ok) {
            std::fprintf(stderr, "tovi-device: intercom: %s; closing the connection\n", error.c_str());
            decoders.erase(it);
            server.close(id);
        }
    };
    intercom.on_close = [](SocketServer::ConnId id) {
        decoders.erase(id);
        post([] { bridge.disconnect(); });
    };

    SocketServer::Handler control;
    control.on_connect = [](SocketServer::ConnId id) { splitters[id] = {}; };
    control.on_data = [](SocketServer::ConnId id, const uint8_t* data, size_t size) {
        auto reply_to = [id](const std::string& line) { server.send(id, line + "\n"); };
        splitters[id].feed(
            data, size,
            [id, reply_to](const std::string& line) {
                post([id, line, reply_to] { commands.run(id, line, reply_to); });
            },
            [reply_to] { post([reply_to] { reply_to("error line too long (256 characters at most)"); }); });
    };
    control.on_close = [](SocketServer::ConnId id) {
        splitters.erase(id);
        post([id] { commands.forget(id); });
    };

    std::string error;
    if(!server.listen(intercom_path, intercom, &error) || !server.listen(control_path, control, &error)) {
        std::fprintf(stderr, "tovi-device: %s\n", error.c_str());
        return 1;
    }
    signal(SIGINT, on_terminate);
    signal(SIGTERM, on_terminate);
    server.start();

    if(kite_fw_main != nullptr) {
        sim::power_on(firmware_entry);
    } else {
        std::fprintf(stderr, "tovi-device: no firmware linked; the board runs without it\n");
        sim::power_on(device_no_firmware_main);
    }
    std::fprintf(stderr, "tovi-device: board at %s (intercom.sock, control.sock), %s time\n", args.board_dir.c_str(),
                 args.virtual_time ? "virtual" : "real");

    for(;;) {
        uint64_t seen;
        {
            std::lock_guard<std::mutex> lock(g_input_mutex);
            seen = g_inputs;
        }
        sim::RunResult result = sim::run_until(nullptr, sim::kForever);
        if(result == sim::RunResult::Halted) {
            board.flush_uarts();
            log.drain();
            std::fprintf(stderr, "tovi-device: the CPU halted (see the log); exiting\n");
            unlink(g_intercom_path);
            unlink(g_control_path);
            std::fflush(stderr);
            _exit(3);  // the I/O and log threads are still running: no static destructors
        }
        // Virtual time with nothing left to happen: wait for the outside world.
        std::unique_lock<std::mutex> lock(g_input_mutex);
        g_input_cv.wait(lock, [seen] { return g_inputs != seen; });
    }
}
