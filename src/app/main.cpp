// The player's entry point: the whole run is ApplicationMain's.
#include "app/ApplicationMain.h"

int main(int argc, char** argv) { return orrery::ApplicationMain(argc, argv); }
