# PhysicsFS as a static library (archives and directories; no tools, no tests).
physfs_build() {
  deps_cmake "$1" "$3" "$4" -DPHYSFS_BUILD_SHARED=OFF -DPHYSFS_BUILD_STATIC=ON \
    -DPHYSFS_BUILD_TEST=OFF -DPHYSFS_BUILD_DOCS=OFF
}
build_native() { physfs_build "$@"; }
build_web() { physfs_build "$@"; }
