# The one configuration of a build directory, shared by scripts/test and
# scripts/package, so that CI compiles the program once and the package holds
# the very binaries the tests ran: RelWithDebInfo with Debian's hardening
# flags. The sanitizer build keeps its own instrumentation flags instead and is
# Debug, the one configuration where Qt's headers keep their assertions. Under
# CI=true warnings are errors. PENLOW_BUILD_JOBS sets ninja's parallel jobs.

# penlow_configure BUILD_DIR SANITIZE(ON|OFF) [cmake arguments...]
penlow_configure() {
    local build_dir=$1 sanitize=$2 build_type=RelWithDebInfo
    shift 2
    if [ "$sanitize" = ON ]; then
        build_type=Debug
    fi
    local configure=(cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=$build_type
        -DPENLOW_SANITIZE="$sanitize")
    if [ "$sanitize" = OFF ]; then
        configure+=(-DCMAKE_CXX_FLAGS="$(penlow_build_flags CPPFLAGS) $(penlow_build_flags CXXFLAGS)"
            -DCMAKE_EXE_LINKER_FLAGS="$(penlow_build_flags LDFLAGS)"
            -DCMAKE_MODULE_LINKER_FLAGS="$(penlow_build_flags LDFLAGS)")
    fi
    if [ "${CI:-}" = true ]; then
        configure+=(-DPENLOW_WERROR=ON)
    fi
    "${configure[@]}" "$@"
}

penlow_build_flags() {
    DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"
}

# penlow_build BUILD_DIR [targets...]
penlow_build() {
    local build_dir=$1
    shift
    local ninja_args=(-C "$build_dir")
    if [ -n "${PENLOW_BUILD_JOBS:-}" ]; then
        ninja_args+=(-j "$PENLOW_BUILD_JOBS")
    fi
    ninja "${ninja_args[@]}" "$@"
}
