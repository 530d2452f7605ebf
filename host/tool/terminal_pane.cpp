/*
 * Feeds the device's bytes into a libvterm emulator and reads its screen back as cells, row text
 * and a cursor position. The constructor creates the emulator, write() advances its state, and the
 * const readers query that state on each call, so they show whatever has been written so far. The
 * row and column counts kept here must match the emulator's, which is why resize() changes both
 * together.
 */
#include "terminal_pane.h"

#include <vterm.h>

namespace tovi_host {

namespace {

// Encodes one code point as one to four UTF-8 bytes. For example 0xE9 takes the two-byte branch:
// 0xC0 | 3 gives 0xC3, then 0x80 | 0x29 gives 0xA9.
void append_utf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

TerminalPane::TerminalPane(int rows, int cols) : rows_(rows), cols_(cols) {
  vt_ = vterm_new(rows, cols);
  vterm_set_utf8(vt_, 1);
  screen_ = vterm_obtain_screen(vt_);
  // libvterm wants the screen reset before its first use; the 1 asks for a hard reset.
  vterm_screen_reset(screen_, 1);
}

// The screen belongs to the emulator and is freed with it.
TerminalPane::~TerminalPane() { vterm_free(vt_); }

void TerminalPane::write(const std::string& bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }

void TerminalPane::resize(int rows, int cols) {
  if (rows == rows_ && cols == cols_) return;
  rows_ = rows;
  cols_ = cols;
  vterm_set_size(vt_, rows, cols);
}

TerminalPane::Cell TerminalPane::cell(int row, int col) const {
  VTermScreenCell c{};
  Cell out;
  // A failed lookup or an empty cell returns the default Cell, a single space, so columns stay
  // aligned in row_text().
  if (!vterm_screen_get_cell(screen_, VTermPos{row, col}, &c) || c.chars[0] == 0) return out;  // blank
  out.text.clear();  // the right half of a wide character stays empty: drawn with its left half
  if (c.chars[0] != static_cast<uint32_t>(-1)) {
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && c.chars[i] != 0; ++i) append_utf8(out.text, c.chars[i]);
  }
  out.bold = c.attrs.bold;
  out.underline = c.attrs.underline != 0;
  out.reverse = c.attrs.reverse;
  // Index 9 becomes 1. RGB and default foregrounds keep -1.
  if (VTERM_COLOR_IS_INDEXED(&c.fg) && !VTERM_COLOR_IS_DEFAULT_FG(&c.fg)) out.colour = c.fg.indexed.idx % 8;
  return out;
}

std::string TerminalPane::row_text(int row) const {
  std::string text;
  for (int col = 0; col < cols_; ++col) text += cell(row, col).text;
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::pair<int, int> TerminalPane::cursor() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return {pos.row, pos.col};
}

}  // namespace tovi_host
