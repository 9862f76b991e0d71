# Shared by scripts/run and scripts/test: installs the Debian packages the
# build and the tests need, when any of them is missing.
TESRAP_BUILD_PACKAGES=(
  build-essential cmake pkg-config
  qtbase5-dev libqt5opengl5-dev libqt5svg5-dev qt5-image-formats-plugins
  libqwt-qt5-dev libcminpack-dev libfftw3-dev libglu1-mesa-dev libgl1-mesa-dri
  libgtest-dev libbenchmark-dev
)
TESRAP_TEST_PACKAGES=(
  xvfb xauth python3 python3-numpy python3-mrcfile python3-fabio python3-cctbx
  locales-all
)
# Only for fuzz/run.sh (libFuzzer needs clang and its runtime).
TESRAP_FUZZ_PACKAGES=(
  clang libclang-rt-14-dev
)

tesrap_install_packages() {
  local missing=()
  local p
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# tesrap_configure_and_build ROOT [TARGET...]: every target when none is
# named (the tests and benchmarks too), otherwise only those named.
tesrap_configure_and_build() {
  local root="$1"
  shift
  if [ ! -f "$root/build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release
  fi
  local targets=()
  local t
  for t in "$@"; do targets+=(--target "$t"); done
  cmake --build "$root/build" -j"$(nproc)" "${targets[@]}"
}
