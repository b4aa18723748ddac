// The password read from standard input and the rows of the accounts table.
#include "app/accounts.h"

#include <gtest/gtest.h>

TEST(PasswordFromInput, OneLineTrimmedAsThePromptTrims) {
  // Each case pairs raw stdin with either the expected password or the expected error message
  // prefixed with "error: ", so one comparison covers both outcomes.
  const struct {
    std::string input;
    std::string want;  // "error: ..." for a refusal
  } kCases[] = {
      {"gizli\n", "gizli"},
      {"gizli\r\n", "gizli"},
      {"gizli", "gizli"},
      {"  şğı \n", "şğı"},
      {"ab\n", "error: Şifre en az 3 karakter olmalı."},
      {"", "error: Şifre en az 3 karakter olmalı."},
      {"bir\niki\n", "error: şifre tek bir satır olmalı"},
      // The limit is the password's own size, its line feed aside.
      {std::string(4096, 'x') + "\n", std::string(4096, 'x')},
      {std::string(4096, 'x') + "\r\n", std::string(4096, 'x')},
      {std::string(4097, 'x') + "\n", "error: şifre 4096 bayttan uzun olamaz"},
      {std::string(4097, 'x'), "error: şifre 4096 bayttan uzun olamaz"},
  };
  // SCOPED_TRACE tags each failure with its input, because several cases differ only in length or
  // line ending.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.input);
    const StdinPassword p = passwordFromInput(c.input);
    // A refusal is checked through its message, a success through the password.
    EXPECT_EQ(p.error ? "error: " + *p.error : p.password, c.want);
  }
}

TEST(AccountRows, ColumnsLineUpByDisplayWidth) {
  // Rows are compared whole, so padding must count display columns: "şğı" is six bytes but three
  // columns, and the next column still lines up; an empty Home shows as "-".
  EXPECT_EQ(accountRows({{"Oyuncu_1", "pw", "vadi", "çiftlik"}, {"abc", "pw", "şğı", ""}}),
            (std::vector<std::string>{"No  Kullanıcı adı  Oyun modu  Home",
                                      "1   Oyuncu_1       vadi       çiftlik",
                                      "2   abc            şğı        -"}));
  // With no accounts, the header row stays and a single message row follows it.
  EXPECT_EQ(accountRows({}), (std::vector<std::string>{"No  Kullanıcı adı  Oyun modu  Home",
                                                       "bilgiler.yml'de hesap yok"}));
}
