# The Debian package (CPack DEB): what it installs, its control fields, and the check that
# builds and inspects it. `./dev package` builds the target vx_package_files in build-package/
# (configured with VX_PACKAGE_MANAGED=ON) and runs cpack there.
#
# A program the package should carry is added in one place: the list VX_PACKAGE_PROGRAMS.

include(GNUInstallDirs)

set(VX_PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR})

# The Linux release installer (not part of the .deb; `./dev package` assembles it next to it).
add_subdirectory(${VX_PACKAGING_DIR}/installer ${PROJECT_BINARY_DIR}/packaging/installer)
set(VX_PACKAGE_MAINTAINER "Vernalux maintainers <packages@vernalux.app>"
    CACHE STRING "Maintainer field of the .deb (name <address>)")

# The programs under /usr/bin: the application only. The package manager updates a packaged
# installation (its update manager stays disabled), so the updater program, which serves the
# per-user installation, has nothing to do there and is left out.
set(VX_PACKAGE_PROGRAMS vernalux)

# Where the per-user release's programs are built, for `./dev package`: one path a line, the
# application, the updater program and the installer stub.
if(TARGET vernalux-updater)
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/packaging/release-programs.txt
       CONTENT "$<TARGET_FILE:vernalux>\n$<TARGET_FILE:vernalux-updater>\n$<TARGET_FILE:vernalux-installer>\n")
endif()

# The changelog and the metainfo name the release; they must follow the project's version.
file(STRINGS ${VX_PACKAGING_DIR}/changelog _vx_changelog_head LIMIT_COUNT 1)
if(NOT _vx_changelog_head MATCHES "^vernalux \\(${PROJECT_VERSION}-[0-9]+\\) ")
  message(FATAL_ERROR "packaging/changelog: the first entry is not version ${PROJECT_VERSION}: ${_vx_changelog_head}")
endif()
string(REGEX REPLACE "^vernalux \\(${PROJECT_VERSION}-([0-9]+)\\).*" "\\1" VX_PACKAGE_RELEASE "${_vx_changelog_head}")
file(READ ${VX_PACKAGING_DIR}/io.vernalux.Vernalux.metainfo.xml _vx_metainfo)
if(NOT _vx_metainfo MATCHES "<release version=\"${PROJECT_VERSION}\"")
  message(FATAL_ERROR "packaging/io.vernalux.Vernalux.metainfo.xml: no <release> for version ${PROJECT_VERSION}")
endif()

# Icons: the SVG as drawn, and PNG sizes rendered from it at build time (rsvg-convert, else
# GdkPixbuf's SVG loader through gdk-pixbuf-thumbnailer, which the GTK build packages bring).
set(VX_ICON_SIZES 16 22 24 32 48 64 128 256 512)
find_program(VX_RSVG_CONVERT rsvg-convert)
find_program(VX_PIXBUF_THUMBNAILER gdk-pixbuf-thumbnailer)
find_program(VX_GZIP gzip REQUIRED)
set(_vx_out ${PROJECT_BINARY_DIR}/packaging)
set(_vx_pngs)
foreach(size IN LISTS VX_ICON_SIZES)
  set(png ${_vx_out}/icons/${size}x${size}/vernalux.png)
  if(VX_RSVG_CONVERT)
    set(render ${VX_RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${VX_PACKAGING_DIR}/vernalux.svg)
  elseif(VX_PIXBUF_THUMBNAILER)
    set(render ${VX_PIXBUF_THUMBNAILER} -s ${size} ${VX_PACKAGING_DIR}/vernalux.svg ${png})
  else()
    set(render ${CMAKE_COMMAND} -E echo "no SVG renderer: install librsvg2-bin or libgdk-pixbuf2.0-bin with librsvg2-common"
        COMMAND ${CMAKE_COMMAND} -E false)
  endif()
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_vx_out}/icons/${size}x${size}
    COMMAND ${render}
    DEPENDS ${VX_PACKAGING_DIR}/vernalux.svg
    COMMENT "Rendering the ${size}x${size} icon"
    VERBATIM)
  list(APPEND _vx_pngs ${png})
  install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()

# Debian wants the changelog and the manual page compressed, without a time stamp (-n).
set(_vx_gz)
foreach(pair "changelog:changelog.Debian.gz" "vernalux.1:vernalux.1.gz")
  string(REPLACE ":" ";" pair "${pair}")
  list(GET pair 0 src)
  list(GET pair 1 gz)
  add_custom_command(OUTPUT ${_vx_out}/${gz}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_vx_out}
    COMMAND sh -c "${VX_GZIP} -9 -n -c \"$1\" > \"$2\"" sh ${VX_PACKAGING_DIR}/${src} ${_vx_out}/${gz}
    DEPENDS ${VX_PACKAGING_DIR}/${src}
    VERBATIM)
  list(APPEND _vx_gz ${_vx_out}/${gz})
endforeach()

add_custom_target(vx_package_files DEPENDS ${VX_PACKAGE_PROGRAMS} ${_vx_pngs} ${_vx_gz})

install(TARGETS ${VX_PACKAGE_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${VX_PACKAGING_DIR}/vernalux.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${VX_PACKAGING_DIR}/vernalux.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${VX_PACKAGING_DIR}/io.vernalux.Vernalux.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${_vx_out}/vernalux.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${VX_PACKAGING_DIR}/copyright ${_vx_out}/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/vernalux)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vernalux)
set(CPACK_PACKAGE_VENDOR Vernalux)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${VX_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${VX_PACKAGE_RELEASE})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VX_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://vernalux.app)
# The first line is the synopsis; CPack indents the rest as the extended description.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "live speech interpretation into other languages
Vernalux listens to a microphone, one application's sound, or both mixed,
cuts the speech into segments, transcribes, translates and speaks each one
in one or more languages, and plays every language on a chosen device and
channels or streams it over SRT. A local web interface shows transcripts and
translations live.
.
Cloud speech services give the best quality. The recommended packages add
local engines that need no account: PocketSphinx recognition of English,
Apertium translation between English and Spanish, Catalan or Galician, and
eSpeak NG voices.")
# Libraries the program links: found by dpkg-shlibdeps. Programs it runs, not links:
# FFmpeg streams every SRT output (Depends); the local engines run apertium and espeak-ng and
# read the PocketSphinx English model, and are optional beside the cloud services
# (Recommends). The sound itself goes through a PulseAudio server (PipeWire's will do).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ffmpeg")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "pulseaudio | pipewire-pulse, pocketsphinx-en-us, apertium, apertium-eng-spa, apertium-eng-cat, apertium-en-gl, espeak-ng")
include(CPack)

# The package check: builds the package in build-package/ (./dev package), inspects it,
# runs lintian, unpacks it into a scratch root and runs the unpacked program once.
add_test(NAME package_check COMMAND ${VX_PACKAGING_DIR}/check_package.sh ${PROJECT_SOURCE_DIR})
set_tests_properties(package_check PROPERTIES LABELS package TIMEOUT 3600 SKIP_RETURN_CODE 77)
