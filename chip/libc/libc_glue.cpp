/**
 * @file libc_glue.cpp
 * newlib-nano under the firmware: the library's own reentrant allocation entry
 * points lead to the firmware heap (malloc and friends are the firmware's), and
 * the system calls its remaining functions may reach report that there is no
 * file system. The firmware's console and allocation functions replace newlib's
 * outright; the image's link check proves none of newlib's are linked.
 *
 * Locking: none of its own; the heap locks itself.
 */
#include <errno.h>
#include <stddef.h>
#include <stdint.h>

struct _reent;
struct stat;

extern "C" {

void* malloc(size_t size);
void free(void* pointer);
void* calloc(size_t count, size_t size);
void* realloc(void* pointer, size_t size);
void abort(void) __attribute__((noreturn));

void* _malloc_r(struct _reent* reent, size_t size) {
    (void)reent;
    return malloc(size);
}

void _free_r(struct _reent* reent, void* pointer) {
    (void)reent;
    free(pointer);
}

void* _calloc_r(struct _reent* reent, size_t count, size_t size) {
    (void)reent;
    return calloc(count, size);
}

void* _realloc_r(struct _reent* reent, void* pointer, size_t size) {
    (void)reent;
    return realloc(pointer, size);
}

/* The heap is a fixed region: nothing may grow the program break. */
void* _sbrk(ptrdiff_t increment) {
    (void)increment;
    errno = ENOMEM;
    return (void*)-1;
}

int _write(int file, const char* data, int size) {
    (void)file;
    (void)data;
    (void)size;
    errno = ENOSYS;
    return -1;
}

int _read(int file, char* data, int size) {
    (void)file;
    (void)data;
    (void)size;
    errno = ENOSYS;
    return -1;
}

int _close(int file) {
    (void)file;
    return -1;
}

int _fstat(int file, struct stat* status) {
    (void)file;
    (void)status;
    return -1;
}

int _isatty(int file) {
    (void)file;
    return 0;
}

int _lseek(int file, int offset, int whence) {
    (void)file;
    (void)offset;
    (void)whence;
    return -1;
}

int _getpid(void) { return 1; }

int _kill(int pid, int signal) {
    (void)pid;
    (void)signal;
    abort();
}

void _exit(int status) {
    (void)status;
    abort();
}

/* Pure virtual calls and static destructors of C++ code: the firmware never ends. */
void __cxa_pure_virtual(void) { abort(); }
void* __dso_handle = NULL;
int __cxa_atexit(void (*destructor)(void*), void* object, void* dso) {
    (void)destructor;
    (void)object;
    (void)dso;
    return 0;
}

}  // extern "C"
