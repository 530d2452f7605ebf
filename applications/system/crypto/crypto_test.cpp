// The `crypto` command through a shell on a pipe, as the remote shell runs
// it, on the HAL with the NWP model: outputs, refusals of bad arguments,
// generated keys and certificate requests (checked by openssl).
#include "crypto.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "cli_shell.h"
#include "cli_shell_test_support.h"
#include "kite_hal_crypto_storage.h"
#include "kite_hal_crypto_test_support.h"
#include "kite_record.h"
#include "nwp_crypto.h"

using cli_test::Terminal;

namespace {

// Each test hands a lambda to with_crypto, which publishes a "wifi" record, registers the command
// in a new registry and runs a shell on it. The lambda types lines through run and compares the
// text that comes back, byte for byte where the whole answer is fixed and by substring elsewhere.
// The order of lines inside a lambda matters, because the keys stored by one command are what
// later list, read and gen lines find.
int g_wifi_stand_in;

// The record points at a plain int, which is enough for code that opens and closes "wifi" but not
// for code that would use it as a service. The record and the command are both in place before the
// shell takes its first line.
void with_crypto(std::function<void(Terminal&)> body) {
    kite_hal_crypto_test::run([body] {
        kite_record_create("wifi", &g_wifi_stand_in);
        CliRegistry* registry = cli_registry_alloc();
        cli_registry_add_command_ex(registry, "crypto", CliCommandFlagDefault, crypto_command, nullptr, 4096);
        cli_test::run_shell(registry, body);
    });
}

std::string run(Terminal& terminal, const std::string& line) { return cli_test::run_line(terminal, line); }

TEST(CryptoCommandTest, ListWriteReadAndTheirRefusals) {
    with_crypto([](Terminal& t) {
        EXPECT_EQ(run(t, "crypto list 0"), "\t<part>\t<type>\t<id>\r\nRET: 0\r\n");
        // The size argument says 4 but 0a0b holds two bytes, so the data argument is refused.
        // Nothing is stored, which is why the next line can still write 0:2:5 with size 2.
        EXPECT_EQ(run(t, "crypto write 0 2 5 0 4 0a0b"),
                  "crypto write: illegal option -- 0a0b\r\nusage: crypto write <partition> <type> <id: in HEX> "
                  "<flags: in HEX> <size> <data: in byte>\r\nRET: 1\r\n");
        EXPECT_EQ(run(t, "crypto write 0 2 5 0 2 0a0b"), "Key 0:2:5 write SUCCESS\r\nRET: 0\r\n");
        // The slot is taken even though the data is identical: partition, type and id decide what
        // a duplicate is, not the content.
        EXPECT_EQ(run(t, "crypto write 0 2 5 0 2 0a0b"), "Key 0:2:5 write ERROR: Duplicate key\r\nRET: 1\r\n");
        std::string read = run(t, "crypto read 0 2 5");
        EXPECT_NE(read.find("key_size: 2\r\n"), std::string::npos) << read;
        EXPECT_NE(read.find("key_type_name: KiteHalCryptoKeyTypeAes256\r\n"), std::string::npos);
        EXPECT_NE(read.find("key_data:\r\n00000000: 0a 0b \r\n"), std::string::npos) << read;
        EXPECT_NE(read.find("Key 0:2:5 read SUCCESS\r\nRET: 0\r\n"), std::string::npos);
        EXPECT_EQ(run(t, "crypto list 0"), "\t<part>\t<type>\t<id>\r\nkey:\t0\t2\t0x00000005\r\nRET: 0\r\n");
        // The partition belongs to a key's identity: type 2, id 5 exists in partition 0 only.
        EXPECT_EQ(run(t, "crypto read 1 2 5"), "Key 1:2:5 read ERROR: Key not found\r\nRET: 1\r\n");

        struct Refusal {
            const char* line;
            const char* output_start;
        } refusals[] = {
            {"crypto wipe 65536", "crypto wipe: illegal option"},  // a 32-bit number, not 0 in 16 bits
            {"crypto wipe 1x", "crypto wipe: illegal option"},
            {"crypto list 2", "crypto list: illegal option"},
            {"crypto read 0 2 zz", "crypto read: illegal option"},
            {"crypto write 0 2 6 0 0 ", "crypto write: illegal option"},
            {"crypto write 0 2 6 0 997 00",
             "crypto write: illegal option -- 00\r\nusage: crypto write <size> of range"},
            {"crypto write 0 2 6 0 1 0g", "crypto write: illegal option"},
            {"crypto gen 0 11 1 0", "Error: Unsupported key type: 11\r\nRET: 1"},
            {"crypto frobnicate", "Usage:\r\ncrypto <cmd> <args>\r\n"},
        };
        for(const auto& r : refusals) {
            std::string out = run(t, r.line);
            // rfind with position 0 can only match at the start, so a result of 0 means that the
            // output begins with the expected text.
            EXPECT_EQ(out.rfind(r.output_start, 0), 0u) << r.line << ": " << out;
            // The unknown sub-command is let off here because its expected answer is the usage
            // text.
            EXPECT_TRUE(out.find("RET: 1") != std::string::npos || std::string(r.line) == "crypto frobnicate")
                << r.line;
        }
        // Key 0:2:5 is still stored at this point, so the header-only list that follows shows that
        // the wipe removed it.
        EXPECT_EQ(run(t, "crypto wipe 0"), "Wipe NWP flash partition_main\r\nRET: 0\r\n");
        EXPECT_EQ(run(t, "crypto list 0"), "\t<part>\t<type>\t<id>\r\nRET: 0\r\n");
    });
}

// One gen of type 7 fills two slots with the same id: the public key under type 9 and the private
// key under type 7. Both must be free for it to succeed.
TEST(CryptoCommandTest, GenStoresAPlainPublicAndAWrappedPrivateKey) {
    with_crypto([](Terminal& t) {
        EXPECT_EQ(run(t, "crypto gen 0 7 1 1"),
                  "Generated public key successfully\r\nGenerated private key successfully\r\n"
                  "Key 0:7:1 write SUCCESS\r\nRET: 0\r\n");
        EXPECT_EQ(run(t, "crypto list 0"),
                  "\t<part>\t<type>\t<id>\r\nkey:\t0\t9\t0x00000001\r\nkey:\t0\t7\t0x00000001\r\nRET: 0\r\n");
        std::string pub = run(t, "crypto read 0 9 1");
        EXPECT_NE(pub.find("key_size: 57\r\n"), std::string::npos);
        std::string priv = run(t, "crypto read 0 7 1");
        EXPECT_NE(priv.find("key_size: 32\r\nkey_type: 7\r\n"), std::string::npos) << priv;
        EXPECT_NE(priv.find("key_flags: 0x00000001\r\n"), std::string::npos);
        // A second gen over the same slots writes nothing.
        EXPECT_EQ(run(t, "crypto gen 0 7 1 1"), "Key 0:7:1 write ERROR: Duplicate key\r\nRET: 1\r\n");
        // Comparing lengths is enough to notice a row added or dropped by the refused gen; the two
        // rows expected are the ones listed before it.
        EXPECT_EQ(run(t, "crypto list 0").size(), std::string("\t<part>\t<type>\t<id>\r\nkey:\t0\t9\t0x00000001\r\n"
                                                              "key:\t0\t7\t0x00000001\r\nRET: 0\r\n")
                                                      .size());
    });
}

TEST(CryptoCommandTest, GenCsrMakesARequestThatOpensslVerifies) {
    // Static storage lets the lambda, which captures nothing, fill the string and lets the test
    // read it after the shell has ended.
    static std::string der_hex;
    with_crypto([](Terminal& t) {
        // Everything after the id is taken as one subject, with its spaces, colons and "#"; the CN
        // check at the end relies on that.
        EXPECT_EQ(run(t, "crypto gen_csr 0 3 1 CN=Matter Light #1 Mvid:1049 Mpid:8005"),
                  "Generated public key successfully\r\nGenerated CSR successfully\r\n"
                  "Generated private key successfully\r\nKey 0:8:3 write SUCCESS\r\nRET: 0\r\n");
        // The request is stored under type 11 and its private key under type 8, both with id 3.
        std::string out = run(t, "crypto read 0 11 3");
        size_t start = out.find("key_data:\r\n");
        ASSERT_NE(start, std::string::npos);
        // Collect the dump's bytes: "%08lx: " then "%02x " per byte.
        std::string hex;
        // 11 is the length of "key_data:" plus the line break, so the scan starts on the first
        // dump row.
        size_t line = start + 11;
        // The closing "Key ... read" line ends the dump; without this stop its text would be cut
        // up as if it were bytes.
        while(line < out.size() && out.compare(line, 4, "Key ") != 0) {
            size_t end = out.find("\r\n", line);
            if(end == std::string::npos) break;
            // The offset, colon and space take ten characters, so a line that is no longer than
            // that carries no bytes.
            if(end - line > 10) {
                // For the row "00000000: 0a 0b ", 16 characters long, i takes 10 and 13 and picks
                // "0a" and "0b"; at 16 the bound stops it.
                for(size_t i = line + 10; i + 2 <= end; i += 3) hex += out.substr(i, 2);
            }
            line = end + 2;
        }
        der_hex = hex;
        std::string priv = run(t, "crypto read 0 8 3");
        EXPECT_NE(priv.find("key_flags: 0x00000001\r\n"), std::string::npos) << "the private key is wrapped";
    });
    auto der = kite_hal_crypto_test::unhex(der_hex);
    // Stops on an empty or badly cut dump, so that openssl is not blamed for a failure in the
    // parsing above.
    ASSERT_GT(der.size(), 100u);
    std::string out = kite_hal_crypto_test::openssl_req_verify(std::string(der.begin(), der.end()), false);
    // openssl checks the request's signature with the public key inside the request, so this also
    // shows that the two generated halves belong together.
    EXPECT_NE(out.find("verify OK"), std::string::npos) << out;
    EXPECT_NE(out.find("CN = Matter Light #1 Mvid:1049 Mpid:8005"), std::string::npos) << out;
}

}  // namespace
