// The firmware's C library console functions reach the calling thread's
// standard output and input; its formatting functions the print engine.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "firmware_libc.h"
#include "kite_test_support.h"
#include "kite_thread.h"

extern "C" {
// Runs the firmware's C library functions, under their kite_fw_ names, against the thread and
// print code they sit on. The console tests go through run_with_stdio, so output collects in g_out
// and input comes from g_in, while the buffer test formats into a local array. The globals are
// shared by the whole file, and each expectation on g_out counts from an empty string.
int kite_fw_sprintf(char* buffer, const char* format, ...);
int kite_fw_vsprintf(char* buffer, const char* format, va_list args);
int kite_fw_putc(int c, FILE* stream);
int kite_fw_fputc(int c, FILE* stream);
int kite_fw_fflush(FILE* stream);
int kite_fw_getc(FILE* stream);
}

namespace {

constexpr uint32_t kStack = 16384;

std::string g_out;
std::string g_in;
size_t g_in_position;
// Lets a test see how long the reading function was prepared to wait.
KiteWait g_last_timeout;

void capture_stdout(const char* data, size_t size, void*) { g_out.append(data, size); }

size_t feed_stdin(char* buffer, size_t size, KiteWait timeout, void*) {
    g_last_timeout = timeout;
    size_t count = 0;
    while(count < size && g_in_position < g_in.size()) buffer[count++] = g_in[g_in_position++];
    // An exhausted g_in gives a count of 0 at once, even for an endless wait, so end of input can
    // be tested without blocking.
    return count;
}

/* Runs `body` in a kite thread whose standard output and input are the test's. */
void run_with_stdio(std::function<void()> body) {
    kite_test::run_thread(
        [body] {
            // The redirection applies to the calling thread, so it is set here, inside the new
            // thread and before the body prints.
            kite_thread_set_stdout_callback(capture_stdout, nullptr);
            kite_thread_set_stdin_callback(feed_stdin, nullptr);
            body();
        },
        kStack);
}

TEST(KiteLibcPrintTest, PrintfWritesToTheThreadStdout) {
    run_with_stdio([] {
        // 2.25 lies exactly halfway, so it rounds to the even digit and pads to "  2.2"; 7 + 5 + 1
        // characters make 13.
        EXPECT_EQ(kite_fw_printf("%s=%lu %5.1f\n", "key", 42ul, 2.25), 13);
        EXPECT_EQ(g_out, "key=42   2.2\n");
    });
}

TEST(KiteLibcPrintTest, FflushOfStdoutPushesBufferedOutput) {
    run_with_stdio([] {
        kite_fw_printf("partial");
        EXPECT_EQ(g_out, "") << "line-buffered output must wait for a line end";
        EXPECT_EQ(kite_fw_fflush(stderr), 0);
        EXPECT_EQ(g_out, "") << "only standard output is flushed";
        EXPECT_EQ(kite_fw_fflush(stdout), 0);
        EXPECT_EQ(g_out, "partial");
        kite_fw_printf(" more");
        EXPECT_EQ(kite_fw_fflush(nullptr), 0);  // all streams, standard output included
        EXPECT_EQ(g_out, "partial more");
    });
}

TEST(KiteLibcPrintTest, PutsReturnsTheSumOfBothWrites) {
    run_with_stdio([] {
        EXPECT_EQ(kite_fw_puts("hello"), 6);
        EXPECT_EQ(kite_fw_puts(""), 1);
        EXPECT_EQ(g_out, "hello\n\n");
    });
}

TEST(KiteLibcPrintTest, CharacterOutputIgnoresTheStream) {
    run_with_stdio([] {
        EXPECT_EQ(kite_fw_putchar('a'), 'a');
        EXPECT_EQ(kite_fw_putc('b', stderr), 'b');
        EXPECT_EQ(kite_fw_fputc('c', stdin), 'c');
        EXPECT_EQ(kite_fw_putchar(0x1C1), 0xC1) << "the byte written, as unsigned char";
        // The line end also pushes out the buffered characters, so g_out can be checked without a
        // flush.
        EXPECT_EQ(kite_fw_putchar('\n'), '\n');
        EXPECT_EQ(g_out, "abc\xC1\n");
    });
}

TEST(KiteLibcPrintTest, CharacterInputReadsStdinOnly) {
    run_with_stdio([] {
        g_in = "x\xFF";
        EXPECT_EQ(kite_fw_fgetc(stderr), EOF);
        EXPECT_EQ(g_in_position, 0u) << "another stream must not consume input";
        EXPECT_EQ(kite_fw_fgetc(stdin), 'x');
        EXPECT_EQ(g_last_timeout, KiteWaitForever);
        EXPECT_EQ(kite_fw_getchar(), 0xFF) << "a 0xFF byte is not EOF";
        EXPECT_EQ(kite_fw_getc(stdin), EOF) << "nothing left to read";
        // End of input is not remembered: once more data arrives, reading resumes at
        // g_in_position.
        g_in += "z";
        EXPECT_EQ(kite_fw_getc(stdin), 'z');
    });
}

// The buffer functions are pure: no thread or heap needed.
TEST(KiteLibcPrintTest, BufferFormattingUsesThePrintEngine) {
    char buffer[16];
    // Size 4 leaves room for three digits and the terminator, yet the result is the full length.
    EXPECT_EQ(kite_fw_snprintf(buffer, 4, "%d", 12345), 5);
    EXPECT_STREQ(buffer, "123");
    EXPECT_EQ(kite_fw_snprintf(buffer, sizeof(buffer), "%p", (void*)0xabcdef), 8);
    EXPECT_STREQ(buffer, "00ABCDEF");
    EXPECT_EQ(kite_fw_sprintf(buffer, "%s-%02X%%", "ab", 10), 6);
    EXPECT_STREQ(buffer, "ab-0A%");
}

}  // namespace
