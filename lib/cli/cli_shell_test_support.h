/**
 * @file cli_shell_test_support.h
 * Test side of a shell's pipe: a firmware thread that types keystrokes into
 * Alice's side and collects what the shell prints, waiting for expected text
 * (never for a time).
 */
#pragma once

#include <string>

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

}  // namespace cli_test
