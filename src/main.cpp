// Entry point: banner, main menu and the install wizard.
#include "ui.h"

int main() { return 0; }
