/*
 * Decodes terminal input one byte at a time: each feed either moves the parser one state further
 * and reports nothing done, or ends the sequence, hands out a key with its modifiers and returns
 * to the initial state. The longest path is that of a modified cursor key: ESC [ 1 ; 5 D passes
 * through all six states and gives Ctrl with Left. A timeout call closes whatever sequence is
 * still open.
 */
#include "cli_ansi.h"

#include <stdlib.h>

#include "kite_check.h"

#define CLI_ANSI_ESC 27

struct CliAnsiParser {
    CliAnsiParserState state;
    // Set by the digit after the semicolon and read only in the state that follows; it means
    // nothing in the others.
    uint8_t modifiers;
};

CliAnsiParser* cli_ansi_parser_alloc(void) { return (CliAnsiParser*)malloc(sizeof(CliAnsiParser)); }

void cli_ansi_parser_free(CliAnsiParser* parser) {
    kite_check(parser);
    free(parser);
}

CliKey cli_ansi_key_from_mnemonic(char c) {
    switch(c) {
        case 'A': return CliKeyUp;
        case 'B': return CliKeyDown;
        case 'C': return CliKeyRight;
        case 'D': return CliKeyLeft;
        case 'F': return CliKeyEnd;
        case 'H': return CliKeyHome;
        default: return CliKeyUnrecognized;
    }
}

static CliAnsiParserResult cli_ansi_pending(void) {
    CliAnsiParserResult result = {false, {CliModKeyNo, CliKeyUnrecognized}};
    return result;
}

// Resets the state with every finished key, so the byte that ended a sequence is consumed and the
// next one starts afresh.
static CliAnsiParserResult cli_ansi_done(CliAnsiParser* parser, uint8_t modifiers, uint8_t key) {
    parser->state = CliAnsiParserStateInitial;
    CliAnsiParserResult result = {true, {modifiers, key}};
    return result;
}

static bool cli_ansi_is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

CliAnsiParserResult cli_ansi_parser_feed(CliAnsiParser* parser, char c) {
    kite_check(parser);
    switch(parser->state) {
        case CliAnsiParserStateInitial:
            if(c == CLI_ANSI_ESC) {
                parser->state = CliAnsiParserStateEscape;
                return cli_ansi_pending();
            }
            // A zero byte gives the same key value as CliKeyUnrecognized, but with is_done set.
            return cli_ansi_done(parser, CliModKeyNo, (uint8_t)c);
        case CliAnsiParserStateEscape:
            if(c == CLI_ANSI_ESC) return cli_ansi_done(parser, CliModKeyNo, CliKeyEsc);
            if(c == '[') {
                parser->state = CliAnsiParserStateEscapeBrace;
                return cli_ansi_pending();
            }
            return cli_ansi_done(parser, CliModKeyAlt, (uint8_t)c);
        case CliAnsiParserStateEscapeBrace:
            if(c == '1') {
                parser->state = CliAnsiParserStateEscapeBraceOne;
                return cli_ansi_pending();
            }
            return cli_ansi_done(parser, CliModKeyNo, cli_ansi_key_from_mnemonic(c));
        case CliAnsiParserStateEscapeBraceOne:
            if(c == ';') {
                parser->state = CliAnsiParserStateEscapeBraceOneSemicolon;
                return cli_ansi_pending();
            }
            return cli_ansi_done(parser, CliModKeyNo, CliKeyUnrecognized);
        case CliAnsiParserStateEscapeBraceOneSemicolon:
            if(c >= '0' && c <= '9') {
                // xterm sends 1 + the modifier bits (shift 1, alt 2, ctrl 4); shift is dropped.
                parser->modifiers = (uint8_t)((c - '0') & ~1);
                parser->state = CliAnsiParserStateEscapeBraceOneSemicolonModifiers;
                return cli_ansi_pending();
            }
            return cli_ansi_done(parser, CliModKeyNo, CliKeyUnrecognized);
        case CliAnsiParserStateEscapeBraceOneSemicolonModifiers:
            // A letter outside the cursor table keeps the modifiers and comes out as
            // CliKeyUnrecognized. Only one modifier digit is taken: a second one is no letter and
            // ends the sequence.
            if(cli_ansi_is_letter(c)) return cli_ansi_done(parser, parser->modifiers, cli_ansi_key_from_mnemonic(c));
            return cli_ansi_done(parser, CliModKeyNo, CliKeyUnrecognized);
    }
    kite_crash("bad ANSI parser state");
    return cli_ansi_pending();
}

CliAnsiParserResult cli_ansi_parser_feed_timeout(CliAnsiParser* parser) {
    kite_check(parser);
    // Must be read before the reset below, since only a bare ESC counts as a key; after ESC [ 1
    // nothing is reported.
    bool was_escape = parser->state == CliAnsiParserStateEscape;
    parser->state = CliAnsiParserStateInitial;
    if(was_escape) return cli_ansi_done(parser, CliModKeyNo, CliKeyEsc);
    return cli_ansi_pending();
}
