/**
 * @file kite_libc_print.cpp
 * The C library's console and formatting functions, replaced so that all
 * console traffic goes through the calling thread's standard output and input
 * (which a thread can redirect, for example to a remote shell) and all
 * formatting through the firmware's print engine.
 *
 * Streams are not modelled: the character functions always use the thread's
 * standard output, and only `stdin` can be read.
 */
#include <stdio.h>
#include <string.h>

#include "kite_print.h"
#include "kite_thread.h"

static void stdout_put(char c, void*) { kite_thread_stdout_write(&c, 1); }

static int stdout_put_byte(int c) {
    char byte = (char)c;
    return kite_thread_stdout_write(&byte, 1) == 1 ? (unsigned char)byte : EOF;
}

static void unbounded_put(char c, void* context) {
    char** cursor = (char**)context;
    *(*cursor)++ = c;
}

extern "C" {

int vprintf(const char* format, va_list args) { return kite_print_format(stdout_put, NULL, format, args); }

int printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int length = vprintf(format, args);
    va_end(args);
    return length;
}

int vsnprintf(char* buffer, size_t size, const char* format, va_list args) {
    return kite_print_vsnprintf(buffer, size, format, args);
}

int snprintf(char* buffer, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int length = kite_print_vsnprintf(buffer, size, format, args);
    va_end(args);
    return length;
}

int vsprintf(char* buffer, const char* format, va_list args) {
    char* cursor = buffer;
    int length = kite_print_format(unbounded_put, &cursor, format, args);
    *cursor = '\0';
    return length;
}

int sprintf(char* buffer, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int length = vsprintf(buffer, format, args);
    va_end(args);
    return length;
}

int puts(const char* s) {
    size_t written = kite_thread_stdout_write(s, strlen(s));
    written += kite_thread_stdout_write("\n", 1);
    return (int)written;
}

int putchar(int c) { return stdout_put_byte(c); }

int putc(int c, FILE*) { return stdout_put_byte(c); }

int fputc(int c, FILE*) { return stdout_put_byte(c); }

/* The stream calls GCC makes of fprintf: with these the C library's stdio (and its own
 * fflush) never joins the image. */
int vfprintf(FILE*, const char* format, va_list args) { return vprintf(format, args); }

int fprintf(FILE* stream, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int length = vfprintf(stream, format, args);
    va_end(args);
    return length;
}

int fputs(const char* s, FILE*) { return (int)kite_thread_stdout_write(s, strlen(s)); }

size_t fwrite(const void* data, size_t size, size_t count, FILE*) {
    if(size == 0 || count == 0) return 0;
    return kite_thread_stdout_write((const char*)data, size * count) / size;
}

int fflush(FILE* stream) {
    // A null stream means every output stream, which includes standard output.
    if(stream == stdout || stream == NULL) kite_thread_stdout_flush();
    return 0;
}

int fgetc(FILE* stream) {
    if(stream != stdin) return EOF;
    char c;
    if(kite_thread_stdin_read(&c, 1, KiteWaitForever) != 1) return EOF;
    return (unsigned char)c;
}

int getc(FILE* stream) { return fgetc(stream); }

int getchar(void) { return fgetc(stdin); }

}  // extern "C"
