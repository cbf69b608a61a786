#include "cmd/commands.h"

int main(int argc, char** argv) { return tarrow::cmd::Execute(argc, argv); }
