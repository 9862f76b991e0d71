# Shared by scripts/run and scripts/test: installs the Debian packages the
# build and the tests need, when any of them is missing.
TESRAP_BUILD_PACKAGES=(
  build-essential cmake pkg-config ccache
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

# tesrap_configure_in ROOT DIR [CMAKE ARGUMENTS...]: configures DIR once;
# compilations go through ccache (installed with the build packages).
tesrap_configure_in() {
  local root="$1" dir="$2"
  shift 2
  if [ ! -f "$dir/CMakeCache.txt" ]; then
    local launcher=()
    if command -v ccache >/dev/null 2>&1; then
      launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    fi
    cmake -S "$root" -B "$dir" "${launcher[@]}" "$@"
  fi
}

# tesrap_build_in DIR [TARGET...]: every target when none is named.
tesrap_build_in() {
  local dir="$1"
  shift
  local targets=()
  local t
  for t in "$@"; do targets+=(--target "$t"); done
  cmake --build "$dir" -j"$(nproc)" "${targets[@]}"
}

# tesrap_configure_and_build ROOT [TARGET...]: the Release build in
# ROOT/build; every target when none is named (the tests and benchmarks
# too), otherwise only those named.
tesrap_configure_and_build() {
  local root="$1"
  shift
  tesrap_configure_in "$root" "$root/build" -DCMAKE_BUILD_TYPE=Release
  tesrap_build_in "$root/build" "$@"
}

# The build with AddressSanitizer and UBSan, beside the Release one: the
# program and every test (no benchmarks: they measure nothing there).
tesrap_configure_and_build_sanitized() {
  local root="$1"
  tesrap_configure_in "$root" "$root/build-asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTESRAP_SANITIZE=ON -DTESRAP_BUILD_BENCH=OFF
  tesrap_build_in "$root/build-asan"
}
