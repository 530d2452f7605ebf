// The crypto_test shell on a terminal, on the HAL with the NWP model: every
// test of every sub-command is green, and the PEM request passes openssl.
#include "crypto_test.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "cli_shell.h"
#include "cli_shell_test_support.h"
#include "kite_hal_crypto_test_support.h"
#include "kite_record.h"

using cli_test::Terminal;

namespace {

// Types real command lines at a simulated terminal and judges the crypto_test shell purely by the
// text it prints. with_crypto_test sets up the HAL support, registers the command, opens the
// nested shell and passes the Terminal to the test body, then leaves with exit. Inside a body, run
// sends one line and returns its output up to the nested prompt. count then tallies the ANSI
// colour codes in it, green for a passed check and red for a failed one.
const std::string kTestPrompt = "\r\ncrypto_test>: ";
int g_wifi_stand_in;

// The main shell with the command, the command's own shell opened in it.
void with_crypto_test(std::function<void(Terminal&)> body) {
    kite_hal_crypto_test::run([body] {
        kite_record_create("wifi", &g_wifi_stand_in);
        CliRegistry* registry = cli_registry_alloc();
        cli_registry_add_command_ex(registry, "crypto_test", CliCommandFlagDefault, crypto_test_command, nullptr, 4096);
        cli_test::run_shell(registry, [body](Terminal& terminal) {
            terminal.type("crypto_test\r");
            std::string welcome = terminal.take(kTestPrompt);
            EXPECT_NE(welcome.find("| Welcome to crypto test shell! |\r\n"), std::string::npos) << welcome;
            body(terminal);
            terminal.type("exit\r");
            // Waiting for the outer prompt proves that the nested shell has closed. This text
            // cannot match inside the nested prompt, where the name stands between the line break
            // and the angle bracket.
            terminal.take("\r\n>: ");
        });
    });
}

std::string run(Terminal& terminal, const std::string& line) { return cli_test::run_line(terminal, line, kTestPrompt); }

size_t count(const std::string& text, const std::string& needle) {
    size_t n = 0;
    // The search resumes one character after each match, so overlapping matches count: "aa" is
    // found twice in "aaa". The colour codes cannot overlap themselves, so for them this is the
    // plain number of occurrences.
    for(size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) n++;
    return n;
}

TEST(CryptoTestShell, EveryTestIsGreen) {
    with_crypto_test([](Terminal& t) {
        struct Case {
            const char* command;
            size_t results;  // one result line per test
            const char* done;
        } cases[] = {
            {"aes", 18, "Crypto AES Encryption done\r\n"},
            {"ecdsa", 13, "Crypto ECDSA done\r\n"},
            {"hmac", 8, "Crypto HMAC done\r\n"},
            {"sha", 5, "Crypto SHA done\r\n"},
            {"mbedtls_edsa", 11, "Crypto MbedTLS ECDSA done\r\n"},
        };
        for(const auto& c : cases) {
            std::string out = run(t, c.command);
            // The exact number of green codes matters as well as the absence of red: a check that
            // stopped running would print neither colour. Adding or removing a check in a
            // sub-command means changing its number in the table.
            EXPECT_EQ(count(out, "\033[32m"), c.results) << c.command << ":\n" << out;
            EXPECT_EQ(count(out, "\033[31m"), 0u) << c.command << ":\n" << out;
            EXPECT_NE(out.find(c.done), std::string::npos) << c.command;
        }
        std::string aes = run(t, "aes");
        EXPECT_NE(aes.find("msg ecrypt =\t"), std::string::npos);
        EXPECT_NE(aes.find("\033[32mKiteHalCryptoAesModeCBC, Wrap key mode success\r\n\033[0m"), std::string::npos);
    });
}

TEST(CryptoTestShell, CsrInPemPassesOpenssl) {
    // Static, so the lambda can fill it without a capture and the text is still there once the
    // shell has closed.
    static std::string pem;
    with_crypto_test([](Terminal& t) {
        std::string out = run(t, "csr");
        EXPECT_EQ(count(out, "\033[31m"), 0u) << out;
        size_t begin = out.find("-----BEGIN CERTIFICATE REQUEST-----");
        size_t end = out.find("-----END CERTIFICATE REQUEST-----");
        // A failed ASSERT returns from the lambda only. The shell is still left with exit, pem
        // stays empty, and the openssl checks below run on that empty text.
        ASSERT_NE(begin, std::string::npos) << out;
        ASSERT_NE(end, std::string::npos);
        // The substring stops just before the footer, so the footer is put back with a plain
        // newline.
        pem = out.substr(begin, end - begin) + "-----END CERTIFICATE REQUEST-----\n";
        EXPECT_NE(out.find("CSR in DER format, size: "), std::string::npos);
    });
    std::string out = kite_hal_crypto_test::openssl_req_verify(pem, true);
    EXPECT_NE(out.find("verify OK"), std::string::npos) << out;
    EXPECT_NE(out.find("CN = Matter Light #1 Mvid:1049 Mpid:8005"), std::string::npos) << out;
}

}  // namespace
