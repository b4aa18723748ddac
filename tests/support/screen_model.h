// What a terminal window shows after a program's output: libvterm's VT100/xterm emulation
// (cursor motion, scroll regions, erase, insert and delete, wide characters and combining
// marks), with the character widths the program itself lays its lines out by.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct VTerm;
struct VTermScreen;

class ScreenModel {
 public:
  ScreenModel(int cols, int rows);
  ~ScreenModel();
  ScreenModel(const ScreenModel&) = delete;
  ScreenModel& operator=(const ScreenModel&) = delete;

  /// Feeds bytes as the terminal receives them; a sequence may be split across calls.
  void feed(std::string_view bytes);
  /// A new window size; rows are cut, not rewrapped, when it gets narrower.
  void resize(int cols, int rows);
  /// Every row, trailing blanks removed.
  std::vector<std::string> rows() const;
  /// rows() joined with line feeds, trailing empty rows and the last line feed left out.
  std::string text() const;

 private:
  VTerm* vt_;
  VTermScreen* screen_;
};
