// Turns the program's spinner for a few seconds, so that its cost can be measured. With the
// argument "lines", the spinner's action runs a program that writes 50 lines a second (as apt
// does while it unpacks) and the spinner shows the latest one under its title; "unshown" runs
// the same program without handing its lines to the spinner, to tell reading from drawing.
#include <chrono>
#include <string_view>
#include <thread>

#include "sys/spawn.h"
#include "ui/ui.h"

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode != "lines" && mode != "unshown") {
    withSpinner("Paketler kuruluyor", [] { std::this_thread::sleep_for(std::chrono::seconds(7)); });
    return 0;
  }
  const bool shown = mode == "lines";
  withSpinner("Paketler kuruluyor", [shown](const platform::ProgressSink& sink) {
    run({"sh", "-c",
         "i=0; while [ $i -lt 350 ]; do echo \"Unpacking libpaket$i (1.2.$i-1) ...\"; "
         "i=$((i+1)); sleep 0.02; done"},
        {}, {}, std::chrono::milliseconds::zero(), {shown ? sink : LineSink()});
  });
  return 0;
}
