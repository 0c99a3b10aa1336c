#!/usr/bin/env bash
# Installs what is missing, builds, and starts the sample device program
# (interface eth1 unless -i names another).
# Arguments go to the program, e.g. ./run.sh -i eth1
# The program flushes and sets the address of the interface it is given.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/deps.sh
oxel_deps_install build
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target oxel_sample_device
exec ./build/oxel_sample_device "$@"
