/**
 * Intercom throughput in real time over the virtual device's socket: starts
 * tovi-device-echo (tovi-device with the echo firmware, bench/intercom_echo_firmware.cpp)
 * on a board directory of its own and drives its intercom.sock with the host-link
 * library, as a host does. Measures, each over a window of wall-clock time:
 * frames per second device to host, host to device and both at once against the
 * line rate (11,250,000 baud, 10 bits a byte), the round trip of one frame, and
 * the CPU the device process used (from /proc/<pid>/stat) and this host used.
 *
 *   intercom_realtime [--seconds N] [--round-trips N] [--device PATH]
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "hostlink/clock.h"
#include "hostlink/link.h"
#include "hostlink/poll_loop.h"
#include "hostlink/socket_transport.h"

namespace {

using hostlink::Duration;
using hostlink::Time;
using namespace std::chrono_literals;

// Runs the echo firmware as a child process, connects to its socket and measures frame rates, CPU
// use and round-trip time against the wall clock. Device must be ready before Bench connects, and
// Bench must be in sync before a measurement starts. From then on every wait goes through
// Bench::run, which turns the poll loop and also keeps the host's send queue full. The link
// callbacks leave their results in members that the wait conditions look at. Commands go out on
// the control channel, and the device's own counters come back there as reports.
constexpr uint8_t kData = 14;
constexpr uint8_t kControl = 15;
constexpr double kLineFramesPerSecond = 11250000.0 / 10.0 / 1024.0;
constexpr size_t kHostQueue = 8;  // frames kept queued while the host sends flat out

struct Options {
    double seconds = 20;
    int round_trips = 1000;
    std::string device = TOVI_DEVICE_ECHO_PATH;
};

/* The device process, on a board directory of its own; stopped and cleaned up on destruction. */
class Device {
public:
    // Forks the program with its standard error on a pipe and blocks until a line containing
    // "board at" arrives. End of file before that line means the child ended or failed to start,
    // and throws.
    explicit Device(const std::string& program) {
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable array
        // and not a string literal.
        char pattern[] = "/tmp/tovi-bench.XXXXXX";
        if(mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
        dir_ = pattern;
        int err[2];
        if(pipe(err) != 0) throw std::runtime_error("pipe failed");
        pid_ = fork();
        if(pid_ == 0) {
            dup2(err[1], STDERR_FILENO);
            close(err[0]);
            close(err[1]);
            const std::string log = dir_ + "/device.log";
            execl(program.c_str(), program.c_str(), "--board-dir", dir_.c_str(), "--log", log.c_str(), nullptr);
            // Reached only if execl fails. The message travels through the pipe to the parent,
            // which prints it and then sees end of file. _exit skips the exit handlers and stdio
            // buffers inherited from the parent.
            std::fprintf(stderr, "cannot run %s: %s\n", program.c_str(), std::strerror(errno));
            _exit(127);
        }
        // While the parent held this write end open, fgets could never see end of file, and a
        // child that died early would leave the loop below waiting forever.
        close(err[1]);
        // Ready once it says where its board is; everything it says goes on to our standard error.
        FILE* lines = fdopen(err[0], "r");
        char line[512];
        bool ready = false;
        while(!ready && std::fgets(line, sizeof line, lines) != nullptr) {
            std::fputs(line, stderr);
            ready = std::strstr(line, "board at") != nullptr;
        }
        if(!ready) throw std::runtime_error("the device did not come up");
        std::fflush(stderr);
        // It may say more later: keep its pipe from filling up.
        std::thread([lines] {
            char more[512];
            while(std::fgets(more, sizeof more, lines) != nullptr) std::fputs(more, stderr);
        }).detach();
    }
    // The process is waited for before its directory is removed, so it can no longer be writing
    // there. The error_code overload keeps a failed removal from throwing out of the destructor.
    ~Device() {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::string socket() const { return dir_ + "/intercom.sock"; }
    pid_t pid() const { return pid_; }

private:
    std::string dir_;
    pid_t pid_ = -1;
};

/* CPU seconds a process has used: utime and stime of /proc/<pid>/stat. */
double process_cpu_seconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = stat.rfind(')');  // the command name may hold blanks
    if(close == std::string::npos) throw std::runtime_error("cannot read /proc/<pid>/stat");
    // Skips the parenthesis and the blank after it, so the first word read is field 3, the process
    // state. The loop counter therefore matches the field numbers of /proc, where 14 is utime and
    // 15 is stime.
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for(int i = 3; i <= 15 && fields >> field; i++) {
        if(i == 14) utime = std::stoull(field);
        if(i == 15) stime = std::stoull(field);
    }
    // The fields count clock ticks: at 100 ticks a second, 200 + 50 ticks are 2.5 seconds, and
    // nothing finer than 10 ms can be seen.
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// User plus system time of this whole process, all its threads included.
double self_cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
    return s(u.ru_utime) + s(u.ru_stime);
}

// Running totals since the device started, so a rate needs the difference between two reports.
struct Counts {
    uint64_t received = 0;  // by the device on channel 14
    uint64_t sent = 0;      // by the device on channel 14
};

// The host side of the benchmark. It keeps references to the device and the options, so both must
// outlive it.
class Bench {
public:
    // Connects, registers both callbacks and only then asks for synchronisation, so no frame
    // arrives without a receiver. Throws if the link is not in sync within 10 seconds.
    Bench(const Device& device, const Options& options)
        : device_(device), options_(options), transport_(hostlink::SocketTransport::connect(device.socket())),
          link_(*transport_, clock_, link_config()), loop_(clock_) {
        loop_.add_link(*transport_, link_);
        link_.set_rx_callback(kData, [this](const hostlink::Frame& f) {
            data_frames_++;
            // Round trips put their number in the first four bytes. The device's flood frames are
            // all zeros there, so they leave 0.
            if(f.data.size() >= 4) std::memcpy(&last_sequence_, f.data.data(), 4);
        });
        link_.set_rx_callback(kControl, [this](const hostlink::Frame& f) {
            // A report is the letter R, then the received count at offset 1 and the sent count at
            // offset 9, 17 bytes in all. The counts are not aligned, hence memcpy.
            if(f.data.size() == 17 && f.data[0] == 'R') {
                Counts c;
                std::memcpy(&c.received, f.data.data() + 1, 8);
                std::memcpy(&c.sent, f.data.data() + 9, 8);
                report_ = c;
            }
        });
        link_.request_sync();
        if(!run([this] { return link_.in_sync(); }, 10s)) throw std::runtime_error("no sync with the device");
    }

    void run_all() {
        std::printf("line rate at 11,250,000 baud, 10 bits a byte: %.1f frames/s each way\n", kLineFramesPerSecond);
        std::printf("windows of %.0f s; CPU in %% of one host core\n", options_.seconds);
        window("device to host", true, false);
        window("host to device", false, true);
        window("both at once", true, true);
        round_trip();
    }

private:
    static hostlink::LinkConfig link_config() {
        hostlink::LinkConfig config;
        config.rx_window = 16 * hostlink::kFrameSize;
        return config;
    }

    // Turns the loop until done() holds or the timeout passes; callers read false as a timeout.
    // The condition is also where work happens on each check: a closed link is turned into an
    // exception, and while sending_ is set the queue is topped up to kHostQueue frames. Host
    // traffic therefore flows only while some caller is inside run().
    bool run(const std::function<bool()>& done, Duration timeout) {
        return loop_.run_until(
            [&] {
                if(link_.state() == hostlink::LinkState::Closed) {
                    throw std::runtime_error("the device closed the link: " + transport_->close_reason());
                }
                if(sending_) {
                    while(link_.tx_pending() < kHostQueue) link_.send(kData, payload_);
                }
                return done();
            },
            clock_.now() + timeout);
    }

    void control(char command) {
        const uint8_t byte = static_cast<uint8_t>(command);
        link_.send(kControl, std::span<const uint8_t>(&byte, 1));
    }

    Counts counts() {
        // Drops the previous report, which would otherwise satisfy the wait at once with old
        // counts.
        report_.reset();
        control('R');
        if(!run([this] { return report_.has_value(); }, 5s)) throw std::runtime_error("the device did not report");
        return *report_;
    }

    void settle() {
        // The condition is never true, so this always lasts the full 300 ms while traffic keeps
        // moving.
        run([] { return false; }, 300ms);
    }

    // Measures one traffic pattern: start the senders, let them settle, take all counters, run for
    // the chosen time, take them again, then stop and drain. Both directions are counted where
    // frames arrive, by data_frames_ here and by the device's received count there.
    void window(const char* name, bool device_sends, bool host_sends) {
        if(device_sends) control('F');
        sending_ = host_sends;
        settle();  // the steady state
        const Counts before = counts();
        const uint64_t frames_before = data_frames_;
        const double device_cpu = process_cpu_seconds(device_.pid());
        const double host_cpu = self_cpu_seconds();
        const Time start = clock_.now();
        run([] { return false; }, std::chrono::microseconds(static_cast<int64_t>(options_.seconds * 1e6)));
        // Traffic continues while this report is fetched, so the elapsed time is read afterwards
        // instead of assuming the nominal window. A 20 s window with a 0.05 s report is divided by
        // 20.05.
        const Counts after = counts();
        const double seconds = static_cast<double>((clock_.now() - start).count()) * 1e-6;
        const double device_cpu_used = process_cpu_seconds(device_.pid()) - device_cpu;
        const double host_cpu_used = self_cpu_seconds() - host_cpu;
        // Taken before the senders stop, so frames that arrive during the final settling are left
        // out.
        const uint64_t frames_after = data_frames_;
        sending_ = false;
        if(device_sends) control('S');
        settle();  // what is still on its way
        const double to_host = static_cast<double>(frames_after - frames_before) / seconds;
        const double to_device = static_cast<double>(after.received - before.received) / seconds;
        std::printf("%-15s device->host %7.1f f/s (%5.1f%%)  host->device %7.1f f/s (%5.1f%%)  device CPU %5.1f%%  "
                    "host CPU %5.1f%%\n",
                    name, to_host, 100.0 * to_host / kLineFramesPerSecond, to_device,
                    100.0 * to_device / kLineFramesPerSecond, 100.0 * device_cpu_used / seconds,
                    100.0 * host_cpu_used / seconds);
        std::fflush(stdout);
    }

    // Sends one numbered frame at a time and waits for its echo, which suits the firmware's single
    // echo buffer. It runs after the windows, when neither side is flooding.
    void round_trip() {
        control('E');
        settle();
        std::vector<double> ms;
        std::vector<uint8_t> frame = payload_;
        // Numbering starts at 1 because last_sequence_ is 0 initially and after flood frames; a
        // frame numbered 0 would seem to be answered at once.
        for(uint32_t i = 1; i <= static_cast<uint32_t>(options_.round_trips); i++) {
            std::memcpy(frame.data(), &i, 4);  // a frame still on its way from before is not this echo
            const Time sent = clock_.now();
            link_.send(kData, frame);
            if(!run([&] { return last_sequence_ == i; }, 5s)) throw std::runtime_error("an echo did not come back");
            ms.push_back(static_cast<double>((clock_.now() - sent).count()) * 1e-3);
        }
        control('N');
        std::sort(ms.begin(), ms.end());
        // Picks from the sorted times by truncated index: with 1000 samples the median is index
        // 500 and the 99th percentile index 990. The clamp keeps the index inside the list.
        auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<size_t>(q * ms.size()))]; };
        // The quoted line time is two passes of 1024 bytes at 10 bits each, about 0.91 ms each
        // way.
        std::printf("round trip of one 1024-byte frame (%zu): min %.2f ms, median %.2f ms, 99th percentile %.2f ms "
                    "(line time alone 1.82 ms)\n",
                    ms.size(), ms.front(), at(0.5), at(0.99));
    }

    const Device& device_;
    const Options& options_;
    // Members are built in declaration order, and link_ and loop_ use the clock and the transport,
    // so those two must stay above them.
    hostlink::SteadyClock clock_;
    std::unique_ptr<hostlink::SocketTransport> transport_;
    hostlink::Link link_;
    hostlink::PollLoop loop_;
    std::vector<uint8_t> payload_ = std::vector<uint8_t>(hostlink::kFrameMaxData, 0x5A);
    bool sending_ = false;
    uint64_t data_frames_ = 0;
    uint32_t last_sequence_ = 0;
    std::optional<Counts> report_;
};

Options parse(int argc, char** argv) {
    Options o;
    for(int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        // Advances i past the value it returns, so the main loop does not take the value for
        // another option.
        auto value = [&]() -> std::string {
            if(i + 1 >= argc) throw std::invalid_argument(a + " needs a value");
            return argv[++i];
        };
        if(a == "--seconds") {
            o.seconds = std::stod(value());
        } else if(a == "--round-trips") {
            o.round_trips = std::stoi(value());
        } else if(a == "--device") {
            o.device = value();
        } else if(a == "--help" || a == "-h") {
            std::printf("usage: intercom_realtime [--seconds N] [--round-trips N] [--device PATH]\n");
            std::exit(0);
        } else {
            throw std::invalid_argument("unknown option '" + a + "'");
        }
    }
    // At least one round trip also guarantees that round_trip() has a sample to print.
    if(o.seconds <= 0 || o.round_trips < 1) throw std::invalid_argument("--seconds and --round-trips must be positive");
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    // Writing to a socket the device has closed then fails with an error instead of killing this
    // process.
    signal(SIGPIPE, SIG_IGN);
    try {
        const Options options = parse(argc, argv);
        // Declared before bench so that it is destroyed after it. If a measurement throws,
        // unwinding stops the device and removes its directory before the message is printed.
        Device device(options.device);
        Bench bench(device, options);
        bench.run_all();
        return 0;
    } catch(const std::exception& e) {
        std::fprintf(stderr, "intercom_realtime: %s\n", e.what());
        return 1;
    }
}
