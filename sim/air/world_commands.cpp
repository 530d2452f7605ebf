/**
 * @file world_commands.cpp
 * The world command table, its parsing helpers and world files.
 */
#include "world_commands.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace sim::air {

namespace {

// Turns a text line into a call of the matching handler. A line is split into words, the first
// word is compared with the rows of one table, and the first matching row gets all the words and
// the reply callback. world gathers the replies into a list, and run_world_file passes a file's
// lines through world until an answer begins with "error". The table is built on first use and
// also supplies the help text.
const std::vector<WorldCommand>& table() {
    static const std::vector<WorldCommand>* rows = [] {
        auto* t = new std::vector<WorldCommand>();
        add_air_world_commands(*t);
        add_nwp_world_commands(*t);
        return t;
    }();
    return *rows;
}

}  // namespace

bool split_words(const std::string& line, Words* words) {
    words->clear();
    std::string word;
    // Kept apart from the text of the word, so that "" still yields an empty word although nothing
    // was added to it.
    bool in_word = false, quoted = false;
    for(size_t i = 0; i < line.size(); i++) {
        const char c = line[i];
        if(quoted) {
            if(c == '\\' && i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\')) {
                word += line[++i];
            } else if(c == '"') {
                quoted = false;
            } else {
                word += c;
            }
        } else if(c == '"') {
            quoted = in_word = true;
        } else if(c == ' ' || c == '\t') {
            if(in_word) words->push_back(word);
            word.clear();
            in_word = false;
        } else {
            word += c;
            in_word = true;
        }
    }
    if(quoted) return false;
    if(in_word) words->push_back(word);
    return true;
}

bool parse_integer(const std::string& text, int64_t min, int64_t max, int64_t* value) {
    size_t i = text.size() > 0 && text[0] == '-' ? 1 : 0;
    const bool hex = text.size() > i + 2 && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X');
    const size_t digits = hex ? i + 2 : i;
    // A lone "-" has no digits and ends here. A bare "0x" is too short to count as hexadecimal, so
    // its x fails the digit check below.
    if(text.size() == digits || text.size() > 20) return false;
    for(size_t k = digits; k < text.size(); k++) {
        const char c = text[k];
        const bool ok = (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
        if(!ok) return false;
    }
    // strtoll reports overflow through errno but does not clear it on success, so an old value
    // would look like a failure.
    errno = 0;
    long long v = std::strtoll(text.c_str(), nullptr, hex ? 16 : 10);
    if(errno != 0 || v < min || v > max) return false;
    *value = v;
    return true;
}

std::string printable(const std::string& text) {
    std::string out;
    for(char c : text.substr(0, 32)) out += (c >= 0x20 && c < 0x7F) ? c : '?';
    return text.size() > 32 ? out + "..." : out;
}

bool run_world_command(const std::string& line, const Reply& reply) {
    Words words;
    // An unterminated quote counts as handled: returning false would make world add an "unknown
    // command" line as well.
    if(!split_words(line, &words)) {
        reply("error unterminated quote");
        return true;
    }
    if(words.empty()) return false;
    for(const WorldCommand& row : table()) {
        if(words[0] == row.word) {
            row.run(words, reply);
            return true;
        }
    }
    return false;
}

std::vector<std::string> world(const std::string& line) {
    std::vector<std::string> lines;
    if(!run_world_command(line, [&](const std::string& l) { lines.push_back(l); })) {
        lines.push_back("error unknown command '" + printable(line) + "'");
    }
    return lines;
}

std::vector<std::string> world_command_help() {
    std::vector<std::string> lines;
    for(const WorldCommand& row : table()) {
        std::istringstream usage(row.usage);
        std::string l;
        while(std::getline(usage, l)) lines.push_back(l);
    }
    return lines;
}

bool run_world_file(const std::string& path, std::string* error) {
    std::ifstream in(path);
    if(!in) {
        *error = path + ": cannot be read";
        return false;
    }
    std::string line;
    for(int number = 1; std::getline(in, line); number++) {
        if(!line.empty() && line.back() == '\r') line.pop_back();
        size_t first = line.find_first_not_of(" \t");
        // A # starts a comment only as the first character after blanks; later in a line it
        // belongs to the command.
        if(first == std::string::npos || line[first] == '#') continue;
        // Lines that ran before the refused one keep their effect, as nothing is rolled back.
        for(const std::string& answer : world(line)) {
            if(answer.rfind("error", 0) == 0) {
                *error = path + ":" + std::to_string(number) + ": " + answer;
                return false;
            }
        }
    }
    return true;
}

}  // namespace sim::air
