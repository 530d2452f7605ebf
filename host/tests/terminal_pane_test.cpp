// The console's shell pane: the escape sequences the device's line editor and
// shell write (cursor column, insert mode, erase, colours) end up as the cells
// a terminal would show.
#include "terminal_pane.h"

#include <gtest/gtest.h>

namespace {

using tovi_host::TerminalPane;

struct PaneCase {
  const char* name;
  const char* bytes;
  const char* row0;
  int cursor_col;
};

void PrintTo(const PaneCase& c, std::ostream* os) { *os << c.name; }

class TerminalPaneEditing : public testing::TestWithParam<PaneCase> {};

TEST_P(TerminalPaneEditing, ShowsTheLineAsATerminalWould) {
  TerminalPane pane(4, 30);
  pane.write(GetParam().bytes);
  EXPECT_EQ(pane.row_text(0), GetParam().row0);
  EXPECT_EQ(pane.cursor(), std::make_pair(0, GetParam().cursor_col));
}

INSTANTIATE_TEST_SUITE_P(
    DeviceSequences, TerminalPaneEditing,
    testing::Values(PaneCase{"Plain", "917>: echo", "917>: echo", 10},
                    // A character typed in the middle: one left, insert mode on, the character, off.
                    PaneCase{"InsertInTheMiddle", "917>: ac\033[1D\033[4hb\033[4l", "917>: abc", 8},
                    PaneCase{"BackspaceInTheMiddle", "917>: axb\033[1D\033[1Db\033[0K\033[1D", "917>: ab", 7},
                    // The line redrawn from its start: column 1, the text, erase the rest, cursor to its column.
                    PaneCase{"Redrawn", "917>: echo hello\033[1G917>: ls\033[0K\033[9G", "917>: ls", 8},
                    PaneCase{"ClearedScreen", "junk\r\nmore\033[2J\033[3J\033[1;1H917>: ", "917>:", 6}),
    [](const testing::TestParamInfo<PaneCase>& info) { return std::string(info.param.name); });

TEST(TerminalPane, ColoursAndReverseVideoReachTheCells) {
  TerminalPane pane(3, 40);
  pane.write("\033[31mno\033[0m \033[96m[x]\033[0m \033[7msel\033[0m");
  EXPECT_EQ(pane.cell(0, 0).colour, 1);  // red
  EXPECT_EQ(pane.cell(0, 3).colour, 6);  // bright cyan folds onto cyan
  EXPECT_EQ(pane.cell(0, 2).colour, -1);
  EXPECT_TRUE(pane.cell(0, 7).reverse);
  EXPECT_FALSE(pane.cell(0, 0).reverse);
}

TEST(TerminalPane, LinesScrollAndAResizeKeepsTheBottom) {
  TerminalPane pane(3, 20);
  pane.write("one\r\ntwo\r\nthree\r\nfour");
  EXPECT_EQ(pane.row_text(0), "two");
  EXPECT_EQ(pane.row_text(2), "four");
  pane.resize(2, 20);
  EXPECT_EQ(pane.rows(), 2);
  EXPECT_EQ(pane.row_text(1), "four");
  EXPECT_EQ(pane.cursor(), std::make_pair(1, 4));
}

}  // namespace
