// A terminal emulated in memory, for the console's shell pane: the device's
// shell writes its line editing, colours and cursor moves as escape sequences
// (cursor column, insert mode, erase to the end of the line, ...); libvterm
// interprets them into a grid of cells that the console draws.
#pragma once

#include <string>
#include <utility>

struct VTerm;
struct VTermScreen;

namespace tovi_host {

class TerminalPane {
 public:
  TerminalPane(int rows, int cols);
  ~TerminalPane();
  TerminalPane(const TerminalPane&) = delete;
  TerminalPane& operator=(const TerminalPane&) = delete;

  // The bytes the device sent, in order.
  void write(const std::string& bytes);
  // Keeps the bottom rows when it shrinks.
  void resize(int rows, int cols);
  int rows() const { return rows_; }
  int cols() const { return cols_; }

  struct Cell {
    std::string text = " ";  // UTF-8; empty for the right half of a wide character
    bool bold = false, underline = false, reverse = false;
    int colour = -1;  // foreground: -1 the default, else 0 to 7 (bright colours fold onto these)
  };
  Cell cell(int row, int col) const;
  // The row as text, trailing blanks removed.
  std::string row_text(int row) const;
  // Row and column of the cursor.
  std::pair<int, int> cursor() const;

 private:
  VTerm* vt_;
  VTermScreen* screen_;
  int rows_, cols_;
};

}  // namespace tovi_host
