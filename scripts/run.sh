#!/usr/bin/env bash
# Builds the program and opens its window.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
install_missing_packages

cmake --preset release
cmake --build --preset release
exec build/release/src/app/frame-export
