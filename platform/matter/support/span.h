/**
 * @file span.h
 * Views over caller-owned bytes and characters. The stack never owns a buffer it
 * is handed through a span; a mutable span may be shrunk to the part written.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace chip {

template <typename T>
class Span {
public:
    constexpr Span() = default;
    constexpr Span(T* data, size_t size) : mData(data), mSize(size) {}
    template <size_t N>
    constexpr Span(T (&array)[N]) : mData(array), mSize(N) {}
    template <typename U>
    constexpr Span(const Span<U>& other) : mData(other.data()), mSize(other.size()) {}

    constexpr T* data() const { return mData; }
    constexpr size_t size() const { return mSize; }
    constexpr bool empty() const { return mSize == 0; }
    constexpr T& operator[](size_t i) const { return mData[i]; }
    constexpr T* begin() const { return mData; }
    constexpr T* end() const { return mData + mSize; }

    /* The first `size` elements (never more than there are). */
    constexpr Span SubSpan(size_t offset, size_t size) const {
        if(offset > mSize) offset = mSize;
        if(size > mSize - offset) size = mSize - offset;
        return Span(mData + offset, size);
    }
    void reduce_size(size_t size) {
        if(size < mSize) mSize = size;
    }
    bool data_equal(const Span<const T>& other) const {
        return mSize == other.size() && (mSize == 0 || memcmp(mData, other.data(), mSize * sizeof(T)) == 0);
    }

private:
    T* mData = nullptr;
    size_t mSize = 0;
};

using ByteSpan = Span<const uint8_t>;
using MutableByteSpan = Span<uint8_t>;
using CharSpan = Span<const char>;
using MutableCharSpan = Span<char>;

/* A span over a NUL-terminated text, without the terminator. */
inline CharSpan CharSpanFromCString(const char* text) { return CharSpan(text, text ? strlen(text) : 0); }

}  // namespace chip
