// Turns the program's spinner for a few seconds, so that its cost can be measured.
#include <chrono>
#include <thread>

#include "ui.h"

int main() {
  withSpinner("Paketler kuruluyor", [] { std::this_thread::sleep_for(std::chrono::seconds(7)); });
  return 0;
}
