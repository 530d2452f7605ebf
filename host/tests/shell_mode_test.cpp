// The shell mode's message framing, key rewriting and one-shot output.
#include "shell_mode.h"

#include <gtest/gtest.h>

namespace tovi_host {
namespace {

// The first byte is 0x80 plus the number of text bytes that follow, so "hi" gives 0x82. Empty text
// gives no message at all, not a message of length zero.
TEST(ShellMode, DataMessagesCarryAtMost63Bytes) {
  EXPECT_TRUE(shell_data_messages("").empty());
  auto one = shell_data_messages("hi");
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0], (std::vector<uint8_t>{0x82, 'h', 'i'}));

  // 130 bytes split as 63 + 63 + 4, so the headers are 0xBF twice and then 0x84; a full message is
  // 64 bytes with its header.
  std::string text(130, 'x');
  auto three = shell_data_messages(text);
  ASSERT_EQ(three.size(), 3u);
  EXPECT_EQ(three[0].size(), 64u);
  EXPECT_EQ(three[0][0], 0xBF);
  EXPECT_EQ(three[1][0], 0xBF);
  EXPECT_EQ(three[2], (std::vector<uint8_t>{0x84, 'x', 'x', 'x', 'x'}));
}

TEST(ShellMode, KeyFormsAreRewrittenToTheEditorsForms) {
  struct Case {
    const char* in;
    const char* out;
  };
  // "\033[1;5D" begins like the Home form "\033[1~", so a match has to cover the whole sequence.
  const Case cases[] = {
      {"\033[1~", "\033[H"},
      {"\033[4~", "\033[F"},
      {"\033OH\033OF", "\033[H\033[F"},
      {"\033OA\033OD", "\033[A\033[D"},
      {"a\033[1;5Db", "a\033[1;5Db"},  // already in the editor's form
      {"\033", "\033"},                // a lone Esc passes
      {"\033[3~", "\033[3~"},          // unknown keys pass unchanged
  };
  for (const Case& c : cases) EXPECT_EQ(shell_translate_keys(c.in), c.out) << c.in;
}

TEST(ShellMode, CommandOutputDropsEchoAndPrompt) {
  // Dropped here are the echoed command, the carriage returns, the blank line before the prompt
  // and the prompt.
  EXPECT_EQ(shell_command_output("free\r\nFree heap size: 1\r\nPool free: 0\r\n\r\n917>: ", "free"),
            "Free heap size: 1\nPool free: 0\n");
  EXPECT_EQ(shell_command_output("uptime\r\nUptime: 00d 00h 00m 01s\r\n917>: ", "uptime"), "Uptime: 00d 00h 00m 01s\n");
  EXPECT_EQ(shell_command_output("exit\r\n", "exit"), "");
}

}  // namespace
}  // namespace tovi_host
