// velkscan on a POSIX host.
#include "app/velkscan/host_program.h"

int main(int argc, char** argv) { return velk::posix::Velkscan(argc, argv); }
