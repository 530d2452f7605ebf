/**
 * @file cli_ansi.h
 * Keys and the decoder of the terminal's escape sequences: bytes in, key
 * combinations (modifiers and key) out. A lone ESC is only known to be the Esc
 * key once the line has been quiet for a while: the caller reports that with
 * cli_ansi_parser_feed_timeout().
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** One byte: control codes, the decoded special keys, or any other byte standing for itself. */
typedef enum {
    CliKeyUnrecognized = 0,
    CliKeySOH = 1,
    CliKeyETX = 3,
    CliKeyEOT = 4,
    CliKeyBell = 7,
    CliKeyBackspace = 8,
    CliKeyTab = 9,
    CliKeyLF = 10,
    CliKeyFF = 12,
    CliKeyCR = 13,
    CliKeyETB = 23,
    CliKeyEsc = 27,
    CliKeyUS = 31,
    CliKeySpace = 32,
    CliKeyDEL = 127,
    CliKeySpecial = 128,
    CliKeyLeft = 129,
    CliKeyRight = 130,
    CliKeyUp = 131,
    CliKeyDown = 132,
    CliKeyHome = 133,
    CliKeyEnd = 134,
} CliKey;

/** Bit set. */
typedef enum {
    CliModKeyNo = 0,
    CliModKeyAlt = 2,
    CliModKeyCtrl = 4,
    CliModKeyMeta = 8,
} CliModKey;

typedef struct {
    uint8_t modifiers; /**< CliModKey bits */
    uint8_t key;       /**< CliKey or the byte itself */
} CliKeyCombo;

typedef struct {
    bool is_done;
    CliKeyCombo result;
} CliAnsiParserResult;

typedef enum {
    CliAnsiParserStateInitial = 0,
    CliAnsiParserStateEscape = 1,
    CliAnsiParserStateEscapeBrace = 2,
    CliAnsiParserStateEscapeBraceOne = 3,
    CliAnsiParserStateEscapeBraceOneSemicolon = 4,
    CliAnsiParserStateEscapeBraceOneSemicolonModifiers = 5,
} CliAnsiParserState;

typedef struct CliAnsiParser CliAnsiParser;

CliAnsiParser* cli_ansi_parser_alloc(void);
void cli_ansi_parser_free(CliAnsiParser* parser);
/** Feeds one byte; done once a whole key combination was seen. */
CliAnsiParserResult cli_ansi_parser_feed(CliAnsiParser* parser, char c);
/** The line went quiet: a pending ESC becomes the Esc key, any other partial sequence is dropped. */
CliAnsiParserResult cli_ansi_parser_feed_timeout(CliAnsiParser* parser);
/** Final letter of a cursor sequence: A Up, B Down, C Right, D Left, F End, H Home. */
CliKey cli_ansi_key_from_mnemonic(char c);

#ifdef __cplusplus
}
#endif
