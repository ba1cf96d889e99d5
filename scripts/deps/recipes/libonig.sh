# Oniguruma as a static library.
onig_build() {
  deps_cmake "$1" "$3" "$4" -DINSTALL_DOCUMENTATION=OFF -DINSTALL_EXAMPLES=OFF
}
build_native() { onig_build "$@"; }
build_web() { onig_build "$@"; }
