/**
 * @file cli_shell_test_support.h
 * Test side of a shell's pipe: a firmware thread that types keystrokes into
 * Alice's side and collects what the shell prints, waiting for expected text
 * (never for a time).
 */
#pragma once

#include <functional>
#include <string>

#include "cli_shell.h"
#include "kite_kernel.h"
#include "pipe.h"

namespace cli_test {

class Terminal {
public:
    explicit Terminal(PipeSide* side) : side_(side) {}

    void type(const std::string& keys) { pipe_send(side_, keys.data(), keys.size()); }

    /** Reads until the output since the last take() contains `text`; false if the pipe broke first. */
    bool wait_for(const std::string& text) {
        while(output_.find(text) == std::string::npos) {
            char c;
            if(pipe_receive(side_, &c, 1) != 1) return false;
            output_.push_back(c);
        }
        return true;
    }

    /** Waits for `text` and returns everything up to and including it, dropping it from the buffer. */
    std::string take(const std::string& text) {
        if(!wait_for(text)) return "<pipe broke before: " + text + "> " + output_;
        size_t end = output_.find(text) + text.size();
        std::string head = output_.substr(0, end);
        output_.erase(0, end);
        return head;
    }

    /** Types one command line and returns what it printed, without the echo and the next `prompt`. */
    std::string run(const std::string& line, const std::string& prompt) {
        type(line + "\r");
        take(line + "\r\n");
        std::string shown = take(prompt);
        return shown.substr(0, shown.size() - prompt.size());
    }

    /** Reads until the shell freed its side; returns the rest of the output. */
    std::string until_broken() {
        char c;
        while(pipe_receive(side_, &c, 1) == 1) output_.push_back(c);
        std::string rest = output_;
        output_.clear();
        return rest;
    }

    PipeSide* side() { return side_; }

private:
    PipeSide* side_;
    std::string output_;
};

inline void no_motd(void*) {}

/**
 * On a firmware thread: a shell over `registry` on a new pipe, waited for at its first `prompt`,
 * then `body` typing into it, then `exit`; everything is freed after, the registry too.
 */
inline void run_shell(CliRegistry* registry, const std::function<void(Terminal&)>& body,
                      const std::string& prompt = "\r\n>: ") {
    PipeSideBundle pipe = pipe_alloc(1024, 1);
    CliShell* shell = cli_shell_alloc(no_motd, nullptr, pipe.bobs_side, registry, nullptr);
    cli_shell_free_pipe_on_exit(shell);
    cli_shell_start(shell);
    Terminal terminal(pipe.alices_side);
    terminal.take(prompt);
    body(terminal);
    terminal.type("exit\r");
    terminal.until_broken();
    cli_shell_join(shell);
    cli_shell_free(shell);
    pipe_free(pipe.alices_side);
    cli_registry_free(registry);
}

/** Types `line` and returns what it printed, without its echo and the next `prompt`. */
inline std::string run_line(Terminal& terminal, const std::string& line, const std::string& prompt = "\r\n>: ") {
    terminal.type(line + "\r");
    terminal.take(line + "\r\n");
    std::string shown = terminal.take(prompt);
    return shown.substr(0, shown.size() - prompt.size());
}

}  // namespace cli_test
