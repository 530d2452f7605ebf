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

/* ---- Command line ---- */

/** One option: its word, the name of its value (null for a flag), its help (lines after the first
 * indented under it) and what it sets; false with a message on stderr for a bad value. */
struct Option {
    const char* name;
    const char* value_name;
    const char* help;
    bool (*apply)(Args* args, const std::string& value);
};

bool parse_seed(Args* args, const std::string& text) {
    char* end = nullptr;
    errno = 0;
    args->seed = std::strtoull(text.c_str(), &end, 0);
    if(errno != 0 || end == text.c_str() || *end != '\0') {
        std::fprintf(stderr, "tovi-device: bad seed '%s'\n", text.c_str());
        return false;
    }
    args->seed_given = true;
    return true;
}

/* New options join here; usage and parsing follow the table. */
const Option kOptions[] = {
    {"--board-dir", "DIR", "where intercom.sock and control.sock are created (default /tmp/tovi-hub)",
     [](Args* a, const std::string& v) {
         a->board_dir = v;
         return true;
     }},
    {"--log", "FILE", "append the log UART's output to FILE (default: standard output)",
     [](Args* a, const std::string& v) {
         a->log_path = v;
         return true;
     }},
    {"--virtual", nullptr, "run in virtual time (time jumps while the device idles); default real time",
     [](Args* a, const std::string&) {
         a->virtual_time = true;
         return true;
     }},
    {"--seed", "N", "seed of the random number generator (default: fixed in virtual time,\nrandom in real time)",
     parse_seed},
    {"--world", "FILE", "radio world commands (ap add ..., nwp ...) run before the start",
     [](Args* a, const std::string& v) {
         a->world_path = v;
         return true;
     }},
    {"--air-tap", "NAME", "the access points' wired side on TAP device NAME (real time)",
     [](Args* a, const std::string& v) {
         a->air_tap = v;
         return true;
     }},
};

void usage(FILE* out) {
    std::string text = "usage: tovi-device";
    for(const Option& o : kOptions)
        text += std::string(" [") + o.name + (o.value_name ? std::string(" ") + o.value_name : "") + "]";
    text += "\n";
    auto line = [&text](const std::string& words, const std::string& help) {
        char head[64];
        std::snprintf(head, sizeof head, "  %-15s  ", words.c_str());
        const std::string indent(std::strlen(head), ' ');
        std::string rest = help;
        for(std::string prefix = head;; prefix = indent) {
            size_t end = rest.find('\n');
            text += prefix + rest.substr(0, end) + "\n";
            if(end == std::string::npos) break;
            rest = rest.substr(end + 1);
        }
    };
    for(const Option& o : kOptions)
        line(std::string(o.name) + (o.value_name ? std::string(" ") + o.value_name : ""), o.help);
    line("--help", "this text");
    std::fputs(text.c_str(), out);
}

bool parse_args(int argc, char** argv, Args* args) {
    for(int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if(a == "--help" || a == "-h") {
            usage(stdout);
            std::exit(0);
        }
        const Option* option = nullptr;
        for(const Option& o : kOptions) {
            if(a == o.name) option = &o;
        }
        if(option == nullptr) {
            std::fprintf(stderr, "tovi-device: unknown option '%s'\n", a.c_str());
            return false;
        }
        std::string value;
        if(option->value_name != nullptr) {
            if(i + 1 >= argc) {
                std::fprintf(stderr, "tovi-device: %s needs a value\n", a.c_str());
                return false;
            }
            value = argv[++i];
        }
        if(!option->apply(args, value)) return false;
    }
    return true;
}

/* The log UART's bytes go out on a thread of their own: a slow reader never holds the chip. */
class LogWriter {
public:
    explicit LogWriter(int fd) : fd_(fd) {
        std::thread([this] { run(); }).detach();
    }
    void append(const uint8_t* bytes, size_t size) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            pending_.append(reinterpret_cast<const char*>(bytes), size);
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

/* ---- Start-up ---- */

/** The board directory with its persistent storage. */
bool prepare_board_dir(const Args& args) {
    std::error_code ec;
    std::filesystem::create_directories(args.board_dir, ec);
    if(ec) {
        std::fprintf(stderr, "tovi-device: %s: %s\n", args.board_dir.c_str(), ec.message().c_str());
        return false;
    }
    std::string storage_error;
    if(!sim::device::board_storage_open(args.board_dir, &storage_error)) {
        std::fprintf(stderr, "tovi-device: %s\n", storage_error.c_str());
        return false;
    }
    return true;
}

/** Where the log UART's bytes go: the --log file or standard output; -1 after a message. */
int open_log(const Args& args) {
    if(args.log_path.empty()) return STDOUT_FILENO;
    int fd = open(args.log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if(fd < 0) std::fprintf(stderr, "tovi-device: %s: %s\n", args.log_path.c_str(), std::strerror(errno));
    return fd;
}

/** The simulated chip and board in the chosen clock mode, and the radio world of --world. */
sim::board::Board* start_chip(const Args& args) {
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
            return nullptr;
        }
    }
    return &board;
}

/** The access points' wired side on the TAP of --air-tap; frames from it enter through the inbox. */
bool open_air_tap(const Args& args) {
    if(args.air_tap.empty()) return true;
    static sim::air::AirTap air_tap;
    std::string error;
    if(!air_tap.open(args.air_tap, post, &error)) {
        std::fprintf(stderr, "tovi-device: --air-tap: %s\n", error.c_str());
        return false;
    }
    return true;
}

/* ---- The sockets ---- */

/** What the socket handlers and the run loop share; one per process, never destroyed. */
struct Device {
    Device(sim::board::Board& board, int log_fd) : board(board), log(log_fd), bridge(board), commands(board) {}
    sim::board::Board& board;
    LogWriter log;
    sim::device::IntercomBridge bridge;
    sim::device::ControlCommands commands;
    SocketServer server;
    // Per-connection decoding state, touched only by the I/O thread.
    std::map<SocketServer::ConnId, sim::device::intercom_wire::Decoder> decoders;
    std::map<SocketServer::ConnId, sim::device::LineSplitter> splitters;
};

Device* g_device = nullptr;

/** intercom.sock: one host at a time, its messages to the intercom bridge on the simulation's thread. */
SocketServer::Handler intercom_handler() {
    SocketServer::Handler intercom;
    intercom.max_clients = 1;
    intercom.on_refused = [] { std::fprintf(stderr, "tovi-device: intercom: a second host was refused\n"); };
    intercom.on_connect = [](SocketServer::ConnId id) {
        g_device->decoders[id] = {};
        post([id] {
            g_device->bridge.connect(
                [id](const std::vector<uint8_t>& bytes) { g_device->server.send(id, bytes.data(), bytes.size()); });
        });
    };
    intercom.on_data = [](SocketServer::ConnId id, const uint8_t* data, size_t size) {
        auto it = g_device->decoders.find(id);
        if(it == g_device->decoders.end()) return;  // already refused
        std::vector<sim::device::intercom_wire::Message> messages;
        std::string error;
        bool ok = it->second.feed(data, size, &messages, &error);
        if(!messages.empty()) {
            post([messages = std::move(messages)] {
                for(const auto& m : messages) g_device->bridge.message(m);
            });
        }
        if(!ok) {
            std::fprintf(stderr, "tovi-device: intercom: %s; closing the connection\n", error.c_str());
            g_device->decoders.erase(it);
            g_device->server.close(id);
        }
    };
    intercom.on_close = [](SocketServer::ConnId id) {
        g_device->decoders.erase(id);
        post([] { g_device->bridge.disconnect(); });
    };
    return intercom;
}

/** control.sock: any number of clients, one command per line, run on the simulation's thread. */
SocketServer::Handler control_handler() {
    SocketServer::Handler control;
    control.on_connect = [](SocketServer::ConnId id) { g_device->splitters[id] = {}; };
    control.on_data = [](SocketServer::ConnId id, const uint8_t* data, size_t size) {
        auto reply_to = [id](const std::string& line) { g_device->server.send(id, line + "\n"); };
        g_device->splitters[id].feed(
            data, size,
            [id, reply_to](const std::string& line) {
                post([id, line, reply_to] { g_device->commands.run(id, line, reply_to); });
            },
            [reply_to] { post([reply_to] { reply_to("error line too long (256 characters at most)"); }); });
    };
    control.on_close = [](SocketServer::ConnId id) {
        g_device->splitters.erase(id);
        post([id] { g_device->commands.forget(id); });
    };
    return control;
}

/** Both sockets in the board directory, served from their own I/O thread; they go away on SIGINT/SIGTERM. */
bool serve(const Args& args) {
    const std::string intercom_path = args.board_dir + "/intercom.sock";
    const std::string control_path = args.board_dir + "/control.sock";
    std::snprintf(g_intercom_path, sizeof g_intercom_path, "%s", intercom_path.c_str());
    std::snprintf(g_control_path, sizeof g_control_path, "%s", control_path.c_str());
    std::string error;
    if(!g_device->server.listen(intercom_path, intercom_handler(), &error) ||
       !g_device->server.listen(control_path, control_handler(), &error)) {
        std::fprintf(stderr, "tovi-device: %s\n", error.c_str());
        return false;
    }
    signal(SIGINT, on_terminate);
    signal(SIGTERM, on_terminate);
    // Output to the sockets is handed to the I/O thread when the world loop gets the chip back, not
    // at each block the UART hands over in the middle of the firmware's work.
    g_device->server.set_batched(true);
    sim::on_idle([] { g_device->server.flush(); });
    g_device->server.start();
    return true;
}

/* ---- Running ---- */

void power_on_firmware(const Args& args) {
    if(kite_fw_main != nullptr) {
        sim::power_on(firmware_entry);
    } else {
        std::fprintf(stderr, "tovi-device: no firmware linked; the board runs without it\n");
        sim::power_on(device_no_firmware_main);
    }
    std::fprintf(stderr, "tovi-device: board at %s (intercom.sock, control.sock), %s time\n", args.board_dir.c_str(),
                 args.virtual_time ? "virtual" : "real");
}

/** Runs the chip until it halts (then exits with status 3); in virtual time with nothing left to happen
 * it waits for the outside world. */
[[noreturn]] void run_forever() {
    for(;;) {
        uint64_t seen;
        {
            std::lock_guard<std::mutex> lock(g_input_mutex);
            seen = g_inputs;
        }
        sim::RunResult result = sim::run_until(nullptr, sim::kForever);
        if(result == sim::RunResult::Halted) {
            g_device->board.flush_uarts();
            g_device->log.drain();
            std::fprintf(stderr, "tovi-device: the CPU halted (see the log); exiting\n");
            unlink(g_intercom_path);
            unlink(g_control_path);
            std::fflush(stderr);
            _exit(3);  // the I/O and log threads are still running: no static destructors
        }
        std::unique_lock<std::mutex> lock(g_input_mutex);
        g_input_cv.wait(lock, [seen] { return g_inputs != seen; });
    }
}

}  // namespace

int main(int argc, char** argv) {
    Args args;
    if(!parse_args(argc, argv, &args)) {
        usage(stderr);
        return 2;
    }
    if(!prepare_board_dir(args)) return 1;
    int log_fd = open_log(args);
    if(log_fd < 0) return 1;
    signal(SIGPIPE, SIG_IGN);
    // Characters at 11.25 Mbaud are 0.9 us apart: sleep as precisely as the host allows.
    prctl(PR_SET_TIMERSLACK, 1000UL, 0, 0, 0);

    sim::board::Board* board = start_chip(args);
    if(board == nullptr) return 2;
    if(!open_air_tap(args)) return 1;
    g_device = new Device(*board, log_fd);  // lives for the process, like the chip
    board->log_bytes([](const uint8_t* bytes, size_t size) { g_device->log.append(bytes, size); });
    if(!serve(args)) return 1;
    power_on_firmware(args);
    run_forever();
}
