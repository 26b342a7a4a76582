# Sourced by run.sh and test.sh: how both configure a build folder.

# ccache keys on paths relative to the checkout and ignores the working
# directory, so a fresh clone in another folder reuses what an earlier one
# compiled. Precompiled headers are cached too (they need the sloppiness).
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime

# configure DIR CMAKE-OPTIONS...
# Each library and test program compiles its files in batches, so the heavy
# headers (the JSON library, GoogleTest, the toolkit) are parsed once a
# batch instead of once a file: most of a cold build's time.
configure() {
  local dir=$1
  shift
  # A folder configured by an older script with another generator cannot be
  # reused by CMake; it is only a build cache.
  if [[ -f $dir/CMakeCache.txt ]] && ! grep -q '^CMAKE_GENERATOR:INTERNAL=Ninja$' "$dir/CMakeCache.txt"; then
    rm -rf "$dir"
  fi
  local launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  cmake -S . -B "$dir" -G Ninja -DCADENSOR_UNITY=ON "${launcher[@]}" "$@"
}
