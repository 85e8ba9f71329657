#!/usr/bin/env bash
# Installs the Debian packages Quarvex needs.
#   install-deps.sh           what building, the library and the demo need
#   install-deps.sh --tests   that, and what the tests and benchmarks need besides:
#                             pytest, the reference solvers, expect, the Slurm daemons,
#                             and pip, venv, setuptools and wheel for the wheel test
# Idempotent: asks apt-get only for what is missing, and says nothing when all is there.
set -euo pipefail

packages=(
  g++ cmake ninja-build make pkg-config
  pybind11-dev python3-dev zlib1g-dev libbz2-dev libcadical-dev
  python3-numpy python3-pandas python3-tabulate
  googletest libgtest-dev
)
test_packages=(
  python3-pytest
  python3-cryptominisat minisat cadical
  expect
  munge slurmctld slurmd slurm-client
  python3-pip python3-venv python3-setuptools python3-wheel
)

case "$*" in
  '') ;;
  --tests) packages+=("${test_packages[@]}") ;;
  *) echo "usage: install-deps.sh [--tests]" >&2; exit 2 ;;
esac

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
