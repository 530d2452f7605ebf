// KiteString needs the firmware heap, so every case runs inside a firmware thread.
#include <gtest/gtest.h>

#include <cstdarg>
#include <functional>
#include <set>
#include <string>

#include "kite_memmgr.h"
#include "kite_string.h"
#include "kite_test_support.h"

namespace {

// Room for gtest's failure reporting inside the firmware thread.
constexpr uint32_t kStack = 16384;

// The lambdas handed to this helper capture nothing, so a case creates its strings inside its own
// body and also frees them there or hands them to kite_string_move.
void run_in_thread(std::function<void()> body) { kite_test::run_thread(std::move(body), kStack); }

/** Misuse must halt the chip through the assert path, naming the failed condition. */
void expect_stops(std::function<void()> misuse, const char* condition) {
    // The condition strings follow the spelling of the assert expressions in the string code,
    // local names included, so rewording an assert there means changing the matching case here.
    kite_test::expect_halt(std::move(misuse), condition, kStack);
}

// Building from the recorded size as well as the characters makes a wrong length visible: a size
// that disagrees with the terminator gives a different std::string even when the C string looks
// right.
std::string text_of(const KiteString* s) { return std::string(kite_string_get_cstr(s), kite_string_size(s)); }

// Keeps a format that is not a literal away from the compiler's format checks.
int vprintf_into(KiteString* s, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // Variable arguments can't be passed on to another variadic function, so this calls the
    // va_list form. That function reads only va_copy duplicates, which leaves args for the va_end
    // here.
    int length = kite_string_vprintf(s, format, args);
    va_end(args);
    return length;
}

TEST(KiteStringTest, NewStringsAndCopies) {
    run_in_thread([] {
        KiteString* empty = kite_string_alloc();
        EXPECT_EQ(kite_string_size(empty), 0u);
        EXPECT_TRUE(kite_string_empty(empty));
        EXPECT_STREQ(kite_string_get_cstr(empty), "");

        KiteString* long_text = kite_string_alloc_set_str("a text longer than the inline area");
        KiteString* copy = kite_string_alloc_set(long_text);
        EXPECT_TRUE(kite_string_equal(copy, long_text));
        // On char pointers this compares addresses, not text: the copy must own a separate block,
        // since both strings are freed below.
        EXPECT_NE(kite_string_get_cstr(copy), kite_string_get_cstr(long_text));
        EXPECT_EQ(kite_string_get_char(copy, 2), 't');
        EXPECT_FALSE(kite_string_empty(copy));
        kite_string_free(empty);
        kite_string_free(long_text);
        kite_string_free(copy);
    });
}

TEST(KiteStringTest, InlineUpToSixCharactersThenHeap) {
    run_in_thread([] {
        KiteString* s = kite_string_alloc();
        // This address lies within the KiteString object itself, so it stays comparable for the
        // object's whole life, even while the text is on the heap.
        const char* inline_chars = kite_string_get_cstr(s);
        std::string expected;
        for(char c = 'a'; c < 'a' + 6; c++) {
            kite_string_push_back(s, c);
            expected.push_back(c);
            // Six characters and the terminator take exactly the 7 inline bytes, so none of these
            // pushes may change the buffer.
            EXPECT_EQ(kite_string_get_cstr(s), inline_chars) << expected.size() << " characters";
        }
        kite_string_push_back(s, 'g');
        expected.push_back('g');
        EXPECT_NE(kite_string_get_cstr(s), inline_chars) << "the 7th character must move the text to the heap";
        EXPECT_EQ(text_of(s), expected);

        // Growth keeps the content intact across several reallocations.
        for(int i = 0; i < 200; i++) {
            // Cycling digits make lost or shifted bytes show up. Reaching 207 characters takes
            // seven further growths, at sizes 12, 19, 30, 46, 70, 106 and 160.
            kite_string_push_back(s, (char)('0' + i % 10));
            expected.push_back((char)('0' + i % 10));
        }
        EXPECT_EQ(text_of(s), expected);

        // Shrinking keeps the heap form; only reset returns to the inline area.
        kite_string_set_str(s, "ab");
        // Three bytes fit the large block already held, so reserve returns at once and the text
        // stays there.
        EXPECT_NE(kite_string_get_cstr(s), inline_chars);
        kite_string_reset(s);
        // Reset frees the block and zeroes the whole object, which clears on_heap and brings back
        // the inline address recorded at the start.
        EXPECT_EQ(kite_string_get_cstr(s), inline_chars);
        EXPECT_TRUE(kite_string_empty(s));
        kite_string_push_back(s, '\0');  // a NUL byte is dropped, never stored
        EXPECT_TRUE(kite_string_empty(s));
        kite_string_free(s);
    });
}

// The heap is touched only when the text outgrows its block: first at the 7th
// character, later only when n bytes are needed with a capacity below n, which
// grows the block to n + n/2: at sizes 7, 12, 19, 30, 46 and 70. (The heap may
// hand out a block a little larger than asked, so not every one of those
// reallocations has to show in the free counter; none may happen elsewhere.)
TEST(KiteStringTest, HeapGrowsOnlyWhenTheBlockIsFull) {
    run_in_thread([] {
        KiteString* s = kite_string_alloc();
        // Each entry after the first is the capacity left by the growth before it. Size 7 needs 8
        // bytes and gets 8 + 4 = 12; size 12 needs 13 and gets 13 + 6 = 19; size 70 needs 71 and
        // gets 106, enough for the rest of the loop.
        const std::set<size_t> growth_points = {7, 12, 19, 30, 46, 70};
        // Read after the object is allocated, so that only the text's own block can move the
        // counter from here on.
        size_t free_before = memmgr_get_free_heap();
        for(size_t size = 1; size <= 80; size++) {
            kite_string_push_back(s, 'x');
            size_t free_now = memmgr_get_free_heap();
            if(size == 7) {
                EXPECT_LT(free_now, free_before) << "the 7th character needs a heap block";
            }
            if(free_now != free_before) {
                EXPECT_EQ(growth_points.count(size), 1u) << "reallocated at size " << size;
            }
            // Moving the baseline forward at each step ties a change to the one push that caused
            // it; against a fixed baseline every size after 7 would look like a reallocation.
            free_before = free_now;
        }
        kite_string_free(s);
    });
}

TEST(KiteStringTest, SetVariants) {
    run_in_thread([] {
        KiteString* s = kite_string_alloc_set_str("initial content");
        KiteString* source = kite_string_alloc_set_str("hello world");

        kite_string_set(s, source);
        EXPECT_EQ(text_of(s), "hello world");
        // Setting a string from itself is skipped by a pointer comparison and must leave the text
        // as it was.
        kite_string_set(s, s);
        EXPECT_EQ(text_of(s), "hello world");
        kite_string_set_str(s, "x");
        EXPECT_EQ(text_of(s), "x");

        struct Case {
            size_t offset;
            size_t length;
            const char* expected;
        } cases[] = {{0, 5, "hello"}, {6, 100, "world"}, {11, 3, ""}, {4, 0, ""}, {0, (size_t)-1, "hello world"}};
        for(const auto& c : cases) {
            // An offset equal to the size is allowed and yields an empty text, as with 11 here.
            // The length is compared with size - offset rather than added to the offset, so the
            // largest size_t takes the rest of the text without wrapping.
            kite_string_set_n(s, source, c.offset, c.length);
            EXPECT_EQ(text_of(s), c.expected) << c.offset << "," << c.length;
        }
        // Taking a part of the string itself.
        kite_string_set_n(source, source, 6, 3);
        EXPECT_EQ(text_of(source), "wor");
        kite_string_set_str(source, kite_string_get_cstr(source) + 1);
        EXPECT_EQ(text_of(source), "or");
        kite_string_free(s);
        kite_string_free(source);
    });
}

TEST(KiteStringTest, CatAlsoFromItself) {
    run_in_thread([] {
        KiteString* s = kite_string_alloc_set_str("abc");
        KiteString* other = kite_string_alloc_set_str("de");
        kite_string_cat(s, other);
        kite_string_cat_str(s, "");
        EXPECT_EQ(text_of(s), "abcde");
        // Doubling crosses from the inline area to the heap while reading itself.
        kite_string_cat(s, s);
        EXPECT_EQ(text_of(s), "abcdeabcde");
        // The source starts in the middle of the buffer. The result needs 10 + 5 + 1 = 16 bytes,
        // which fills the block exactly without another growth.
        kite_string_cat_str(s, kite_string_get_cstr(s) + 5);
        EXPECT_EQ(text_of(s), "abcdeabcdeabcde");
        kite_string_free(s);
        kite_string_free(other);
    });
}

TEST(KiteStringTest, Printf) {
    run_in_thread([] {
        KiteString* s = kite_string_alloc();
        EXPECT_EQ(kite_string_printf(s, "%d-%s", 42, "ab"), 5);  // fits the inline area
        EXPECT_EQ(text_of(s), "42-ab");

        std::string hundred(100, 'x');
        // The first pass has only 7 bytes but still reports the full length of 100. The string
        // then reserves 101 bytes, gets 101 + 50 = 151, and formats again from a fresh copy of the
        // arguments.
        EXPECT_EQ(kite_string_printf(s, "%s", hundred.c_str()), 100);
        EXPECT_EQ(kite_string_size(s), 100u);
        EXPECT_EQ(text_of(s), hundred);
        // The 150 digits and the terminator take exactly the 151 bytes reserved by the previous
        // call, so this length is the upper edge of what one pass can hold.
        EXPECT_EQ(kite_string_printf(s, "%0150d", 7), 150);  // longer than the heap block now
        EXPECT_EQ(text_of(s), std::string(149, '0') + "7");
        EXPECT_EQ(kite_string_printf(s, "%5.1f|%-4s|", 3.14159, "a"), 11);
        EXPECT_EQ(text_of(s), "  3.1|a   |");
        EXPECT_EQ(kite_string_printf(s, "%s", ""), 0);
        EXPECT_TRUE(kite_string_empty(s));

        kite_string_set_str(s, "old");
        // A negative length from the first pass ends the call before any growth; the old text is
        // there to prove that it is dropped.
        EXPECT_LT(vprintf_into(s, nullptr), 0);
        EXPECT_TRUE(kite_string_empty(s)) << "a format error leaves the string empty";

        kite_string_set_str(s, "key=");
        EXPECT_EQ(kite_string_cat_printf(s, "%lu", 123456789ul), 9);
        // The string can be its own argument here because the text is formatted into a temporary
        // string first and appended afterwards. The returned 13 counts the added characters, not
        // the new total of 26.
        EXPECT_EQ(kite_string_cat_printf(s, "%s", kite_string_get_cstr(s)), 13);
        EXPECT_EQ(text_of(s), "key=123456789key=123456789");
        kite_string_free(s);
    });
}

TEST(KiteStringTest, Comparisons) {
    run_in_thread([] {
        KiteString* abc = kite_string_alloc_set_str("abc");
        KiteString* abd = kite_string_alloc_set_str("abd");
        KiteString* ab = kite_string_alloc_set_str("ab");
        KiteString* empty = kite_string_alloc();
        EXPECT_LT(kite_string_cmp(abc, abd), 0);
        EXPECT_GT(kite_string_cmp(abd, abc), 0);
        EXPECT_GT(kite_string_cmp(abc, ab), 0);
        EXPECT_EQ(kite_string_cmp_str(abc, "abc"), 0);
        EXPECT_LT(kite_string_cmp_str(empty, "a"), 0);
        EXPECT_TRUE(kite_string_equal(abc, abc));
        EXPECT_FALSE(kite_string_equal(abc, ab));
        EXPECT_TRUE(kite_string_start_with(abc, ab));
        EXPECT_TRUE(kite_string_start_with(abc, abc));
        EXPECT_TRUE(kite_string_start_with(abc, empty));
        // The sizes are compared before the bytes, so a prefix longer than the string is rejected
        // without reading past the end.
        EXPECT_FALSE(kite_string_start_with(ab, abc));
        EXPECT_FALSE(kite_string_start_with(abd, abc));
        // High bytes order after ASCII, as the C library compares unsigned bytes.
        KiteString* high = kite_string_alloc_set_str("\xC3\xA9");
        EXPECT_GT(kite_string_cmp(high, abc), 0);
        for(KiteString* s : {abc, abd, ab, empty, high}) kite_string_free(s);
    });
}

TEST(KiteStringTest, Search) {
    run_in_thread([] {
        KiteString* s = kite_string_alloc_set_str("abcabc");
        struct CharCase {
            char c;
            size_t start;
            size_t expected;
        } chars[] = {{'b', 0, 1},
                     {'b', 1, 1},
                     {'b', 2, 4},
                     {'a', 6, KITE_STRING_FAILURE},
                     {'z', 0, KITE_STRING_FAILURE},
                     {'\0', 0, KITE_STRING_FAILURE}};
        for(const auto& c : chars) {
            // A start equal to the size searches zero bytes and finds nothing. The terminator lies
            // outside the searched range, so looking for a NUL fails too.
            EXPECT_EQ(kite_string_search_char(s, c.c, c.start), c.expected) << c.c << " from " << c.start;
        }
        struct StrCase {
            const char* needle;
            size_t start;
            size_t expected;
        } strs[] = {{"bc", 0, 1},
                    {"bc", 2, 4},
                    {"abc", 1, 3},
                    {"cab", 0, 2},
                    {"abcd", 0, KITE_STRING_FAILURE},
                    {"", 2, 2},
                    {"c", 6, KITE_STRING_FAILURE}};
        for(const auto& c : strs) {
            // Results count from the beginning of the text, not from start: "abc" searched from 1
            // is found at 3. An empty needle matches right at start.
            EXPECT_EQ(kite_string_search_str(s, c.needle, c.start), c.expected) << c.needle << " from " << c.start;
        }
        kite_string_free(s);
    });
}

TEST(KiteStringTest, LeftRightMid) {
    run_in_thread([] {
        enum class Op { Left, Right, Mid };
        struct Case {
            const char* text;
            Op op;
            size_t a;
            size_t b;
            const char* expected;
        } cases[] = {
            {"hello world", Op::Left, 5, 0, "hello"},
            {"hello world", Op::Left, 11, 0, "hello world"},
            {"hello world", Op::Left, 50, 0, "hello world"},
            {"hello world", Op::Left, 0, 0, ""},
            {"hello world", Op::Right, 6, 0, "world"},
            {"hello world", Op::Right, 0, 0, "hello world"},
            {"hello world", Op::Right, 11, 0, ""},
            {"hello world", Op::Right, 99, 0, ""},
            {"hello world", Op::Mid, 2, 3, "llo"},
            {"hello world", Op::Mid, 6, 99, "world"},
            {"hello world", Op::Mid, 20, 2, ""},
            {"abc", Op::Mid, 1, 1, "b"},
        };
        KiteString* s = kite_string_alloc();
        for(const auto& c : cases) {
            // One string serves all rows, so after the first long text the later rows, "abc"
            // included, run in the heap form.
            kite_string_set_str(s, c.text);
            if(c.op == Op::Left) kite_string_left(s, c.a);
            // The argument is the index of the first character kept, not a number of characters: 6
            // on "hello world" leaves "world".
            if(c.op == Op::Right) kite_string_right(s, c.a);
            // Mid cuts the front first and then limits the length: 2,3 gives "llo world" and then
            // "llo". An index past the end empties the string, and the second step leaves it so.
            if(c.op == Op::Mid) kite_string_mid(s, c.a, c.b);
            EXPECT_EQ(text_of(s), c.expected) << c.text << " op " << int(c.op) << " " << c.a << "," << c.b;
        }
        kite_string_free(s);
    });
}

TEST(KiteStringTest, Trim) {
    run_in_thread([] {
        struct Case {
            const char* text;
            const char* set;
            const char* expected;
        } cases[] = {
            {"   hello  world \r\n", " \r\n", "hello  world"},
            {" \r\n \n", " \r\n", ""},
            {"", " ", ""},
            {"a b", " ", "a b"},
            {"xxaxx", "x", "a"},
            {"  keep  ", "", "  keep  "},
            {"\r\nline", "\r\n", "line"},
        };
        KiteString* s = kite_string_alloc();
        for(const auto& c : cases) {
            kite_string_set_str(s, c.text);
            // The end is trimmed first and bounds the scan from the front, so a text made only of
            // set characters stops at length 0. In the first row the end drops from 18 to 15 and
            // the start rises to 3, leaving 12 characters with the inner spaces untouched.
            kite_string_trim(s, c.set);
            EXPECT_EQ(text_of(s), c.expected) << "\"" << c.text << "\"";
        }
        kite_string_free(s);
    });
}

TEST(KiteStringTest, ReplaceAt) {
    run_in_thread([] {
        struct Case {
            const char* text;
            size_t position;
            size_t length;
            const char* replacement;
            const char* expected;
        } cases[] = {
            {"abcde", 1, 2, "x", "axde"},
            {"abcde", 0, 0, "<", "<abcde"},
            {"abcde", 5, 0, "fg", "abcdefg"},
            {"abcde", 3, 99, "!", "abc!"},  // the length is cut at the end of the text
            {"abcde", 2, 1, "a long replacement", "aba long replacementde"},
            {"abcde", 0, 5, "", ""},
        };
        KiteString* s = kite_string_alloc();
        for(const auto& c : cases) {
            kite_string_set_str(s, c.text);
            // The tail is shifted before the replacement is written. For "abcde" with 1,2,"x" the
            // new size is 5 - 2 + 1 = 4, and "de" moves from offset 3 to 2.
            kite_string_replace_at(s, c.position, c.length, c.replacement);
            EXPECT_EQ(text_of(s), c.expected) << c.text << " " << c.position << "," << c.length;
        }
        // A replacement taken from the string itself.
        kite_string_set_str(s, "0123456789");
        // Shifting the tail would overwrite the "56789" being read, so the function works from a
        // temporary copy of it. The result has 10 - 1 + 5 = 14 characters.
        kite_string_replace_at(s, 0, 1, kite_string_get_cstr(s) + 5);
        EXPECT_EQ(text_of(s), "56789123456789");
        kite_string_free(s);
    });
}

TEST(KiteStringTest, MoveTakesOverTheContent) {
    run_in_thread([] {
        KiteString* destination = kite_string_alloc_set_str("old heap content of the destination");
        KiteString* source = kite_string_alloc_set_str("a heap text that moves over");
        // Recorded before the move because source is freed by it and must not be used afterwards;
        // that is also why only destination is freed at the end.
        const char* chars = kite_string_get_cstr(source);
        kite_string_move(destination, source);
        EXPECT_EQ(text_of(destination), "a heap text that moves over");
        EXPECT_EQ(kite_string_get_cstr(destination), chars) << "the characters move, they are not copied";
        KiteString* small = kite_string_alloc_set_str("abc");
        // Moving an inline text releases the destination's heap block and copies the object with
        // its characters, so the destination is inline again and the next push must work from
        // there.
        kite_string_move(destination, small);
        EXPECT_EQ(text_of(destination), "abc");
        kite_string_push_back(destination, 'd');
        EXPECT_EQ(text_of(destination), "abcd");
        kite_string_free(destination);
    });
}

TEST(KiteStringTest, HashIsFnv1aOfTheBytes) {
    run_in_thread([] {
        KiteString* a = kite_string_alloc_set_str("a");
        KiteString* empty = kite_string_alloc();
        KiteString* long_text = kite_string_alloc_set_str("the same text in two strings");
        KiteString* long_copy = kite_string_alloc_set(long_text);
        // With no bytes to mix in, the hash is its unchanged start value, 2166136261 in decimal.
        EXPECT_EQ(kite_string_hash(empty), 0x811C9DC5u);
        // One round by hand: 0x811C9DC5 xor 0x61 is 0x811C9DA4, and multiplying by 16777619 modulo
        // 2^32 gives this value.
        EXPECT_EQ(kite_string_hash(a), 0xE40C292Cu);
        // The hash depends on the characters alone, not on the buffer's address, so equal strings
        // land in the same dictionary bucket.
        EXPECT_EQ(kite_string_hash(long_text), kite_string_hash(long_copy));
        kite_string_push_back(long_copy, '!');
        EXPECT_NE(kite_string_hash(long_text), kite_string_hash(long_copy));
        for(KiteString* s : {a, empty, long_text, long_copy}) kite_string_free(s);
    });
}

TEST(KiteStringTest, CharacterPastTheEndStopsTheSystem) {
    expect_stops(
        [] {
            KiteString* s = kite_string_alloc_set_str("abc");
            // Index 3 is where the terminator sits; it is readable memory but not part of the
            // text, so it is refused. The string isn't freed because the assert stops the case
            // here.
            kite_string_get_char(s, 3);
        },
        "index < size_of(string)");
}

TEST(KiteStringTest, SearchStartPastTheEndStopsTheSystem) {
    expect_stops(
        [] {
            KiteString* s = kite_string_alloc_set_str("abc");
            // A start of 3 would still be accepted as the end of the text; 4 is the first value
            // refused.
            kite_string_search_char(s, 'a', 4);
        },
        "start <= size");
}

TEST(KiteStringTest, NullStringStopsTheSystem) {
    // The name s comes from the shared check function, which tests the pointer before the size is
    // read through it.
    expect_stops([] { kite_string_size(nullptr); }, "s != NULL");
}

}  // namespace
