# The installed layout and the Debian package made from it.
# `cmake --install` puts the program in bin/ and whisper.cpp's libraries with
# every CPU back-end module in lib/quibbet/, the program's own folder: the
# program finds them there through its run path, and finds the modules beside
# libggml, where it looks for them. Nothing else of whisper.cpp is installed.
set(QB_PRIVATE_LIBDIR lib/quibbet)

set_target_properties(quibbet PROPERTIES INSTALL_RPATH "$ORIGIN/../${QB_PRIVATE_LIBDIR}")
install(TARGETS quibbet RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The libraries under their sonames (the file and its soname link), without
# the unversioned links that only a linker needs.
install(DIRECTORY "${qb_whisper_libs}/" DESTINATION ${QB_PRIVATE_LIBDIR}
        FILES_MATCHING PATTERN "libwhisper.so.*" PATTERN "libggml.so.*"
                       PATTERN "libggml-base.so.*" PATTERN "libggml-cpu-*.so")
# whisper.cpp's build gives those that link the others run paths into its
# build folder: installed, they find the others in their own folder. A
# stripping install (the package's) strips them as Debian strips libraries:
# install(DIRECTORY) alone never strips; and drops the compilers' notes
# (.comment) that CMake's strip of the program leaves.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                            \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/quibbet\"
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()
  file(GLOB qb_private_libraries
       \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${QB_PRIVATE_LIBDIR}/lib*.so*\")
  foreach(library IN LISTS qb_private_libraries)
    if(NOT IS_SYMLINK \"\${library}\")
      file(READ_ELF \"\${library}\" RUNPATH qb_run_path)
      if(qb_run_path)
        file(RPATH_SET FILE \"\${library}\" NEW_RPATH \"\$ORIGIN\")
      endif()
      if(CMAKE_INSTALL_DO_STRIP)
        execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded --remove-section=.comment
                                --remove-section=.note \"\${library}\"
                        COMMAND_ERROR_IS_FATAL ANY)
      endif()
    endif()
  endforeach()")

install(FILES icons/${QB_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(size ${QB_ICON_SIZES})
  install(FILES ${QB_ICON_DIR}/quibbet-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME ${QB_APP_ID}.png)
endforeach()
install(FILES icons/quibbet.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME ${QB_APP_ID}.svg)

# What Debian asks of every package: the licence notices of all it carries
# (docs/copyright, in Debian's machine-readable format), the changelog, and a
# manual page, the last two compressed as Debian compresses them (no time
# stamp in the header, so the same text gives the same file).
set(QB_DOC_DIR ${CMAKE_BINARY_DIR}/doc)
configure_file(docs/quibbet.1.in ${QB_DOC_DIR}/quibbet.1 @ONLY)
set(QB_COMPRESSED_DOCS ${QB_DOC_DIR}/changelog.gz ${QB_DOC_DIR}/quibbet.1.gz)
foreach(source ${PROJECT_SOURCE_DIR}/docs/changelog ${QB_DOC_DIR}/quibbet.1)
  get_filename_component(name ${source} NAME)
  add_custom_command(OUTPUT ${QB_DOC_DIR}/${name}.gz
                     COMMAND sh -c "gzip -9n < \"$1\" > \"$2\"" sh ${source} ${QB_DOC_DIR}/${name}.gz
                     DEPENDS ${source}
                     VERBATIM)
endforeach()
add_custom_target(quibbet-docs ALL DEPENDS ${QB_COMPRESSED_DOCS})
install(FILES docs/copyright ${QB_DOC_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quibbet)
install(FILES ${QB_DOC_DIR}/quibbet.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# What software centres show.
set(QB_METAINFO ${CMAKE_BINARY_DIR}/${QB_APP_ID}.metainfo.xml)
configure_file(icons/${QB_APP_ID}.metainfo.xml.in ${QB_METAINFO} @ONLY)
install(FILES ${QB_METAINFO} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# build/quibbet_<version>_<architecture>.deb (target `package`): what the install above
# puts under /usr, with the dependencies dpkg-shlibdeps finds for every binary
# in it, the private libraries too (the CPU modules need libgomp1).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quibbet)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Ferrowane <${QB_CONTACT_EMAIL}>")
# A synopsis in Debian's style (no full stop), then the extended description.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "listens while you talk and beeps the moment you swear
Quibbet listens to the microphone while you talk, turns the speech into text
on this machine with whisper.cpp, and plays a short sound the moment a word
from its swear-word list is heard. It counts these slips per listening
session and keeps a history. Nothing said leaves the machine: the only
network use is the download of a speech model, on request.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE QB_DEB_ARCHITECTURE
                OUTPUT_STRIP_TRAILING_WHITESPACE)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${QB_DEB_ARCHITECTURE})
set(CPACK_DEBIAN_FILE_NAME quibbet_${PROJECT_VERSION}_${QB_DEB_ARCHITECTURE}.deb)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# dpkg-shlibdeps runs in the staging folder: the private libraries are found there.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "usr/${QB_PRIVATE_LIBDIR}")
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR})
# CPack gives any package with libraries under /usr/lib ldconfig scripts,
# which a private folder does not need (and which keep the package's record
# after a remove); no setting turns them off, so the built package is packed
# again without maintainer scripts.
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/package-without-scripts.cmake)
include(CPack)
