// The command registry, the argument parsers and the command helpers.
#include "cli_registry.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "args.h"
#include "cli_command.h"
#include "kite_test_support.h"
#include "kite_thread.h"
#include "pipe.h"

namespace {

// These do nothing; the tests only compare their addresses to see which registration is stored.
void command_a(PipeSide*, KiteString*, void*) {}
void command_b(PipeSide*, KiteString*, void*) {}

// Wraps a C string in a temporary KiteString for the lookup and frees it afterwards, so the tests
// can pass literals.
bool lookup(CliRegistry* registry, const char* name, CliRegistryCommand* result) {
    KiteString* key = kite_string_alloc_set_str(name);
    bool found = cli_registry_get_command(registry, key, result);
    kite_string_free(key);
    return found;
}

TEST(CliRegistry, StoresReplacesDeletesAndMatchesExactly) {
    kite_test::run_thread([] {
        CliRegistry* registry = cli_registry_alloc();
        int context = 0;
        cli_registry_add_command(registry, "help", CliCommandFlagDefault, command_a, nullptr);
        // All four fields differ from the first registration of "help", so a value left over from
        // it would show in the checks below.
        cli_registry_add_command_ex(registry, "help", CliCommandFlagParallelSafe, command_b, &context, 2048);
        cli_registry_add_command(registry, "top", CliCommandFlagDefault, command_a, nullptr);

        CliRegistryCommand found = {};
        ASSERT_TRUE(lookup(registry, "help", &found));
        EXPECT_EQ(found.execute_callback, command_b);
        EXPECT_EQ(found.context, &context);
        EXPECT_EQ(found.flags, CliCommandFlagParallelSafe);
        EXPECT_EQ(found.stack_depth, 2048u);
        ASSERT_TRUE(lookup(registry, "top", &found));
        // `found` still held 2048 from the lookup of "help", so this also shows that the
        // descriptor was overwritten.
        EXPECT_EQ(found.stack_depth, size_t{CLI_REGISTRY_DEFAULT_STACK_SIZE});

        CliRegistryCommand untouched = {};
        // A marker value: it must survive both failed lookups, one differing only in case and one
        // being a mere prefix.
        untouched.stack_depth = 77;
        EXPECT_FALSE(lookup(registry, "Help", &untouched));
        EXPECT_FALSE(lookup(registry, "hel", &untouched));
        EXPECT_EQ(untouched.stack_depth, 77u);

        cli_registry_lock(registry);
        CliRegistryCommands* commands = cli_registry_get_commands(registry);
        std::vector<std::string> names;
        for(size_t i = 0; i < cli_registry_commands_count(commands); i++) {
            names.push_back(kite_string_get_cstr(cli_registry_commands_name_at(commands, i)));
            // Recursive: a walker may call other registry operations.
            EXPECT_TRUE(lookup(registry, names.back().c_str(), &found));
        }
        cli_registry_unlock(registry);
        // Three registrations leave two entries, because the second "help" replaced the first.
        EXPECT_EQ(names.size(), 2u);

        cli_registry_delete_command(registry, "help");
        // Deleting a name that is not there must change nothing.
        cli_registry_delete_command(registry, "absent");
        EXPECT_FALSE(lookup(registry, "help", &found));
        // "top" was the last entry and moved into the slot of "help", so finding it shows that its
        // hash moved along.
        EXPECT_TRUE(lookup(registry, "top", &found));
        cli_registry_free(registry);
    });
}

// The halt comes from the check on the name, before anything is stored; the registry is therefore
// not freed here. The next two tests work the same way.
TEST(CliRegistry, RefusesNameWithBlank) {
    kite_test::expect_halt(
        [] {
            CliRegistry* registry = cli_registry_alloc();
            cli_registry_add_command(registry, "my cmd", CliCommandFlagDefault, command_a, nullptr);
        },
        "kite_check failed");
}

TEST(CliRegistry, RefusesShellThreadWithoutStdio) {
    kite_test::expect_halt(
        [] {
            CliRegistry* registry = cli_registry_alloc();
            cli_registry_add_command(registry, "x",
                                     (CliCommandFlag)(CliCommandFlagUseShellThread | CliCommandFlagDontAttachStdio),
                                     command_a, nullptr);
        },
        "kite_check failed");
}

TEST(CliRegistry, RefusesNullCallback) {
    kite_test::expect_halt(
        [] {
            CliRegistry* registry = cli_registry_alloc();
            // The context may be null, as in the other tests, but the callback may not.
            cli_registry_add_command(registry, "x", CliCommandFlagDefault, nullptr, nullptr);
        },
        "kite_check failed");
}

// One row: the input, the expected return value, and what `word` and `args` hold afterwards.
struct WordCase {
    const char* args;
    bool ok;
    const char* word;
    const char* rest;
};

TEST(CliArgs, ReadStringAndTrim) {
    // The second row shows that trimming strips several blanks in front and the blank, CR and LF
    // at the end. In the last row the leading blank makes the first word empty, so the call fails
    // and even that blank stays.
    static const WordCase cases[] = {
        {"one two", true, "one", "two"}, {"one   two \r\n", true, "one", "two"},
        {"single", true, "single", ""},  {"", false, "", ""},
        {" lead", false, "", " lead"},
    };
    // The lambda needs no capture because the table is static; this holds for the number table
    // below too.
    kite_test::run_thread([] {
        for(const WordCase& c : cases) {
            KiteString* args = kite_string_alloc_set_str(c.args);
            KiteString* word = kite_string_alloc();
            // The input is appended to each message, so a failure tells which row it came from.
            EXPECT_EQ(args_read_string_and_trim(args, word), c.ok) << c.args;
            EXPECT_STREQ(kite_string_get_cstr(word), c.word) << c.args;
            EXPECT_STREQ(kite_string_get_cstr(args), c.rest) << c.args;
            kite_string_free(word);
            kite_string_free(args);
        }
    });
}

// As WordCase, but with a number; for a failing row `value` is the 0 the test put in beforehand.
struct IntCase {
    const char* args;
    bool ok;
    int value;
    const char* rest;
};

TEST(CliArgs, ReadIntAndTrim) {
    // "12ab next" gives 12 and still loses the whole word, not just its digits. The last number is
    // beyond a 32-bit int, whose maximum is 2147483647, so it is refused and the text is kept.
    static const IntCase cases[] = {
        {"-12 rest", true, -12, "rest"},
        {"42", true, 42, ""},
        {"12ab next", true, 12, "next"},
        {" 5", false, 0, " 5"},
        {"abc", false, 0, "abc"},
        {"", false, 0, ""},
        {"99999999999", false, 0, "99999999999"},
    };
    kite_test::run_thread([] {
        for(const IntCase& c : cases) {
            KiteString* args = kite_string_alloc_set_str(c.args);
            int value = 0;
            EXPECT_EQ(args_read_int_and_trim(args, &value), c.ok) << c.args;
            EXPECT_EQ(value, c.value) << c.args;
            EXPECT_STREQ(kite_string_get_cstr(args), c.rest) << c.args;
            kite_string_free(args);
        }
    });
}

TEST(CliArgs, FirstWordLengthAndHexBytes) {
    kite_test::run_thread([] {
        KiteString* args = kite_string_alloc_set_str("0aFF tail");
        // Four characters up to the blank, which is exactly the 2 * 2 digits that the read of two
        // bytes below asks for.
        EXPECT_EQ(args_get_first_word_length(args), 4u);
        uint8_t bytes[2] = {};
        EXPECT_TRUE(args_read_hex_bytes(args, bytes, 2));
        EXPECT_EQ(bytes[0], 0x0A);
        EXPECT_EQ(bytes[1], 0xFF);
        EXPECT_STREQ(kite_string_get_cstr(args), "0aFF tail");

        // The first three have 3, 6 and 0 characters instead of 4; the last has the right length,
        // but g is no hexadecimal digit.
        for(const char* bad : {"0aF", "0aFF00", "", "0g11"}) {
            kite_string_set_str(args, bad);
            EXPECT_FALSE(args_read_hex_bytes(args, bytes, 2)) << bad;
        }
        // Bytes before the bad pair stay written.
        uint8_t partial[2] = {};
        // The pair 7f is decoded and stored before zz makes the call fail.
        kite_string_set_str(args, "7fzz");
        EXPECT_FALSE(args_read_hex_bytes(args, partial, 2));
        EXPECT_EQ(partial[0], 0x7F);

        kite_string_set_str(args, " x");
        // The blank at index 0 ends the word at once; the x behind it is not reached.
        EXPECT_EQ(args_get_first_word_length(args), 0u);
        kite_string_free(args);
    });
}

TEST(CliCommand, EtxTestConsumesOneByteAndSeesBrokenPipe) {
    kite_test::run_thread([] {
        PipeSideBundle pipe = pipe_alloc(64, 1);
        // The function under test counts the bytes on the side it is given but reads from the
        // thread's standard input, so this side has to be both.
        pipe_install_as_stdio(pipe.bobs_side);
        EXPECT_FALSE(cli_is_pipe_broken_or_is_etx_next_char(pipe.bobs_side));  // nothing typed
        // Two bytes are waiting: the first call takes the x and answers false, the second takes
        // the ETX and answers true.
        pipe_send(pipe.alices_side, "x\x03", 2);
        EXPECT_FALSE(cli_is_pipe_broken_or_is_etx_next_char(pipe.bobs_side));
        EXPECT_EQ(pipe_bytes_available(pipe.bobs_side), 1u);  // the x is gone
        EXPECT_TRUE(cli_is_pipe_broken_or_is_etx_next_char(pipe.bobs_side));
        // The pipe is empty by now, so the next true can only come from its broken state.
        pipe_free(pipe.alices_side);
        EXPECT_TRUE(cli_is_pipe_broken_or_is_etx_next_char(pipe.bobs_side));
        // Detaches the thread's standard streams from this side before it is freed.
        kite_thread_set_stdout_callback(nullptr, nullptr);
        kite_thread_set_stdin_callback(nullptr, nullptr);
        pipe_free(pipe.bobs_side);
    });
}

}  // namespace
