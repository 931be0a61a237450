// The POSIX host layer: the platform interface on Linux and other POSIX
// systems, as the users run it.
#pragma once
