# The Debian package a member or an organisation's IT installs with
# `apt install ./corvane-penlow_<version>_amd64.deb` (scripts/package makes
# it): the install rules of the build under /usr, the documentation Debian
# asks of every package, and the dependencies. dpkg-shlibdeps finds the
# libraries the executable and the tray module link; what the program loads
# or talks to at run time without a link is named below.

# The version is the project's; a tree with uncommitted changes (untracked
# files count: the build globs its sources) marks it, so such a package is
# never mistaken for the release. Decided when the build is configured, which
# scripts/package does before every package.
set(penlow_package_version ${PROJECT_VERSION})
find_package(Git QUIET)
if(GIT_FOUND AND EXISTS ${PROJECT_SOURCE_DIR}/.git)
  execute_process(COMMAND ${GIT_EXECUTABLE} status --porcelain --untracked-files=normal
                  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                  OUTPUT_VARIABLE penlow_uncommitted RESULT_VARIABLE penlow_git_status
                  ERROR_QUIET)
  if(penlow_git_status EQUAL 0 AND NOT penlow_uncommitted STREQUAL "")
    string(APPEND penlow_package_version "+dirty")
  endif()
  execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%h%n%ct
                  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                  OUTPUT_VARIABLE penlow_head OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()

set(PENLOW_PACKAGE_MAINTAINER "Corvane <penlow@corvane.com>" CACHE STRING
    "Maintainer of the Debian package: a name and an address in angle brackets")

# Debian's changelog of a native package: one entry, this build. Its date is
# the commit's, so that two packages of one commit hold the same file.
if(penlow_head)
  string(REPLACE "\n" ";" penlow_head "${penlow_head}")
  list(GET penlow_head 0 penlow_commit)
  list(GET penlow_head 1 penlow_changelog_epoch)
  set(penlow_changelog_note "Built from commit ${penlow_commit}")
  if(penlow_package_version MATCHES "\\+dirty$")
    string(APPEND penlow_changelog_note " with uncommitted changes")
  endif()
else()
  set(penlow_changelog_epoch 0)
  set(penlow_changelog_note "Built from a source tree outside version control")
endif()
set(ENV{SOURCE_DATE_EPOCH} ${penlow_changelog_epoch})
string(TIMESTAMP penlow_changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
string(TIMESTAMP penlow_manual_date "%Y-%m-%d" UTC)
unset(ENV{SOURCE_DATE_EPOCH})
set(penlow_doc_dir ${CMAKE_CURRENT_BINARY_DIR}/package-doc)
configure_file(${PROJECT_SOURCE_DIR}/packaging/deb/changelog.in ${penlow_doc_dir}/changelog @ONLY)
# gzip -n leaves the file's name and time out, as Debian wants.
execute_process(COMMAND gzip -9nf ${penlow_doc_dir}/changelog COMMAND_ERROR_IS_FATAL ANY)
install(FILES ${penlow_doc_dir}/changelog.gz ${PROJECT_SOURCE_DIR}/packaging/deb/copyright
        DESTINATION share/doc/corvane-penlow)

# The manual page, written from the program's own usage (manual_page.cmake).
set(penlow_manual ${CMAKE_CURRENT_BINARY_DIR}/package-man/CorvanePenlow.1)
add_custom_command(
  OUTPUT ${penlow_manual}.gz
  COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:CorvanePenlow> -DOUTPUT=${penlow_manual}
          -DVERSION=${PROJECT_VERSION} -DDATE=${penlow_manual_date}
          "-DSUMMARY=call recorder and tray companion for Corvane meeting notes"
          -P ${PROJECT_SOURCE_DIR}/packaging/deb/manual_page.cmake
  COMMAND gzip -9nf ${penlow_manual}
  DEPENDS CorvanePenlow ${PROJECT_SOURCE_DIR}/packaging/deb/manual_page.cmake
  COMMENT "Writing the manual page from the usage")
# Not in the sanitizer build, whose program is no package's.
if(PENLOW_SANITIZE)
  add_custom_target(penlow_manual_page DEPENDS ${penlow_manual}.gz)
else()
  add_custom_target(penlow_manual_page ALL DEPENDS ${penlow_manual}.gz)
endif()
install(FILES ${penlow_manual}.gz DESTINATION share/man/man1)

# The package is made in the build directory the tests use: installing it
# must not build every test first; scripts/package builds the program.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME corvane-penlow)
set(CPACK_PACKAGE_VERSION ${penlow_package_version})
set(CPACK_PACKAGE_VENDOR Corvane)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The build is RelWithDebInfo; the package leaves the debug symbols out.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${PENLOW_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "call recorder and tray companion for Corvane meeting notes")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Records a call on the member's computer (what the computer plays and the
microphone) and uploads it to the organisation's meeting-notes service,
which writes the notes. In the system tray it keeps the member signed in
per organisation, lists the open calls, shows the organisation's
notifications and runs its helper tools. `CorvanePenlow capture` records
one call from the command line.")
# At run time, without a link: the QML modules of the views; the session
# bus (one instance per session, the tray, notifications); a secret service
# for the member's sessions; a PulseAudio server (PipeWire's counts) to
# record from; the desktop's opener for the browser.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "qml6-module-qtquick, qml6-module-qtquick-controls, qml6-module-qtquick-templates, \
qml6-module-qtquick-layouts, qml6-module-qtquick-window, qml6-module-qtqml-workerscript, \
qml6-module-qt-labs-platform, default-dbus-session-bus | dbus-session-bus, \
gnome-keyring | libkf5wallet-bin | keepassxc, pulseaudio | pipewire-pulse, xdg-utils")
# No maintainer scripts: CPack would write ones that run ldconfig for the tray
# module, which is private to the program (under lib/corvane-penlow, loaded by
# its path) and no library of the linker's. Naming them here stops CPack from
# writing them; as the files do not exist, none is packaged.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_BINARY_DIR}/package-no-scripts/postinst
                                       ${CMAKE_CURRENT_BINARY_DIR}/package-no-scripts/postrm)
# A Wayland session runs the windows natively with Qt's Wayland platform;
# without it they fall back to X11 through XWayland, with a warning.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland")
include(CPack)
